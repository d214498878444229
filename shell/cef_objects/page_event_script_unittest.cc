/*
 * Checks the literals and scripts by their exact text. Each literal is also given to a separate
 * JSON parser, so a case passes only if the escaping is as expected and reads back as the input,
 * or as the input with its bad bytes replaced. The script test then pins the JavaScript around the
 * literals character by character.
 */
#include "shell/cef_objects/page_event_script.h"

#include <string>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace tsq_shell::cef_objects {
namespace {

TEST(JsonStringLiteralTest, EscapesWhatWouldEndTheLiteralOrTheLine) {
  // The NUL case passes its length, 9, because a std::string built from a plain literal would stop
  // at the NUL.
  struct Case {
    std::string in;
    std::string literal;
    // What a JSON reader gets back; the input unless it held bad UTF-8.
    std::string read_back;
  } cases[] = {
      {"", "\"\"", ""},
      {"plain /path/a b.txt", "\"plain /path/a b.txt\"", ""},
      {"it's \"q\"", "\"it's \\\"q\\\"\"", ""},
      {"a\\b", "\"a\\\\b\"", ""},
      {"l1\nl2\r\t\b\f", "\"l1\\nl2\\r\\t\\b\\f\"", ""},
      {std::string("nul\0one\x1f\x7f", 9), "\"nul\\u0000one\\u001f\\u007f\"",
       ""},
      {"\xE2\x80\xA8sep\xE2\x80\xA9", "\"\\u2028sep\\u2029\"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", ""},
      // Bad UTF-8: a lone continuation byte, a cut-off sequence, an
      // overlong slash and an encoded surrogate.
      {"a\x80z", "\"a\xEF\xBF\xBDz\"", "a\xEF\xBF\xBDz"},
      {"end\xE2\x80", "\"end\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "end\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    const std::string literal = JsonStringLiteral(c.in);
    EXPECT_EQ(literal, c.literal);
    // The last argument turns off exceptions: a parse failure gives a discarded value, which the
    // is_string check then reports.
    const nlohmann::json parsed =
        nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(),
              c.read_back.empty() ? c.in : c.read_back);
  }
}

TEST(PageEventScriptTest, ScriptsKeepTheEventAndDispatchIt) {
  EXPECT_EQ(CustomEventScript("openTemplate", "a\"b", 7),
            "var tsqShellEvent2 = new CustomEvent(\"openTemplate\", {detail: "
            "{data: \"a\\\"b\", messageId: 7}});\n"
            "window.velkorShell.dispatchEvent(tsqShellEvent2);");
  EXPECT_EQ(CustomEventScript("requestClose", nullptr, 0),
            "var tsqShellEvent2 = new CustomEvent(\"requestClose\", {detail: "
            "{data: \"\", messageId: 0}});\n"
            "window.velkorShell.dispatchEvent(tsqShellEvent2);");
  // The line break in the transaction id must reach the script as a backslash and an n, or it
  // would split the literal; null data becomes an empty string.
  EXPECT_EQ(FrameRequestNotificationScript("t\n1", false,
                                           "stopRequestCompleted", nullptr),
            "var tsqShellEvent = new CustomEvent(\"shellNotification\", "
            "{detail: {transactionId: \"t\\n1\", succeeded: \"false\", name: "
            "\"stopRequestCompleted\", data: \"\"}});\n"
            "window.velkorShell.dispatchEvent(tsqShellEvent);");
}

}  // namespace
}  // namespace tsq_shell::cef_objects
