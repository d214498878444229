// The page's native functions under the Chromium engine: calls from the page
// to the render process handler's functions, and messages back as events.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/chromium/test/chromium_engine_test.h"

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, PageCallsNativeFunctionsSynchronously) {
  EXPECT_EQ(Eval("seenAtParse"), nlohmann::json::array({"object", "function"}));
  EXPECT_EQ(Eval("[velkorShell.version, velkorShell.add(2, 3)]"),
            nlohmann::json::array({"1.2", 5}));
  // Nothing of the bridge's own machinery is left for page scripts.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(window).filter("
                 "n => /tsq|bridge/i.test(n)).length"),
            0);
}

TEST_F(ChromiumEngineTest, BadCallThrowsTheHandlersTextAndSendsNothing) {
  struct Case {
    const char* call;
    const char* thrown;
  };
  for (const Case& c :
       {Case{"velkorShell.note(1, 2)", "note takes one text"},
        Case{"velkorShell.note()", "note takes one text"},
        Case{"velkorShell.add('a', 1)", "add takes two integers"}}) {
    EXPECT_EQ(Eval(std::string("try { ") + c.call +
                   "; 'no throw' } catch (e) { e.message }"),
              c.thrown)
        << c.call;
  }
  EXPECT_TRUE(app_->noted().empty());
  Eval("velkorShell.note('kept')");
  EXPECT_EQ(app_->noted(), std::vector<std::string>{"kept"});
}

TEST_F(ChromiumEngineTest, MessagesBecomeEventsOnTheShellObject) {
  browser_->GetMainFrame()->ExecuteJavaScript(
      "velkorShell.dispatchEvent(new CustomEvent('ping', {detail: 7}))", "", 0);
  EXPECT_TRUE(EvalUntil("window.pinged", [](const nlohmann::json& v) {
    return v == 7;
  })) << Eval("window.pinged");
}

}  // namespace
}  // namespace tsq_platform::cef_engine
