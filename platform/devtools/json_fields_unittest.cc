/*
 * Pins down how protocol messages are read without exceptions. The first tests cover the typed
 * getters, parsing and serialising, where bad input gives a fallback, a discarded value or a
 * replacement character. The later ones cover the walkers that cut large strings out of raw text
 * before the rest is parsed. For those, both outputs matter: the strings taken, and a remainder
 * that must still parse to the same message with "" in their place.
 */
#include "platform/devtools/json_fields.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

TEST(JsonFieldsTest, WrongTypesGiveTheFallbackInsteadOfThrowing) {
  nlohmann::json object = ParseJson(
      R"({"s":"text","i":42,"big":18446744073709551615,"f":2.5,"whole":7.0,)"
      R"("b":true,"n":null,"a":[1],"o":{}})");
  ASSERT_TRUE(object.is_object());
  // Each row lists what the four getters answer for one key. A fractional 2.5 is no integer but a
  // whole 7.0 is; true is not read as a number, and null counts as a wrong type, just like a
  // missing key.
  struct Case {
    const char* key;
    std::string string_value;
    int64_t int_value;
    double number_value;
    bool bool_value;
  } cases[] = {
      {"s", "text", -1, -1, false},
      {"i", "", 42, 42, false},
      {"big", "", -1, 18446744073709551615.0, false},
      {"f", "", -1, 2.5, false},
      {"whole", "", 7, 7, false},
      {"b", "", -1, -1, true},
      {"n", "", -1, -1, false},
      {"a", "", -1, -1, false},
      {"o", "", -1, -1, false},
      {"missing", "", -1, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringField(object, c.key), c.string_value) << c.key;
    // The fallback of -1 differs from the default of 0, so a refused value cannot pass for a real
    // zero.
    EXPECT_EQ(IntField(object, c.key, -1), c.int_value) << c.key;
    EXPECT_EQ(NumberField(object, c.key, -1), c.number_value) << c.key;
    EXPECT_EQ(BoolField(object, c.key), c.bool_value) << c.key;
  }
}

TEST(JsonFieldsTest, NonObjectsHaveNoFields) {
  for (const char* text : {"[1,2]", "\"x\"", "3", "null"}) {
    nlohmann::json value = ParseJson(text);
    // A text key never selects an array element, even when it looks like an index.
    EXPECT_EQ(FindField(value, "0"), nullptr) << text;
    EXPECT_EQ(StringField(value, "x", "fallback"), "fallback") << text;
  }
}

TEST(JsonFieldsTest, ParseReportsSyntaxErrorsWithoutThrowing) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul"}) {
    EXPECT_TRUE(ParseJson(text).is_discarded()) << text;
  }
}

TEST(JsonFieldsTest, InvalidUtf8IsReplacedWhenSerialising) {
  // The literal is split because a hex escape takes every hex digit that follows; joined up, the b
  // would become part of it.
  nlohmann::json value = {{"k", std::string("a\xff"
                                            "b")}};
  std::string text = ToJsonText(value);
  EXPECT_EQ(text,
            "{\"k\":\"a\xef\xbf\xbd"
            "b\"}");
  // Three characters go in: a quote, a newline and a lone UTF-8 lead byte. The first two come out
  // escaped, and the cut-off sequence becomes U+FFFD.
  EXPECT_EQ(QuoteJsonString("\"\n\xc3"), "\"\\\"\\n\xef\xbf\xbd\"");
  EXPECT_TRUE(ParseJson(text).is_object());
}

TEST(JsonFieldsTest, TakesANestedStringMemberWithoutATree) {
  struct Case {
    const char* name;
    const char* text;
    // False has several causes. An unterminated string stops the walk. With "unbalanced before",
    // the first closing brace already ends the top-level object, so the walk succeeds but has
    // found nothing. An escaped name fails because names are compared in raw form, and the number
    // 7 is never offered since only strings are.
    bool found;
    // The string with its JSON escapes undone, but with base64 left as it is: "QUJD" stays "QUJD".
    const char* value;
    // What the rest parses to; checked only when found.
    const char* rest;
  } cases[] = {
      {"the member first",
       R"({"id":1,"result":{"screenshotData":"QUJD","hasDamage":true}})", true,
       "QUJD", R"({"id":1,"result":{"screenshotData":"","hasDamage":true}})"},
      {"the member last, spaces around",
       R"( { "id" : 2 , "result" : { "hasDamage" : true , "screenshotData" : "QQ==" } } )",
       true,
       "QQ==", R"({"id":2,"result":{"hasDamage":true,"screenshotData":""}})"},
      {"the outer member after others with nesting",
       R"({"a":{"screenshotData":"no"},"b":["screenshotData",{"x":"}"}],)"
       R"("result":{"o":{"screenshotData":"deeper"},"screenshotData":"yes"}})",
       true, "yes",
       R"({"a":{"screenshotData":"no"},"b":["screenshotData",{"x":"}"}],)"
       R"("result":{"o":{"screenshotData":"deeper"},"screenshotData":""}})"},
      {"escaped characters in the value",
       R"({"result":{"screenshotData":"a\/b\"c\\d\u0041"},"id":3})", true,
       "a/b\"c\\dA", R"({"result":{"screenshotData":""},"id":3})"},
      {"escaped quotes and backslashes around the closing quotes",
       R"({"result":{"b":"\"\\\"","screenshotData":"a\\"},"id":6})", true,
       "a\\", R"({"result":{"b":"\"\\\"","screenshotData":""},"id":6})"},
      {"escaped quotes in earlier strings",
       R"({"id":4,"note":"\"result\":{\"screenshotData\":\"x\"}",)"
       R"("result":{"screenshotData":"ok"}})",
       true, "ok",
       R"({"id":4,"note":"\"result\":{\"screenshotData\":\"x\"}",)"
       R"("result":{"screenshotData":""}})"},
      {"many escapes in an earlier string, one a quote",
       R"({"params":{"postData":"\u0000\u0001\"\\\u0000x"},)"
       R"("result":{"screenshotData":"ok"}})",
       true, "ok",
       R"({"params":{"postData":"\u0000\u0001\"\\\u0000x"},)"
       R"("result":{"screenshotData":""}})"},
      {"absent", R"({"id":5,"result":{"hasDamage":false}})", false, "", ""},
      {"only elsewhere", R"({"params":{"screenshotData":"x"},"result":{}})",
       false, "", ""},
      {"not a string", R"({"result":{"screenshotData":7}})", false, "", ""},
      {"an escaped name", R"({"result":{"screenshot\u0044ata":"x"}})", false,
       "", ""},
      {"unterminated value", R"({"result":{"screenshotData":"QUJD)", false, "",
       ""},
      {"unbalanced before", R"({"result":}},"screenshotData":"x"})", false, "",
       ""},
      {"not an object", R"(["result",{"screenshotData":"x"}])", false, "", ""},
      {"empty", "", false, "", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << i << ": " << c.name << ": " << c.text);
    // A success that forgot to write the value would leave this word behind and fail the
    // comparison below.
    std::string value = "unchanged";
    std::string rest;
    ASSERT_EQ(TakeNestedStringMember(c.text, "result", "screenshotData", &value,
                                     &rest),
              c.found);
    if (!c.found)
      continue;
    EXPECT_EQ(value, c.value);
    // Compared as parsed JSON because the remainder keeps the spacing of the original text.
    EXPECT_EQ(ParseJson(rest), ParseJson(c.rest)) << rest;
  }
}

// Values are cut by the names and arrays on their way; the rest keeps
// everything else as it was.
TEST(JsonFieldsTest, CutsStringValuesByTheirPath) {
  struct Case {
    const char* name;
    const char* text;
    // Tells whether the text could be walked, not whether anything was cut: a walk that takes
    // nothing still succeeds.
    bool walked;
    // The cut values' quoted text, in order, and the rest as parsed (empty
    // when none was cut).
    std::vector<std::string> cut;
    const char* rest;
  };
  const Case cases[] = {
      {"nested, in arrays, spaces around",
       R"( { "a" : { "cut" : "x\"y" , "keep" : "cut" } , )"
       R"("l" : [ { "cut" : "1" } , "cut" , { "cut" : 2 } ] } )",
       true,
       {R"("x\"y")", R"("1")"},
       R"({"a":{"cut":"","keep":"cut"},"l":[{"cut":""},"cut",{"cut":2}]})"},
      {"an escaped name is not the plain one",
       R"({"a":{"c\u0075t":"x"},"b":"}]"})",
       true,
       {},
       ""},
      {"a list under the name", R"({"a":{"cut":["x"]}})", true, {}, ""},
      {"unbalanced", R"({"a":{"cut":"x"]})", false, {}, ""},
      {"unterminated", R"({"a":{"cut":"x)", false, {}, ""},
      {"not an object", R"(["a",{"cut":"x"}])", false, {}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << i << ": " << c.name);
    std::vector<std::string> cut;
    std::string rest;
    ASSERT_EQ(CutStringValues(
                  c.text,
                  [&](const JsonPath& path, std::string_view quoted) {
                    // In the first case "1" has the path l, array step, cut and is taken. The bare
                    // "cut" in the same list has only the first two steps, so it stays.
                    const JsonPath in_list = {"l", kJsonArrayStep, "cut"};
                    if (path != JsonPath{"a", "cut"} && path != in_list)
                      return false;
                    cut.emplace_back(quoted);
                    return true;
                  },
                  &rest),
              c.walked);
    // A failed walk may already have cut something. In the unbalanced case "x" is taken before the
    // wrong bracket is met, so neither output is usable and the caller has to go back to the whole
    // text.
    if (!c.walked)
      continue;
    EXPECT_EQ(cut, c.cut);
    // An empty remainder means nothing was cut, so the original text is the one to parse.
    if (cut.empty())
      EXPECT_EQ(rest, "");
    else
      EXPECT_EQ(ParseJson(rest), ParseJson(c.rest)) << rest;
  }
  EXPECT_EQ(UnquoteJsonString(R"("QU\/B")"), "QU/B");
  EXPECT_EQ(UnquoteJsonString(R"("plain")"), "plain");
  // A bare quote inside sends the text to the parser, which rejects it; merely stripping the outer
  // quotes would have accepted a"b.
  EXPECT_EQ(UnquoteJsonString(R"("a"b")"), std::nullopt);
  // One quote is both first and last character, so only the length check keeps it from passing as
  // a literal.
  EXPECT_EQ(UnquoteJsonString("\""), std::nullopt);
}

}  // namespace
}  // namespace tsq_platform::devtools
