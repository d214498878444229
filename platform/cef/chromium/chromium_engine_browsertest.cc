// The life of a browser under the Chromium engine: its creation and loads,
// navigations, console lines, a crashed renderer, a killed browser and its
// close, as the client's handlers hear them.

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/cef/chromium/test/chromium_engine_test.h"
#include "platform/cef/engine/test/recording_client.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::HasSubstr;

TEST_F(ChromiumEngineTest, CreationReportsTheLoadInOrder) {
  // The body waits for nothing, so the load must already have ended when it starts. One copy of
  // the notes serves all the lookups, which keeps their positions comparable.
  std::vector<std::string> notes = client_->notes();
  const std::string created =
      "OnAfterCreated " + std::to_string(browser_->GetIdentifier());
  const std::string address = std::string("OnAddressChange ") + kAppUrl;
  const std::string start = std::string("OnLoadStart ") + kAppUrl + " main";
  const std::string end = std::string("OnLoadEnd ") + kAppUrl + " 200";
  // Gives the position of the first equal note, or the number of notes when there is none: with 6
  // notes, a missing one yields 6.
  auto at = [&](const std::string& note) {
    return std::find(notes.begin(), notes.end(), note) - notes.begin();
  };
  // Only the last event needs this bound. The strict comparisons below put the other three before
  // it, so a missing one, placed at the size, fails there.
  ASSERT_LT(at(end), static_cast<ptrdiff_t>(notes.size()))
      << ::testing::PrintToString(notes);
  EXPECT_LT(at(created), at(address));
  EXPECT_LT(at(address), at(start));
  EXPECT_LT(at(start), at(end));
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), kAppUrl);
  EXPECT_EQ(Eval("document.title"), "engine test");
}

TEST_F(ChromiumEngineTest, RefusedNavigationKeepsThePage) {
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "refused");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("OnLoadError " + std::to_string(ERR_ABORTED) +
                        " net::ERR_ABORTED " + kAppUrl + "refused");
  })) << ::testing::PrintToString(client_->notes());
  // Loaded only after the error was noted, so the page must still be able to navigate after a
  // refusal.
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  })) << ::testing::PrintToString(client_->notes());
  // Checked after a whole further load, which gives a wrongly reported address time to show up.
  EXPECT_FALSE(
      client_->Has(std::string("OnAddressChange ") + kAppUrl + "refused"));
}

TEST_F(ChromiumEngineTest, UncaughtExceptionsBecomeConsoleLines) {
  // The timer throws after the evaluated script has returned, so the error is uncaught in the page
  // and not a failure of the evaluation itself.
  Eval("setTimeout(() => { throw new Error('boom'); }); console.log('hi', 2)");
  ASSERT_TRUE(RunUntil([&] {
    return client_->HasPrefix("OnConsoleMessage Uncaught Error: boom ");
  })) << ::testing::PrintToString(client_->notes());
  // Needs no wait of its own: the line is logged before the timer can fire. The two arguments
  // arrive joined by a space.
  EXPECT_TRUE(client_->HasPrefix("OnConsoleMessage hi 2 "));
}

TEST_F(ChromiumEngineTest, RendererCrashIsReported) {
  backend().PageSession(browser_->GetIdentifier()).Send("Page.crash", {});
  EXPECT_TRUE(RunUntil([&] {
    return client_->HasPrefix("OnRenderProcessTerminated ");
  })) << ::testing::PrintToString(client_->notes());
}

TEST_F(ChromiumEngineTest, ABrowserKilledFromOutsideIsLost) {
  ASSERT_EQ(kill(backend().process()->pid(), SIGKILL), 0);
  browser_killed_ = true;
  // Its window went with it: the browser closes as after a forced close.
  ASSERT_TRUE(RunUntil([&] { return client_->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(client_->notes());
  // The reason must name both the closed pipe and how the process ended; 9 is the number of
  // SIGKILL.
  EXPECT_THAT(ChromiumEngineLostReason(),
              ::testing::AllOf(HasSubstr("pipe"), HasSubstr("signal 9")));
  // A browser asked for afterwards has nothing to show and closes at once.
  CefRefPtr<RecordingClient> later = AppClient(server_);
  // Creation still succeeds with the process gone; the client learns of the loss only through the
  // close.
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      CefWindowInfo(), later, kAppUrl, CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(RunUntil([&] { return later->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(later->notes());
}

TEST_F(ChromiumEngineTest, CloseRunsUnloadHandlers) {
  // The trailing 1 gives the evaluation a plain value, as addEventListener returns undefined.
  Eval(R"(addEventListener('unload', () => console.log('unloading')); 1)");
  // False asks for an ordinary close, not a forced one.
  browser_->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client_->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(client_->notes());
  // Checked without a further wait, so the handler's output must reach the client by the time
  // OnBeforeClose is seen.
  EXPECT_TRUE(client_->HasPrefix("OnConsoleMessage unloading "))
      << ::testing::PrintToString(client_->notes());
}

}  // namespace
}  // namespace tsq_platform::cef_engine
