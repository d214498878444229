/*
 * Checks what the CEF client permits, forwards or reports for navigation, pop-ups, console output,
 * drags, context menus and the developer tools URL. The fixture loads the app page into an
 * in-process engine, and a test then drives that page or calls a client callback directly. Results
 * come from return values, recorded preview calls and a log that grows through the test, so log
 * searches depend on the order of actions. The parameterised tests derive their expectations from
 * the application mode.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_request.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_objects {
namespace {

using test::ClientParts;
using test::SentMessages;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";
constexpr char kFeedbackError[] =
    "Uncaught SecurityError: Failed to execute 'removeItem' on 'Storage': "
    "access is denied for this document.";

// Matching works on whole host labels and ignores case: LOGIN.VANTOR-TESSARY.COM passes as a
// subdomain, while evilvantor-tessary.com merely ends in the same letters and
// vantor.com.evil.example merely starts with an allowed name. Input without a host yields false.
TEST(AllowListTest, HostsOfTheMakersDomainsOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://static.vantor-tessary.com/app", true},
      {"https://vantor-tessary.com/", true},
      {"http://LOGIN.VANTOR-TESSARY.COM/x", true},
      {"https://internal.vantor.com/", true},
      {"https://vantor.com.evil.example/", false},
      {"https://evilvantor-tessary.com/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VelkorCefClient::IsAllowedUrl(c.url), c.allowed) << c.url;
}

class PolicyTest : public ::testing::TestWithParam<ApplicationMode> {
 protected:
  // The response is registered first because creating the browser starts the load of kAppUrl. This
  // first browser is the client's main one; those that tests add later with the same client are
  // not.
  PolicyTest() : parts_(GetParam()) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    page_ = engine_.page(engine_.CreateBrowser(parts_.client.get(), kAppUrl));
  }

  // Whether the client cancels a navigation of |browser| to |url|.
  bool Cancels(CefRefPtr<CefBrowser> browser, const std::string& url) {
    // Calls the callback directly, so nothing is loaded whatever the answer. CEF takes true from
    // OnBeforeBrowse as a cancel.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return client()->OnBeforeBrowse(browser, browser->GetMainFrame(), request,
                                    true, false);
  }

  test::RecordingClient* client() { return parts_.client.get(); }
  ApplicationMode mode() const { return GetParam(); }

  // Members are built in this order and destroyed in reverse, so the log already captures when the
  // engine and the client start.
  core::test::LogCapture log_;
  InProcessEngine engine_;
  ClientParts parts_;
  TestPage page_;
};

TEST_P(PolicyTest, NormalModeKeepsTheMainBrowserOnTheAllowList) {
  const bool normal = mode() == kNormalMode;
  CefRefPtr<CefBrowser> second =
      engine_.CreateBrowser(parts_.client.get(), "about:blank");
  ASSERT_TRUE(second);
  struct Case {
    bool main;
    const char* url;
    bool cancelled_in_normal_mode;
  } cases[] = {
      {true, "https://static.vantor-tessary.com/page", false},
      {true, "https://sub.internal.vantor.com/", false},
      {true, "https://elsewhere.example/", true},
      {true, "about:blank", true},
      {false, "https://static.vantor-tessary.com/page", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Row 2, the main browser going to elsewhere.example, gives true && true in normal mode, a
    // cancel, but false && true in developer mode. Row 4 is cancelled for its browser, not for its
    // address, which is on the allow list.
    EXPECT_EQ(Cancels(c.main ? page_.browser() : second, c.url),
              normal && c.cancelled_in_normal_mode)
        << i << " " << c.url;
  }
  // Expected in all three modes: the unknown browser is logged even where its navigation is let
  // through.
  EXPECT_NE(log_.Text().find("OnBeforeBrowse() received request from unknown "
                             "browser"),
            std::string::npos);
  EXPECT_EQ(log_.Text().find("OnBeforeBrowse() rejected request for url: "
                             "https://elsewhere.example/") != std::string::npos,
            normal);
}

// A pop-up goes to the default browser if its address is on the allow list and is dropped
// otherwise; either way the engine still has one browser. Refusing an address by policy is not
// logged as a failure to open.
TEST_P(PolicyTest, PopUpsNeverOpenInsideTheShell) {
  EXPECT_FALSE(page_.OpenPopup("https://static.vantor-tessary.com/help"));
  EXPECT_FALSE(page_.OpenPopup("https://elsewhere.example/"));
  EXPECT_EQ(engine_.browsers().size(), 1u);
  EXPECT_EQ(parts_.preview->Calls(),
            (std::vector<std::string>{
                "default https://static.vantor-tessary.com/help"}));
  // Has to come before the failing case below, since the log keeps its earlier text.
  EXPECT_EQ(log_.Text().find("OnBeforePopup() failed"), std::string::npos);

  // An outside browser that does not open is reported.
  parts_.preview->default_result = PreviewManagerBase::kOpenFailed;
  EXPECT_FALSE(page_.OpenPopup("https://vantor-tessary.com/news"));
  EXPECT_NE(log_.Text().find("OnBeforePopup() failed to open url "
                             "'https://vantor-tessary.com/news' in the "
                             "default browser"),
            std::string::npos);
}

TEST_P(PolicyTest, PopUpWithoutPreviewManagerIsReported) {
  ClientParts parts(mode(), 9222, /*with_preview_manager=*/false);
  CefRefPtr<CefBrowser> browser =
      engine_.CreateBrowser(parts.client.get(), kAppUrl);
  ASSERT_TRUE(browser);
  EXPECT_FALSE(engine_.page(browser).OpenPopup(
      "https://static.vantor-tessary.com/help"));
  EXPECT_NE(log_.Text().find("OnBeforePopup() failed to open url "
                             "'https://static.vantor-tessary.com/help'"),
            std::string::npos);
}

// Loading the page in the fixture has already reported kAppUrl, hence the host and list entry
// expected before any call here. Addresses without a host must leave both as they were.
TEST_P(PolicyTest, AddressChangeSetsTheWebAppHostAndItsAllowList) {
  EXPECT_EQ(client()->web_app_host(), "static.vantor-tessary.com");
  ASSERT_FALSE(client()->whitelisted.empty());
  EXPECT_EQ(client()->whitelisted.back(), kAppUrl);
  const size_t installed = client()->whitelisted.size();
  client()->OnAddressChange(page_.browser(), page_.browser()->GetMainFrame(),
                            "about:blank");
  client()->OnAddressChange(page_.browser(), page_.browser()->GetMainFrame(),
                            "");
  EXPECT_EQ(client()->web_app_host(), "static.vantor-tessary.com");
  EXPECT_EQ(client()->whitelisted.size(), installed);
  // The port is not part of the stored host: localhost:8080 becomes localhost.
  client()->OnAddressChange(page_.browser(), page_.browser()->GetMainFrame(),
                            "http://localhost:8080/app");
  EXPECT_EQ(client()->web_app_host(), "localhost");
  EXPECT_TRUE(client()->RunningLocalWebApp());
  EXPECT_FALSE(client()->RunningAppEngineWebApp());
  client()->OnAddressChange(page_.browser(), page_.browser()->GetMainFrame(),
                            "https://login.vantor-tessary.com/");
  EXPECT_TRUE(client()->RunningAppEngineWebApp());
}

// In CEF, true from OnConsoleMessage keeps the message off the console, so only developer mode
// lets it through. The client's own log is separate and receives an ordinary message in all modes.
TEST_P(PolicyTest, ConsoleMessagesAreLoggedAndFilteredInDeveloperMode) {
  const bool dev = mode() == kDevMode;
  CefRefPtr<CefBrowser> browser = page_.browser();
  EXPECT_EQ(client()->OnConsoleMessage(browser, LOGSEVERITY_INFO, "hello",
                                       "https://a.example/s.js", 12),
            !dev);
  EXPECT_NE(log_.Text().find("CM: \"hello\" - https://a.example/s.js:12"),
            std::string::npos);
  const std::string feedback_source =
      "HTTPS://STATIC.VANTOR-TESSARY.COM/feedback/f.js";
  EXPECT_EQ(client()->OnConsoleMessage(browser, LOGSEVERITY_ERROR,
                                       kFeedbackError, feedback_source, 3),
            !dev);
  // Developer mode drops this error from the log when text and source both match, the source
  // without regard to case. The search has to run before the next call, which logs the same text
  // from another source.
  EXPECT_EQ(
      log_.Text().find("CM: \"Uncaught SecurityError") != std::string::npos,
      !dev);
  // The same error from another source is kept.
  client()->OnConsoleMessage(browser, LOGSEVERITY_ERROR, kFeedbackError,
                             "https://static.vantor-tessary.com/app/a.js", 4);
  EXPECT_NE(log_.Text().find("app/a.js:4"), std::string::npos);
  client()->OnStatusMessage(browser, "Loading");
  client()->OnStatusMessage(browser, "");
  EXPECT_NE(log_.Text().find("Status Message: Loading"), std::string::npos);
}

// Dragged text produces no message, hence one message after two drags. The paths travel as
// separate list entries in drag order, so the space in "b c.txt" needs no quoting.
TEST_P(PolicyTest, DraggedFilesAreSentToTheWebApp) {
  EXPECT_TRUE(page_.DragFiles({"/home/u/a.png", "/home/u/b c.txt"}));
  EXPECT_TRUE(page_.DragText("just text"));
  ASSERT_TRUE(engine_.RunUntilIdle());
  auto sent = SentMessages(page_, messages::kShellDragEnter);
  ASSERT_EQ(sent.size(), 1u);
  CefRefPtr<CefListValue> args = sent[0].message->GetArgumentList();
  ASSERT_EQ(args->GetSize(), 2u);
  EXPECT_EQ(args->GetString(0).ToString(), "/home/u/a.png");
  EXPECT_EQ(args->GetString(1).ToString(), "/home/u/b c.txt");
}

// Developer mode puts its two commands at the end of the menu, so they are looked up from the
// back; the other modes leave the menu empty.
TEST_P(PolicyTest, ContextMenuOnlyInDeveloperMode) {
  const bool dev = mode() == kDevMode;
  CefRefPtr<CefMenuModel> menu = page_.ContextMenu();
  ASSERT_TRUE(menu);
  if (dev) {
    ASSERT_GE(menu->GetCount(), 2u);
    EXPECT_EQ(menu->GetCommandIdAt(menu->GetCount() - 2), 26500);
    EXPECT_EQ(menu->GetLabelAt(menu->GetCount() - 2).ToString(), "Refresh");
    EXPECT_EQ(menu->GetCommandIdAt(menu->GetCount() - 1), 26501);
    EXPECT_EQ(menu->GetLabelAt(menu->GetCount() - 1).ToString(),
              "Open Dev Tools URL");
  } else {
    EXPECT_EQ(menu->GetCount(), 0u);
  }
  // The command handler depends on the mode too, not just the menu: 26500 is declined outside
  // developer mode, and the unknown 12345 in all modes.
  EXPECT_EQ(page_.ContextMenuCommand(26500), dev);
  EXPECT_FALSE(page_.ContextMenuCommand(12345));
  EXPECT_EQ(page_.ContextMenuCommand(26501), dev);
  bool opened = false;
  for (const std::string& call : parts_.preview->Calls())
    opened |= call.find("http://localhost:9222") != std::string::npos;
  EXPECT_EQ(opened, dev) << "the developer tools open outside the shell";
}

TEST_P(PolicyTest, DevToolsUrlComesFromThePortOrThePreference) {
  CefString url;
  client()->GetDevToolsURL(url);
  EXPECT_EQ(url.ToString(), "http://localhost:9222");
  parts_.preferences->SetString("Settings", "devtools-url", "");
  client()->GetDevToolsURL(url);
  EXPECT_EQ(url.ToString(), "") << "a stored empty text replaces it too";

  // These parts have preferences of their own, so the empty text stored above does not reach them.
  // The variable url is reused from call to call: the client with 2147483647 has to leave in it
  // what the one with 65535 wrote.
  ClientParts highest_port(mode(), 65535);
  highest_port.client->GetDevToolsURL(url);
  EXPECT_EQ(url.ToString(), "http://localhost:65535");
  // A number no port can have does not fit: the URL keeps what it held.
  ClientParts no_port(mode(), 2147483647);
  no_port.client->GetDevToolsURL(url);
  EXPECT_EQ(url.ToString(), "http://localhost:65535");
}

// Neither the current address nor an empty one may move the main frame. The engine runs until idle
// before the URL is read, so that a load started by mistake would show.
TEST_P(PolicyTest, BrowseToUrlLoadsOnlyANewAddress) {
  const std::string other = "https://static.vantor-tessary.com/app/other.html";
  engine_.SetNetworkResponse(other, 200, "text/html", "<p></p>");
  client()->BrowseToURL(kAppUrl);
  client()->BrowseToURL("");
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(page_.browser()->GetMainFrame()->GetURL().ToString(), kAppUrl);
  client()->BrowseToURL(other);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(page_.browser()->GetMainFrame()->GetURL().ToString(), other);
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         PolicyTest,
                         ::testing::Values(kNormalMode,
                                           kDevMode,
                                           kAutomationMode));

}  // namespace
}  // namespace tsq_shell::cef_objects
