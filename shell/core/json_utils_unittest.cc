/*
 * Checks JSON parsing, the typed getters and path escaping through their public functions. The
 * larger tests walk a table of cases, with SCOPED_TRACE naming the row that failed. Output
 * variables start with a value that a wrong write would change, so a refusal is also seen to leave
 * them alone. Reference and pointer overloads are both called, since the argument type alone
 * decides which one runs.
 */
#include "shell/core/json_utils.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/core/rational_number.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::core {
namespace {

TEST(ParseJsonStringTest, ParsesValidTextKeepingMemberOrder) {
  json value;
  ASSERT_TRUE(
      ParseJsonString(R"({"b": 1, "a": [true, null], "c": "x"})", value));
  // dump() without an indent writes no spaces. "b" before "a" proves the insertion order; a json
  // type that sorts its keys would write "a" first.
  EXPECT_EQ(R"({"b":1,"a":[true,null],"c":"x"})", value.dump());
  json* pointer_form = &value;
  // A bare number is a complete JSON text, and it replaces the object that |value| held.
  EXPECT_TRUE(ParseJsonString("42", pointer_form));
  EXPECT_EQ(42, value.get<int>());
}

TEST(ParseJsonStringTest, RefusesBadTextWithOneErrorLine) {
  // The rows cover null, empty, a trailing comma, both comment styles and a second value after the
  // first. A syntax error logs the whole input, so |logged| repeats it, with the newline that ends
  // the log line.
  struct Case {
    const char* text;
    const char* logged;  // What follows "] " in the log line.
  } const kCases[] = {
      {nullptr, "ParseJsonString failed to parse empty or null JSON string\n"},
      {"", "ParseJsonString failed to parse empty or null JSON string\n"},
      {R"({"a": 1,})", "ParseJsonString failed to parse:\n{\"a\": 1,}\n"},
      {"{\"a\": 1} // note",
       "ParseJsonString failed to parse:\n{\"a\": 1} // note\n"},
      {"/* c */ {}", "ParseJsonString failed to parse:\n/* c */ {}\n"},
      {"{} {}", "ParseJsonString failed to parse:\n{} {}\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Severity counts add up while a logger lives and read 0 without one, so expecting exactly 1
    // in each round depends on a capture made inside the loop and still in scope at the check.
    test::LogCapture log;
    json value = {{"kept", true}};
    EXPECT_FALSE(ParseJsonString(kCases[i].text, value));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(std::string("json_utils.cc:")))
        << text;
    // The prefix holds the time and a source line number, which vary, so only the text from "] "
    // onward is compared.
    EXPECT_TRUE(text.ends_with(std::string("] ") + kCases[i].logged)) << text;
    EXPECT_EQ(1u, GetLogSeverityCount(ERROR));
  }
  // A null |out| is refused before any parsing. The empty text returns before the assignment, so 5
  // stays; a syntax error would have replaced it with the discarded value.
  json untouched = 5;
  EXPECT_FALSE(ParseJsonString("{", static_cast<json*>(nullptr)));
  EXPECT_FALSE(ParseJsonString("", untouched));
  EXPECT_EQ(5, untouched.get<int>());
}

// Gives each test its own object with members of every JSON type, plus lookalikes that a
// converting getter would take by mistake: "5" as text, 3.0 as a whole float and 1 next to true.
class JsonFieldTest : public testing::Test {
 protected:
  json object_ = json::parse(R"({
    "string": "text", "five_text": "5",
    "int": 3, "negative": -7, "unsigned": 4000000000, "float": 3.0,
    "half": 0.5, "bool": true, "one": 1, "null": null,
    "array": [1], "object": {"int": 1}
  })");
};

TEST_F(JsonFieldTest, EachGetterTakesOnlyItsOwnType) {
  std::string text = "unchanged";
  EXPECT_TRUE(GetJsonStringField(object_, "string", text));
  EXPECT_EQ("text", text);
  // |text| still holds "text" from the successful read, so each refusal also shows that nothing
  // was written.
  for (const char* name : {"int", "bool", "null", "array", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GetJsonStringField(object_, name, &text));
    EXPECT_EQ("text", text);
  }

  int number = 99;
  EXPECT_TRUE(GetJsonIntField(object_, "negative", number));
  EXPECT_EQ(-7, number);
  EXPECT_TRUE(GetJsonIntField(object_, "int", &number));
  EXPECT_EQ(3, number);
  // "float" is 3.0, the same value that |number| holds, yet it is refused because the stored type
  // counts and not the value.
  for (const char* name : {"float", "five_text", "bool", "null", "object"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GetJsonIntField(object_, name, number));
    EXPECT_EQ(3, number);
  }

  float real = -1.0f;
  EXPECT_TRUE(GetJsonFloatField(object_, "int", real));
  EXPECT_EQ(3.0f, real);
  EXPECT_TRUE(GetJsonFloatField(object_, "half", &real));
  EXPECT_EQ(0.5f, real);
  // 4000000000 is 1953125 times 2048, which float holds exactly, so the comparison needs no
  // tolerance.
  EXPECT_TRUE(GetJsonFloatField(object_, "unsigned", real));
  EXPECT_EQ(4000000000.0f, real);
  for (const char* name : {"five_text", "bool", "null"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GetJsonFloatField(object_, name, real));
    EXPECT_EQ(4000000000.0f, real);
  }

  bool flag = false;
  EXPECT_TRUE(GetJsonBoolField(object_, "bool", flag));
  EXPECT_TRUE(flag);
  // Back to false, so that reading 1 as true would show in the last check.
  flag = false;
  EXPECT_FALSE(GetJsonBoolField(object_, "one", &flag));
  EXPECT_FALSE(GetJsonBoolField(object_, "string", flag));
  EXPECT_FALSE(flag);
}

TEST_F(JsonFieldTest, GettersRefuseNonObjectsAndNullArguments) {
  int number = 8;
  // An array is not searched by index text: "0" does not reach the element 3. The next two lines
  // try a plain number and a null value.
  EXPECT_FALSE(GetJsonIntField(json::parse("[3]"), "0", number));
  EXPECT_FALSE(GetJsonIntField(json(3), "int", number));
  EXPECT_FALSE(GetJsonIntField(json(), "int", number));
  EXPECT_FALSE(GetJsonIntField(object_, nullptr, number));
  EXPECT_FALSE(GetJsonIntField(object_, "int", static_cast<int*>(nullptr)));
  EXPECT_FALSE(GetJsonStringField(object_, "string",
                                  static_cast<std::string*>(nullptr)));
  EXPECT_EQ(8, number);
}

TEST(JsonIntFieldTest, RefusesValuesOutsideIntInsteadOfWrapping) {
  // |expected| counts only in rows with |ok| set. The first two rows are the exact limits of int,
  // and the fourth and fifth lie one step beyond them. The lowest int is written as -2147483647 -
  // 1 because the literal 2147483648 does not fit int.
  struct Case {
    const char* value;
    bool ok;
    int expected;
  } const kCases[] = {
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"0", true, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967936", false, 0},  // Would wrap to 640.
      {"5000000000", false, 0},  // Would wrap to 705032704.
      {"18446744073709551615", false, 0},
      {"-9223372036854775808", false, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.value);
    // Parsing from text stores non-negative numbers as unsigned and negative ones as signed, so
    // the table runs both branches of GetJsonIntField.
    json object = json::parse(std::string(R"({"n": )") + c.value + "}");
    // 77 is no row's expected value, so an untouched |out| can be told from a written one.
    int out = 77;
    EXPECT_EQ(c.ok, GetJsonIntField(object, "n", out));
    EXPECT_EQ(c.ok ? c.expected : 77, out);
    int* pointer = &out;
    EXPECT_EQ(c.ok, GetJsonIntField(object, "n", pointer));
  }
  // A fraction whose parts overflow is refused too.
  audio_video::RationalNumber rate(7, 3);
  // 4294967356 is 4294967296 + 60, so wrapping would give a believable 60/1 instead of a refusal.
  EXPECT_FALSE(GetJsonRationalNumberField(
      json::parse(R"({"r": {"numerator": 4294967356, "denominator": 1}})"), "r",
      rate));
  EXPECT_EQ(7, rate.numerator());
}

TEST(JsonRationalNumberFieldTest, ReadsReducedFractionsOnly) {
  // |member| is the JSON text stored under "rate". Accepted rows list the reduced result: 60/2
  // becomes 30/1, 0/5 becomes 0/1, and -3/6 becomes -1/2 with the sign in the numerator. Refused
  // rows leave the last two fields unused.
  struct Case {
    const char* member;
    bool ok;
    int64_t numerator;
    uint64_t denominator;
  } const kCases[] = {
      {R"({"numerator": 60, "denominator": 2})", true, 30, 1},
      {R"({"numerator": 30000, "denominator": 1001, "x": "y"})", true, 30000,
       1001},
      {R"({"numerator": -3, "denominator": 6})", true, -1, 2},
      {R"({"numerator": 0, "denominator": 5})", true, 0, 1},
      {R"({"numerator": 1, "denominator": 0})", false, 0, 0},
      {R"({"numerator": 1, "denominator": -2})", false, 0, 0},
      {R"({"numerator": "1", "denominator": 2})", false, 0, 0},
      {R"({"numerator": 1.0, "denominator": 2})", false, 0, 0},
      {R"({"numerator": 1})", false, 0, 0},
      {R"({"denominator": 2})", false, 0, 0},
      {R"(30)", false, 0, 0},
      {R"([1, 2])", false, 0, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.member);
    json object = {{"rate", json::parse(c.member)}};
    // 7/3 is already reduced and matches no accepted row, so both parts can be checked after a
    // refusal.
    audio_video::RationalNumber out(7, 3);
    EXPECT_EQ(c.ok, GetJsonRationalNumberField(object, "rate", out));
    if (c.ok) {
      EXPECT_EQ(c.numerator, out.numerator());
      EXPECT_EQ(c.denominator, out.denominator());
    } else {
      EXPECT_EQ(7, out.numerator());
      EXPECT_EQ(3u, out.denominator());
    }
  }
  audio_video::RationalNumber out;
  // The first call fails because the empty object lacks the member; the second has a valid
  // fraction, so only the null pointer can make it fail.
  EXPECT_FALSE(GetJsonRationalNumberField(json::object(), "rate", &out));
  EXPECT_FALSE(GetJsonRationalNumberField(
      json::parse(R"({"rate": {"numerator": 1, "denominator": 2}})"), "rate",
      static_cast<audio_video::RationalNumber*>(nullptr)));
}

TEST(FormatPathForJsonResponseTest, EscapesForAJsonStringLiteral) {
  // The quoted rows show that a name with escaped quotes and one with raw quotes end in the same
  // text. Bytes from 0x80 up and 0x7F are not below 0x20, so they pass unchanged.
  struct Case {
    const char* path;
    const char* expected;
  } const kCases[] = {
      {"/home/u/Documents/Movie 1.tsq", "/home/u/Documents/Movie 1.tsq"},
      {"/home/u/caf\xC3\xA9/a'b", "/home/u/caf\xC3\xA9/a'b"},
      {"", ""},
      {"C:\\Users\\a\"b", "C:/Users/a\\\"b"},
      {"/a/\\\"quoted\\\"", "/a/\\\"quoted\\\""},
      {"/a/\"quoted\"", "/a/\\\"quoted\\\""},
      {"/a/line\nbreak\t\x01\x1F\x7F",
       "/a/line\\u000Abreak\\u0009\\u0001\\u001F\x7F"},
      // A backslash that does not start an earlier escape becomes "/".
      {"/a/\\u0041", "/a//u0041"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.path);
    std::string path = c.path;
    ASSERT_TRUE(FormatPathForJsonResponse(&path));
    EXPECT_EQ(c.expected, path);
    // Formatting the result once more must change nothing, which holds only if the second call
    // recognises the escapes written by the first.
    std::string again = path;
    ASSERT_TRUE(FormatPathForJsonResponse(&again));
    EXPECT_EQ(path, again);
    // The result is always a valid JSON string literal of the formatted name.
    json parsed = json::parse("\"" + path + "\"", nullptr, false);
    // Exceptions are off, so bad text gives a discarded value; a raw newline or a bare quote left
    // in |path| would cause that.
    EXPECT_FALSE(parsed.is_discarded()) << path;
  }
  EXPECT_FALSE(FormatPathForJsonResponse(nullptr));
}

}  // namespace
}  // namespace tsq_shell::core
