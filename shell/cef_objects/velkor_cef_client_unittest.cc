/*
 * Drives the CEF client through an in-process engine and checks what comes out: messages sent to
 * the page, calls recorded by the test doubles in ClientParts, and captured log text. A typical
 * test opens a page, delivers render-side messages straight to the client, moves the engine's
 * clock, and runs the engine until idle before it looks at results that arrive through queued
 * work. Close time-outs therefore depend on the simulated clock and not on real waiting. A
 * separate fixture near the end calls engine callbacks on chosen threads and expects a failed
 * check or a refusal, depending on the build.
 */
#include "shell/cef_objects/velkor_cef_client.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_request.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/core/check.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/resource_handler/file_read_resource_handler.h"

namespace tsq_shell::cef_objects {
namespace {

using test::ClientParts;
using test::MakeMessage;
using test::SentMessages;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

// Serves as the stubbed response's address, the start page and the page the tests open, so the
// three cannot drift apart. The expected configuration addresses below are on the same host.
constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";

// Keeps the whole sequence of reports, repeats included, so a test can tell one notification from
// two with the same value.
class RecordingListener : public WebAppStatusListener {
 public:
  void OnWebAppStatusChange(bool has_loaded) override {
    calls.push_back(has_loaded);
  }
  std::vector<bool> calls;
};

// Member order matters here: members are destroyed in reverse, so the client parts go first, then
// the engine, the start page override and finally the log capture, which thus still covers the
// teardown of the others.
class ClientTest : public ::testing::Test {
 protected:
  // The mode is handed to the parts as they are built, so a derived fixture has to choose it
  // through this constructor. The response is registered here so that it is in place before a test
  // opens a page.
  explicit ClientTest(ApplicationMode mode = kNormalMode) : parts_(mode) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
  }

  // May be called more than once in a test; each call makes another browser for the same client,
  // and the first one becomes the main browser.
  TestPage OpenPage() {
    CefRefPtr<CefBrowser> browser =
        engine_.CreateBrowser(parts_.client.get(), kAppUrl);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns from the function without a value
    // and cannot be used where a result is returned.
    EXPECT_TRUE(browser);
    return engine_.page(browser);
  }

  // The render side's answer, delivered the way the engine does it.
  bool Deliver(TestPage& page,
               const std::string& name,
               const std::vector<nlohmann::ordered_json>& args = {}) {
    // The client's handler runs inside this call, so flags such as the pending close can be
    // checked right after it. Messages the client sends in reply still need the engine to run. The
    // result says whether the client took the message.
    CefRefPtr<CefBrowser> browser = page.browser();
    return client()->OnProcessMessageReceived(browser, browser->GetMainFrame(),
                                              PID_RENDERER,
                                              MakeMessage(name, args));
  }

  // A borrowed pointer: parts_ holds the reference, so the result must not outlive it.
  test::RecordingClient* client() { return parts_.client.get(); }

  core::test::LogCapture log_;
  test::ScopedStartPage start_page_{kAppUrl};
  InProcessEngine engine_;
  ClientParts parts_;
};

TEST_F(ClientTest, AccessorsBeforeTheBrowserExists) {
  EXPECT_FALSE(client()->cef_main_browser());
  EXPECT_EQ(client()->cef_main_browser_id(), 0);
  // The close tests below build on this default, in milliseconds: they step the clock by 499 and
  // then 1.
  EXPECT_EQ(client()->app_close_timeout(), 500);
  EXPECT_FALSE(client()->browser_is_closing());
  EXPECT_FALSE(client()->web_app_close_request_pending());
  EXPECT_FALSE(client()->web_app_has_loaded());
  EXPECT_DOUBLE_EQ(client()->GetBrowserZoomScale(), 1.0);
  EXPECT_EQ(client()->GetDevToolbarHeight(), 0);
  EXPECT_EQ(client()->file_io_manager().get(), parts_.file_service.get());
  EXPECT_EQ(client()->platform_utilities(), parts_.platform);
  EXPECT_EQ(client()->preference_manager(), parts_.preferences);
  // The client is its own handler. The cast picks the matching base class, since an object with
  // several bases can have a different address for each of them.
  EXPECT_EQ(client()->GetLifeSpanHandler().get(),
            static_cast<CefLifeSpanHandler*>(client()));
  EXPECT_EQ(client()->GetRequestHandler().get(),
            static_cast<CefRequestHandler*>(client()));
  EXPECT_FALSE(client()->GetKeyboardHandler());
  EXPECT_FALSE(client()->GetRenderHandler());
  // Nothing is made before a request needs it.
  EXPECT_FALSE(client()->services()->disk_monitor());
  EXPECT_FALSE(client()->services()->image_compression_manager());
  EXPECT_FALSE(client()->services()->oauth_manager());
}

TEST_F(ClientTest, InitializeStartsTheCacheEraserOutsideAutomationMode) {
  client()->Initialize();
  EXPECT_EQ(parts_.file_service->cleanup_threads_started, 1);
  EXPECT_NE(log_.Text().find("Running the stable build"), std::string::npos);

  // The fixture's client was built in normal mode, so automation mode needs a second set of parts
  // with its own file service and counters.
  ClientParts automation(kAutomationMode);
  automation.client->Initialize();
  EXPECT_EQ(automation.file_service->cleanup_threads_started, 0);
  // Level 0 is CEF's unscaled 100 per cent.
  EXPECT_EQ(automation.client->zoom_level(), 0);
}

// A positive stored percentage wins over the screen: 125 at 192 dpi gives 1.25, not 2.0. Otherwise
// the scale is dpi / 96, held between 1.0 and 2.0: 144 gives 1.5, 300 would give 3.125 and is cut
// to 2.0, and 50 would give about 0.52 and is raised to 1.0. A negative percentage counts as not
// stored, so -20 at 144 dpi gives 1.5.
TEST_F(ClientTest, ZoomFollowsThePreferenceOrTheScreen) {
  struct Case {
    int percentage;  // 0: not stored
    double dpi;
    double scale;
    int stored_percentage;
  } cases[] = {
      {150, 96, 1.5, 150},  {125, 192, 1.25, 125}, {0, 96, 1.0, 100},
      {0, 144, 1.5, 150},   {0, 300, 2.0, 200},    {0, 50, 1.0, 100},
      {-20, 144, 1.5, 150},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Fresh parts for each row, so that a percentage stored by one row cannot decide the next.
    ClientParts parts(kNormalMode);
    // The key is left out altogether for 0, which tests the missing preference and not a stored
    // zero.
    if (c.percentage != 0)
      parts.preferences->SetInteger("Settings", "zoom_percentage",
                                    c.percentage);
    parts.client->dpi = c.dpi;
    const double level = parts.client->CalculateWebAppZoomLevelForScreen();
    // Chromium's zoom levels are logarithmic: the scale is 1.2 to the power of the level, so the
    // level is log(scale) / log(1.2).
    EXPECT_NEAR(level, std::log(c.scale) / std::log(1.2), 1e-12) << i;
    // No row expects 0, so a percentage that was not written back fails the comparison instead of
    // passing by chance.
    int stored = 0;
    parts.preferences->GetInteger("Settings", "current_zoom_percentage",
                                  &stored, 0);
    EXPECT_EQ(stored, c.stored_percentage) << i;
  }
  // Ties the formula used in the loop to a literal number: a scale of 1.25 is level 1.2239.
  EXPECT_NEAR(std::log(1.25) / std::log(1.2), 1.2239010857415449, 1e-12);
}

// The rows bracket the size limit: a diagonal of 17.5 keeps its 192, while 17.0 falls back to 96
// whatever the step. A diagonal of 0 falls back in the same way.
TEST_F(ClientTest, OnlyLargeScreensUseTheirDpiClass) {
  struct Case {
    double diagonal;
    double step;
    double dpi;
  } cases[] = {
      {27.0, 144, 144}, {17.5, 192, 192}, {17.0, 192, 96},
      {15.0, 120, 96},  {0, 192, 96},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelkorCefClient::ChooseSystemDPI(c.diagonal, c.step), c.dpi)
        << c.diagonal << " " << c.step;
  }
  // Only the first row yields 144, so this line must come from that call.
  EXPECT_NE(log_.Text().find("System DPI: 144"), std::string::npos);
}

// Covers the edge cases of the list: a duplicate add, a null add, a null removal and the removal
// of a listener that was never added must all leave the other registrations as they were.
TEST_F(ClientTest, ListenersAreKeptOnceAndToldEveryChange) {
  RecordingListener first;
  RecordingListener second;
  client()->AddWebAppStatusListener(&first);
  client()->AddWebAppStatusListener(&first);
  client()->AddWebAppStatusListener(nullptr);
  client()->AddWebAppStatusListener(&second);
  client()->RemoveWebAppStatusListener(nullptr);

  // The flag is already false and is set to false twice, yet both calls are reported: the setter
  // does not filter out unchanged values. Two entries for the first listener, not four, show that
  // its duplicate add was dropped.
  client()->set_web_app_has_loaded(false);
  client()->set_web_app_has_loaded(false);
  EXPECT_EQ(first.calls, (std::vector<bool>{false, false}));
  EXPECT_EQ(second.calls, (std::vector<bool>{false, false}));

  RecordingListener never_added;
  client()->RemoveWebAppStatusListener(&never_added);
  client()->RemoveWebAppStatusListener(&first);
  client()->set_web_app_has_loaded(true);
  // Still two entries: the removed listener missed the last change, while the second one received
  // it.
  EXPECT_EQ(first.calls.size(), 2u);
  EXPECT_EQ(second.calls, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(client()->web_app_has_loaded());
}

// Of the four calls only two have a usable address; null and the empty string are dropped and not
// queued, so exactly two messages follow the load report.
TEST_F(ClientTest, TemplatesWaitForTheWebAppAndGoOutInOrder) {
  TestPage page = OpenPage();
  client()->OpenTemplate("tsq-template://open?id=1");
  client()->OpenTemplate(nullptr);
  client()->OpenTemplate("");
  client()->OpenTemplate("tsq-template://open?id=2");
  ASSERT_TRUE(engine_.RunUntilIdle());
  // Checked after the engine has gone idle, so an empty list means held back and not merely still
  // on its way.
  EXPECT_TRUE(SentMessages(page, messages::kOpenTemplate).empty());

  EXPECT_TRUE(Deliver(page, messages::kWebAppHasLoaded));
  ASSERT_TRUE(engine_.RunUntilIdle());
  auto sent = SentMessages(page, messages::kOpenTemplate);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(0).ToString(),
            "tsq-template://open?id=1");
  EXPECT_EQ(sent[1].message->GetArgumentList()->GetString(0).ToString(),
            "tsq-template://open?id=2");

  // Loaded: a new template goes out at once, and the queue was emptied.
  client()->OpenTemplate("tsq-template://open?id=3");
  ASSERT_TRUE(engine_.RunUntilIdle());
  // The page's record is cumulative: two flushed templates plus the new one make three. A queue
  // that had not been emptied would have sent the first two again.
  EXPECT_EQ(SentMessages(page, messages::kOpenTemplate).size(), 3u);
}

TEST_F(ClientTest, TemplateWithoutBrowserStaysQueuedWithAnError) {
  // Forces the loaded state without a browser, so that OpenTemplate tries to send at once and
  // reaches its error path instead of waiting.
  client()->set_web_app_has_loaded(true);
  client()->OpenTemplate("tsq-template://open?id=9");
  EXPECT_NE(log_.Text().find(
                "OpenTemplate called when main browser pointer is null."),
            std::string::npos);
  // The page load resets the flag; the web app's next report flushes.
  TestPage page = OpenPage();
  EXPECT_TRUE(Deliver(page, messages::kWebAppHasLoaded));
  ASSERT_TRUE(engine_.RunUntilIdle());
  auto sent = SentMessages(page, messages::kOpenTemplate);
  // Exactly one message: the failed attempt neither lost the template nor queued it twice.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(0).ToString(),
            "tsq-template://open?id=9");
}

TEST_F(ClientTest, FirstBrowserBecomesMainAndDownloadsTheConfiguration) {
  TestPage page = OpenPage();
  EXPECT_EQ(client()->cef_main_browser_id(), page.browser()->GetIdentifier());
  // One entry means one download for the first browser, with the address built on the host of the
  // start page.
  EXPECT_EQ(parts_.file_service->read_urls(),
            (std::vector<std::string>{
                "https://static.vantor-tessary.com/velkor/config/"
                "shell_config.xml"}));
  // A second browser of the same client never takes over, and closing it
  // leaves the main browser and the message loop alone.
  TestPage second = OpenPage();
  EXPECT_EQ(client()->cef_main_browser_id(), page.browser()->GetIdentifier());
  EXPECT_FALSE(client()->IsMainBrowser(second.browser()));
  second.browser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // Only the end of the main browser quits the message loop; this one belonged to the same client
  // but was not the main one.
  EXPECT_EQ(client()->quits, 0);
  EXPECT_TRUE(client()->cef_main_browser());
}

// An override replaces the file name and moves the download to another folder: "abc" ends up as
// internal_config/abc. Development mode with a localhost page, and automation mode, download
// nothing.
TEST_F(ClientTest, ConfigurationDownloadFollowsModeAndOverride) {
  struct Case {
    ApplicationMode mode;
    const char* url_preference;
    const char* override_preference;
    const char* expected;  // null: no download
  } cases[] = {
      {kNormalMode, nullptr, nullptr,
       "https://static.vantor-tessary.com/velkor/config/shell_config.xml"},
      {kNormalMode, nullptr, "abc",
       "https://static.vantor-tessary.com/velkor/internal_config/abc"},
      {kDevMode, "https://localhost/app", nullptr, nullptr},
      {kAutomationMode, nullptr, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    InProcessEngine::Options options;
    ClientParts parts(c.mode);
    if (c.url_preference)
      parts.preferences->SetString("Settings", "url", c.url_preference);
    if (c.override_preference)
      parts.preferences->SetString("Settings", "config_url_override",
                                   c.override_preference);
    // A blank page is enough here: the download does not depend on the web app being loaded.
    engine_.CreateBrowser(parts.client.get(), "about:blank");
    std::vector<std::string> expected;
    if (c.expected)
      expected.push_back(c.expected);
    EXPECT_EQ(parts.file_service->read_urls(), expected) << i;
    // The engine is shared by all rows while the parts belong to one. Closing the browsers and
    // draining the engine lets this row's client finish before its parts go out of scope.
    for (auto& browser : engine_.browsers())
      browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(engine_.RunUntilIdle());
  }
}

TEST_F(ClientTest, FailedDownloadStartIsLogged) {
  // Has to be set before the page opens, because opening it is what starts the download.
  parts_.file_service->fail_reads = true;
  OpenPage();
  EXPECT_NE(log_.Text().find("ReadDataFromURL call failed with config url:"
                             "https://static.vantor-tessary.com/velkor/config/"
                             "shell_config.xml"),
            std::string::npos);
}

// --- Close handshake ---

TEST_F(ClientTest, UnansweredCloseRequestClosesAfterTheTimeOut) {
  TestPage page = OpenPage();
  // True means that the web app has been asked and termination must wait; false, as in the test
  // without a browser, lets it go on.
  ASSERT_TRUE(client()->HandleApplicationClose());
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(SentMessages(page, messages::kRequestClose).size(), 1u);
  EXPECT_TRUE(client()->web_app_close_request_pending());

  // One millisecond short of the default 500: the browser must still be alive here, and the next
  // step of 1 reaches the limit exactly.
  engine_.AdvanceClock(499);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(page.browser()->IsValid());

  engine_.AdvanceClock(1);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
  EXPECT_FALSE(client()->web_app_close_request_pending());
  EXPECT_TRUE(client()->browser_is_closing());
  // The forced close takes the ordinary path for the main browser, so the message loop is told to
  // quit once.
  EXPECT_EQ(client()->quits, 1);
  EXPECT_FALSE(client()->cef_main_browser());
  EXPECT_NE(log_.Text().find("Timed out waiting for close acknowledgment. "
                             "Forcing browser close."),
            std::string::npos);
}

TEST_F(ClientTest, AcknowledgedCloseWaitsForCloseShell) {
  TestPage page = OpenPage();
  ASSERT_TRUE(client()->HandleApplicationClose());
  EXPECT_TRUE(Deliver(page, messages::kAcknowledgeCloseRequest));
  EXPECT_FALSE(client()->web_app_close_request_pending());
  // Far beyond the 500 ms limit, so the first request's time-out has come due and must have found
  // nothing left to do.
  engine_.AdvanceClock(10000);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(page.browser()->IsValid()) << "the web app handles the close";
  EXPECT_EQ(log_.Text().find("Timed out waiting"), std::string::npos);

  EXPECT_TRUE(Deliver(page, messages::kCloseShell));
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
  // A close message without arguments is a plain close: the client records no restart.
  EXPECT_TRUE(client()->restarts.empty());
  EXPECT_EQ(client()->quits, 1);
}

// The user closes again soon after the web app kept the window open: the
// first request's time-out must not cut short the wait for the second.
TEST_F(ClientTest, AnAnsweredRequestsTimeOutLeavesALaterRequestItsOwn) {
  // The first request is made at 0 ms and falls due at 500; the second is made at 300 and falls
  // due at 800. At 500 a request is pending again, so the pending flag alone cannot tell a stale
  // time-out from a live one: each time-out has to be matched to its own request.
  TestPage page = OpenPage();
  ASSERT_TRUE(client()->HandleApplicationClose());
  EXPECT_TRUE(Deliver(page, messages::kAcknowledgeCloseRequest));
  engine_.AdvanceClock(300);
  ASSERT_TRUE(engine_.RunUntilIdle());
  ASSERT_TRUE(client()->HandleApplicationClose());
  EXPECT_TRUE(client()->web_app_close_request_pending());

  // 300 + 200 = 500 ms, when the first request's time-out falls due.
  engine_.AdvanceClock(200);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(page.browser()->IsValid());
  EXPECT_EQ(log_.Text().find("Timed out waiting"), std::string::npos);

  // 500 + 300 = 800 ms, the second request's own limit.
  engine_.AdvanceClock(300);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
  EXPECT_NE(log_.Text().find("Timed out waiting for close acknowledgment. "
                             "Forcing browser close."),
            std::string::npos);
}

TEST_F(ClientTest, CloseTimeOutSetByTheWebAppAppliesToLaterRequests) {
  TestPage page = OpenPage();
  // The new limit is set before the request is made. With the old 500 ms the browser would already
  // be gone at 1999.
  EXPECT_TRUE(Deliver(page, messages::kSetShellCloseTimeout, {2000}));
  EXPECT_EQ(client()->app_close_timeout(), 2000);
  ASSERT_TRUE(client()->HandleApplicationClose());
  engine_.AdvanceClock(1999);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(page.browser()->IsValid());
  engine_.AdvanceClock(1);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
}

TEST_F(ClientTest, SecondRequestWhileClosingSendsNothing) {
  TestPage page = OpenPage();
  page.HoldUnload();
  ASSERT_TRUE(client()->HandleApplicationClose());
  // A request while the first is out sends another one.
  ASSERT_TRUE(client()->HandleApplicationClose());
  engine_.AdvanceClock(500);
  page.ReleaseUnload();
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(client()->browser_is_closing());
  EXPECT_EQ(SentMessages(page, messages::kRequestClose).size(), 2u);

  // Once the browser is closing, the client declines and the count of sent requests stays at two.
  // The loop also quits once, although both requests had a time-out due at 500 ms.
  EXPECT_FALSE(client()->HandleApplicationClose());
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(SentMessages(page, messages::kRequestClose).size(), 2u);
  EXPECT_EQ(client()->quits, 1);
}

TEST_F(ClientTest, CloseRequestWithoutBrowserLetsTerminationGoOn) {
  EXPECT_FALSE(client()->HandleApplicationClose());
  EXPECT_FALSE(client()->web_app_close_request_pending());
  // Twice the default limit, to show that the refused request left no time-out behind that could
  // quit the loop later.
  engine_.AdvanceClock(1000);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(client()->quits, 0);
}

TEST_F(ClientTest, ClosingTheMainBrowserStopsItsHelpers) {
  client()->Initialize();
  parts_.platform->app_data_folder = "/tmp/tsq-client-test";
  TestPage page = OpenPage();
  // The disk monitor and the OAuth manager are made on demand, so these two requests exist to
  // bring them into being. Without them the checks after the close would hold trivially.
  page.Fetch("https://velkor-shell/api/filemonitoring?method=list");
  page.Fetch("https://velkor-shell/api/oauth?method=stop");
  ASSERT_TRUE(client()->services()->disk_monitor());
  ASSERT_TRUE(client()->services()->oauth_manager());
  EXPECT_EQ(parts_.file_service->cleanup_threads_ended, 0);

  page.browser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(parts_.file_service->cleanup_threads_ended, 1);
  EXPECT_FALSE(client()->services()->disk_monitor());
  // A close drops the OAuth manager as well, unlike a page load, which keeps it.
  EXPECT_FALSE(client()->services()->oauth_manager());
  EXPECT_FALSE(client()->cef_main_browser());
  EXPECT_EQ(client()->quits, 1);
}

// With no browser there is no browser close to end the eraser thread, so the release of the client
// has to do it.
TEST_F(ClientTest, ClientThatNeverHadABrowserStopsItsEraserWhenReleased) {
  ClientParts parts(kNormalMode);
  parts.client->Initialize();
  ASSERT_EQ(parts.file_service->cleanup_threads_started, 1);
  parts.client = nullptr;
  EXPECT_EQ(parts.file_service->cleanup_threads_ended, 1);
  // The remaining reference is the one in these parts: the client and its eraser have let go of
  // the service.
  EXPECT_TRUE(parts.file_service->HasOneRef());
}

// --- Page loads ---

TEST_F(ClientTest, MainFrameLoadStartResetsThePage) {
  RecordingListener listener;
  client()->AddWebAppStatusListener(&listener);
  TestPage page = OpenPage();
  ASSERT_EQ(listener.calls, (std::vector<bool>{false}));
  EXPECT_EQ(log_.Text().find("OAuth Server stop"), std::string::npos);

  // Managers made by earlier requests are dropped at the next load.
  client()->frame_request_states().GetSize();
  parts_.platform->app_data_folder = "/tmp/tsq-client-test";
  page.Fetch("https://velkor-shell/api/filemonitoring?method=list");
  page.Fetch("https://velkor-shell/api/oauth?method=stop");
  // An extra reference held by the test, so that the monitor can still be examined after the
  // client has dropped its own.
  scoped_refptr<DiskMonitor> held = client()->services()->disk_monitor();
  ASSERT_TRUE(held);
  ASSERT_TRUE(client()->services()->oauth_manager());

  page.Navigate(kAppUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // One report of false for the first load and one for the second, though the value never changed
  // in between.
  EXPECT_EQ(listener.calls, (std::vector<bool>{false, false}));
  EXPECT_FALSE(client()->services()->disk_monitor());
  EXPECT_TRUE(client()->services()->oauth_manager()) << "only its server stops";
  EXPECT_NE(log_.Text().find("OAuth Server stop - false"), std::string::npos);
  // The monitor lives on for whoever still holds it; once the finished
  // request has let go, that is this test alone.
  EXPECT_TRUE(engine_.RunUntil([&] { return held->HasOneRef(); }));
  // The listener is a local and dies before the fixture's client does, so it is taken off the list
  // first.
  client()->RemoveWebAppStatusListener(&listener);
}

TEST_F(ClientTest, EveryLoadEndAppliesTheZoomButOnlyTheMainFrameLogs) {
  // 144 per cent corresponds to level 2, since 1.2 * 1.2 = 1.44, which a zoom left at the default
  // of 0 would not match.
  parts_.preferences->SetInteger("Settings", "zoom_percentage", 144);
  client()->Initialize();
  TestPage page = OpenPage();
  // Drops what the main frame's own load recorded, so a zoom call found below was caused by the
  // child frame.
  page.ClearRecords();
  const std::string before = log_.Text();
  engine_.SetNetworkResponse("https://static.vantor-tessary.com/app/f.html",
                             200, "text/html", "<p></p>");
  page.AddFrame("child", "https://static.vantor-tessary.com/app/f.html");
  ASSERT_TRUE(engine_.RunUntilIdle());
  // The loop alone would pass with no zoom call at all; this flag makes at least one necessary.
  bool zoomed = false;
  for (const auto& call : page.host_calls()) {
    if (call.what == "SetZoomLevel") {
      zoomed = true;
      EXPECT_DOUBLE_EQ(call.value, client()->zoom_level());
    }
  }
  EXPECT_TRUE(zoomed);
  // Compares only the text logged since the snapshot, because the main frame's load end was logged
  // before it.
  const std::string added = log_.Text().substr(before.size());
  EXPECT_EQ(added.find("Load end for main browser frame"), std::string::npos);
}

TEST_F(ClientTest, MainFrameLoadErrorsAreLoggedWithQuotedValues) {
  TestPage page = OpenPage();
  const int64_t sub =
      page.AddFrame("child", "https://static.vantor-tessary.com/x");
  ASSERT_TRUE(engine_.RunUntilIdle());
  CefRefPtr<CefBrowser> browser = page.browser();
  // The callback is called directly for both frames with the same error and different addresses,
  // so the address shows which of the two was logged. ERR_ABORTED is -3, the code expected in the
  // text.
  client()->OnLoadError(browser, browser->GetFrame(sub), ERR_ABORTED,
                        "net::ERR_ABORTED", "https://sub.example/");
  client()->OnLoadError(browser, browser->GetMainFrame(), ERR_ABORTED,
                        "net::ERR_ABORTED", "https://main.example/");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("Load error for main browser frame. error_code=\"-3\" "
                     "error_msg=\"net::ERR_ABORTED\" "
                     "url=\"https://main.example/\""),
            std::string::npos);
  EXPECT_EQ(log.find("https://sub.example/"), std::string::npos);
}

TEST_F(ClientTest, RenderProcessEndIsLoggedOnly) {
  TestPage page = OpenPage();
  page.CrashRenderer(TS_PROCESS_CRASHED);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // The number is the plain value of TS_PROCESS_CRASHED. The browser stays valid afterwards: the
  // client does not close it in response.
  EXPECT_NE(log_.Text().find("Render process terminated. status=2"),
            std::string::npos);
  EXPECT_TRUE(page.browser()->IsValid());
}

// The mode has to go through the base constructor, because the client is built there and takes its
// mode at that point.
class DevModeClientTest : public ClientTest {
 protected:
  DevModeClientTest() : ClientTest(kDevMode) {}
};

// The height follows the address now shown and not just the mode: 34 with a plain address, 0 once
// the query holds devtoolbar=0, and 0 while there is no browser to ask.
TEST_F(DevModeClientTest, DevToolbarShowsUnlessTheUrlTurnsItOff) {
  EXPECT_EQ(client()->GetDevToolbarHeight(), 0) << "no browser yet";
  TestPage page = OpenPage();
  EXPECT_EQ(client()->GetDevToolbarHeight(), 34);
  const std::string off = std::string(kAppUrl) + "?devtoolbar=0";
  engine_.SetNetworkResponse(off, 200, "text/html", "<html></html>");
  page.Navigate(off);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(client()->GetDevToolbarHeight(), 0);
}

// The engine callbacks that belong to one thread, called on another. No log
// capture here: a death test's child ends without running destructors, and
// must leave nothing behind.
class CallbackThreadDeathTest : public ::testing::Test {
 protected:
  CallbackThreadDeathTest() : parts_(kNormalMode) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    browser_ = engine_.CreateBrowser(parts_.client.get(), kAppUrl);
  }

  // Runs |call| on |thread| (the test's own thread is TID_UI) and returns
  // what it answered.
  bool CallOn(CefThreadId thread, const std::function<bool()>& call) {
    bool answer = false;
    // The lambda writes to a local by reference, so this relies on RunOn coming back only after
    // the task has run.
    if (thread == TID_UI)
      answer = call();
    else
      EXPECT_TRUE(engine_.RunOn(thread, [&] { answer = call(); }));
    return answer;
  }

  // Whether the client cancels a navigation of the main frame to |url|.
  bool Cancels(const std::string& url) {
    // OnBeforeBrowse answers true to cancel a navigation, so its result can be passed on
    // unchanged.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return parts_.client->OnBeforeBrowse(browser_, browser_->GetMainFrame(),
                                         request, true, false);
  }
  // Whether the client answers |url| with a handler of its own.
  bool Routes(const std::string& url) {
    // A null handler means that the engine loads the address by itself; only whether there is a
    // handler counts here, not what it would serve.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return parts_.client->GetResourceHandler(browser_, browser_->GetMainFrame(),
                                             request) != nullptr;
  }
  bool HandsOutItsRequestHandler() {
    bool disable = false;
    return parts_.client->GetResourceRequestHandler(
               browser_, browser_->GetMainFrame(), CefRequest::Create(), false,
               false, "", disable) != nullptr;
  }

  // Declared before the parts and the browser so that it is destroyed after them.
  InProcessEngine engine_;
  ClientParts parts_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(CallbackThreadDeathTest, OffItsThreadACallbackDecidesNothing) {
  // The engine runs several threads, and forking such a process can leave the child with locks
  // that nobody releases. This style starts the test program afresh for the child, which then runs
  // the test from its beginning.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(browser_);
  // Stands for a route added by another layer, so that the thread rule is tested for registered
  // routes as well as for the client's own. The empty path does not matter, since only the
  // presence of a handler is checked.
  ASSERT_TRUE(parts_.client->api_routes().Register(
      "/api/extra", [this](const ApiRequest&) {
        return CefRefPtr<CefResourceHandler>(
            new FileReadResourceHandler(parts_.client->file_io_manager(), ""));
      }));
  constexpr char kPreference[] = "https://velkor-shell/api/preference";
  constexpr char kExtra[] = "https://velkor-shell/api/extra";
  constexpr char kOutside[] = "https://elsewhere.example/";
  // On their own threads the same calls decide: the navigation outside the
  // allow-list is cancelled and both routes are answered.
  ASSERT_TRUE(Cancels(kOutside));
  // These calls are the control: each answers true on its proper thread, so a refusal in the table
  // below can only come from the thread.
  ASSERT_TRUE(CallOn(TID_IO, [&] { return Routes(kPreference); }));
  ASSERT_TRUE(CallOn(TID_IO, [&] { return Routes(kExtra); }));
  ASSERT_TRUE(CallOn(TID_IO, [&] { return HandsOutItsRequestHandler(); }));

  // Each row pairs a call with a thread it does not belong to. Routing is tried on two such
  // threads, so a check that merely excluded the UI thread would not be enough.
  struct Case {
    const char* what;
    CefThreadId thread;
    std::function<bool()> call;
  } cases[] = {
      {"navigation policy on the IO thread", TID_IO,
       [&] { return Cancels(kOutside); }},
      {"routing on the UI thread", TID_UI, [&] { return Routes(kPreference); }},
      {"routing on the file thread", TID_FILE_USER_BLOCKING,
       [&] { return Routes(kPreference); }},
      {"another layer's route on the UI thread", TID_UI,
       [&] { return Routes(kExtra); }},
      {"request handler on the UI thread", TID_UI,
       [&] { return HandsOutItsRequestHandler(); }},
  };
  for (const Case& c : cases) {
#if TSQ_DCHECK_IS_ON()
    // The call runs in a child process, so the failed check ends the child and the parent goes on
    // to the next row.
    EXPECT_DEATH(CallOn(c.thread, c.call), "Check failed: on_callback_thread")
        << c.what;
#else
    // Where the check is compiled out, the callback must still notice the wrong thread and give
    // the neutral answer: no cancellation and no handler.
    EXPECT_FALSE(CallOn(c.thread, c.call)) << c.what;
#endif
  }
}

}  // namespace
}  // namespace tsq_shell::cef_objects
