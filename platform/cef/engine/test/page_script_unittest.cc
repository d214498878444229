#include "platform/cef/engine/test/page_script.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/v8_model.h"

namespace {

using tsq_platform::cef_engine::CreateV8Context;
using tsq_platform::cef_engine::ReleaseV8Context;
using tsq_platform::cef_engine::RunPageScript;
using tsq_platform::cef_engine::V8ToJson;
using Json = nlohmann::ordered_json;

struct Event {
  std::string target;
  std::string type;
  Json detail;
};

// A page context with window.velkorShell present, entered for the test.
class PageScriptTest : public ::testing::Test {
 protected:
  PageScriptTest() : context_(CreateV8Context(nullptr, nullptr, nullptr)) {
    context_->Enter();
    context_->GetGlobal()->SetValue("velkorShell",
                                    CefV8Value::CreateObject(nullptr, nullptr),
                                    V8_PROPERTY_ATTRIBUTE_NONE);
  }
  ~PageScriptTest() override {
    context_->Exit();
    ReleaseV8Context(context_);
  }

  // Runs |code|; returns the value as JSON, or the error text in |error|.
  Json Run(const std::string& code, std::string* error = nullptr) {
    CefRefPtr<CefV8Value> result;
    std::string message;
    const bool ok = RunPageScript(
        code,
        [this](const std::string& target, const std::string& type,
               Json detail) {
          events_.push_back({target, type, detail});
        },
        &result, &message);
    if (error)
      *error = ok ? std::string() : message;
    return ok ? V8ToJson(result) : Json("<error>");
  }

  CefRefPtr<CefV8Context> context_;
  std::vector<Event> events_;
};

TEST_F(PageScriptTest, EventScriptsDeliverTheirTextExactly) {
  // Each literal must decode to |expected| without becoming script.
  struct Case {
    const char* literal;
    std::string expected;
  };
  const Case cases[] = {
      {R"("it's")", "it's"},
      {R"('say \'hi\'')", "say 'hi'"},
      {R"("back\\slash \"q\"")", "back\\slash \"q\""},
      {R"("line\nbreak\r\u2028")", "line\nbreak\r\xE2\x80\xA8"},
      {R"("caf\u00e9 \x41 \u{1F3A8} \ud83c\udfa8")",
       "caf\xC3\xA9 A \xF0\x9F\x8E\xA8 \xF0\x9F\x8E\xA8"},
      {R"("'); evil(); ('")", "'); evil(); ('"},
      {R"("a\
b")",
       "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    events_.clear();
    std::string error;
    Run(std::string("tsqShellEvent2 = new CustomEvent(\"fileModified\", "
                    "{detail: {data: ") +
            c.literal +
            ", messageId: 0}});\n"
            "window.velkorShell.dispatchEvent(tsqShellEvent2);",
        &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].target, "window.velkorShell");
    EXPECT_EQ(events_[0].type, "fileModified");
    EXPECT_EQ(events_[0].detail["data"], c.expected);
    EXPECT_EQ(events_[0].detail["messageId"], 0);
  }
  EXPECT_EQ(Run("tsqShellEvent2.detail.messageId"), 0) << "kept in a global";
}

TEST_F(PageScriptTest, ExpressionsFollowJavaScript) {
  struct Case {
    const char* code;
    Json expected;
  };
  const Case cases[] = {
      {"'a' + 1 + 2", "a12"},
      {"1 + 2 + 'a'", "3a"},
      {"typeof velkorShell", "object"},
      {"typeof missing", "undefined"},
      {"typeof velkorShell.dispatchEvent", "undefined"},
      {"JSON.parse('{\"n\":1,\"d\":1.5,\"s\":[true,null]}')",
       Json::parse(R"({"n":1,"d":1.5,"s":[true,null]})")},
      {"JSON.stringify({a: [1, 'x']})", R"({"a":[1,"x"]})"},
      {"var x = 1; if (x === 1) { x = 'one' } else { x = 'other' }; x", "one"},
      {"if (typeof missing === 'undefined') y = 2\ny", 2},
      {"null == undefined", true},
      {"null === undefined", false},
      {"!'' && -3", -3},
      {"0 || 'fallback'", "fallback"},
      {"[1, 2, 3].length", 3},
      {"({a: {b: 'deep'}})['a'].b", "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string error;
    EXPECT_EQ(Run(c.code, &error), c.expected);
    EXPECT_EQ(error, "");
  }
}

TEST_F(PageScriptTest, BranchesNotTakenHaveNoEffect) {
  std::string error;
  Run("if (false) { velkorShell.dispatchEvent(new CustomEvent('no')); "
      "missing.call(); z = 1 }",
      &error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Run("typeof z"), "undefined");
}

TEST_F(PageScriptTest, UnsupportedOrBrokenScriptsFailWithoutGuessing) {
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"missing.dispatchEvent(new CustomEvent('x'))", "missing is not defined"},
      {"new Date()", "Unsupported constructor Date"},
      {"function f() {}", "function is not defined"},
      {"'unterminated", "Unterminated string literal"},
      {"velkorShell.nothing()", "velkorShell.nothing is not a function"},
      {"JSON.parse('{bad')", "Unexpected token in JSON"},
      {"a = 1 b = 2", "Unexpected 'b' after a statement"},
      {"x = `template`", "Unexpected character '`' in script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string error;
    EXPECT_EQ(Run(c.code, &error), "<error>");
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(events_.empty());
}

}  // namespace
