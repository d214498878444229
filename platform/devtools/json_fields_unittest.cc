#include "platform/devtools/json_fields.h"

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

TEST(JsonFieldsTest, WrongTypesGiveTheFallbackInsteadOfThrowing) {
  nlohmann::json object = ParseJson(
      R"({"s":"text","i":42,"big":18446744073709551615,"f":2.5,"whole":7.0,)"
      R"("b":true,"n":null,"a":[1],"o":{}})");
  ASSERT_TRUE(object.is_object());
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
    EXPECT_EQ(IntField(object, c.key, -1), c.int_value) << c.key;
    EXPECT_EQ(NumberField(object, c.key, -1), c.number_value) << c.key;
    EXPECT_EQ(BoolField(object, c.key), c.bool_value) << c.key;
  }
}

TEST(JsonFieldsTest, NonObjectsHaveNoFields) {
  for (const char* text : {"[1,2]", "\"x\"", "3", "null"}) {
    nlohmann::json value = ParseJson(text);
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
  nlohmann::json value = {{"k", std::string("a\xff"
                                            "b")}};
  std::string text = ToJsonText(value);
  EXPECT_EQ(text,
            "{\"k\":\"a\xef\xbf\xbd"
            "b\"}");
  EXPECT_EQ(QuoteJsonString("\"\n\xc3"), "\"\\\"\\n\xef\xbf\xbd\"");
  EXPECT_TRUE(ParseJson(text).is_object());
}

}  // namespace
}  // namespace tsq_platform::devtools
