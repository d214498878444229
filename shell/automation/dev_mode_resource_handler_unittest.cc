#include "shell/automation/dev_mode_resource_handler.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/automation/test/fake_automation_manager.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/call_log.h"

namespace tsq_shell {
namespace {

using automation::test::FakeAutomationManager;
using core::test::FakePlatformUtils;
using preferences::test::FakePreferenceManager;
using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;

using tsq_platform::cef_engine::FakeBrowser;
using tsq_testing::CallLog;
using Calls = std::vector<std::string>;

// Overrides nothing; the tests need a client that is not null and whose pointer they can compare.
class FakeClient : public CefClient {
  IMPLEMENT_REFCOUNTING(FakeClient);
};

// Stands in for the opening of external browsers, starting from an empty browser map.
class FakePreviewManager : public PreviewManagerBase {
 public:
  explicit FakePreviewManager(CallLog* log)
      : PreviewManagerBase(BrowserMap()), log_(log) {}

  std::string GetBrowsers() override { return std::string(); }
  int OpenUrlWithBrowser(const std::string& url,
                         const std::string& browser_key) override {
    // The URL and the browser key are joined by a space, which is the form the expected calls
    // below use.
    log_->Add("OpenUrlWithBrowser:" + url + " " + browser_key);
    return kOpened;
  }
  // Fails without a log entry, since the tests expect tools to open through OpenUrlWithBrowser.
  int OpenUrlWithDefaultAppInternal(const std::string&) override {
    return kOpenFailed;
  }

 private:
  // Borrowed: the test declares the log before the object that writes to it, so the log is
  // destroyed later.
  CallLog* const log_;
};

// Records the browser actions the handler asks for.
class RecordingUrlApi : public DevModeUrlApi {
 public:
  explicit RecordingUrlApi(CallLog* log) : log_(log) {}

  std::string GetUrl() override {
    log_->Add("GetUrl");
    // Carries a query of its own, so the get-current-url case shows that the page's URL comes back
    // whole.
    return "https://app.test/page?x=1";
  }
  void GoBack() override { log_->Add("GoBack"); }
  void GoForward() override { log_->Add("GoForward"); }
  void ReloadPage() override { log_->Add("ReloadPage"); }
  void GoToUrl(const std::string& url) override { log_->Add("GoToUrl:" + url); }
  void OpenDevToolsUrl() override { log_->Add("OpenDevToolsUrl"); }

 private:
  CallLog* const log_;
};

// ---- The handler
// --------------------------------------------------------------

constexpr char kApi[] = "https://velkor-shell/api/devmode";

// The members are the collaborators that Send hands to a new handler. They live for the whole
// test, so calls from several requests add up in them.
class DevModeResourceHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    automation_.playback_options.script_folder = "/scripts";
    // The contents are empty because the handler asks only whether a script exists; the fake
    // manager takes the path and runs nothing.
    files_->files["/scripts/a.js"] = "";
    files_->files["/scripts/sub/b.js"] = "";
  }

  // Appends `query` as it stands, so it must bring its own "?" and percent escapes. The handler is
  // reference counted, which is why the bare new needs no matching delete.
  HandlerAnswer Send(const std::string& query) {
    return DriveRequest(
        new DevModeResourceHandler(std::make_unique<RecordingUrlApi>(&log_),
                                   files_, &platform_, &automation_),
        MakeRequest(kApi + query, "GET"));
  }

  // The browser actions and the automation manager's calls, in order per
  // kind.
  Calls AllCalls() {
    Calls calls = log_.Get();
    for (const std::string& call : automation_.calls())
      calls.push_back(call);
    return calls;
  }

  CallLog log_;
  FakeAutomationManager automation_;
  FakePlatformUtils platform_;
  // Held by reference because the handler shares ownership of the file manager; the platform and
  // automation fakes are passed as plain pointers.
  scoped_refptr<MemoryFileIOManager> files_ = new MemoryFileIOManager();
};

// Each row gives a query, an optional change to the fakes and the whole expected answer. Together
// the rows cover all the methods, with the failure and refusal statuses of those that have them.
TEST_F(DevModeResourceHandlerTest, RunsEveryMethod) {
  struct Case {
    const char* query;
    // Runs before the request to put the fakes into the state the case needs; null keeps their
    // defaults.
    void (*setup)(FakeAutomationManager*, FakePlatformUtils*);
    int status;
    const char* mime_type;
    const char* body;
    // Browser actions come first and automation calls after them, as the loop below joins the two
    // logs.
    Calls calls;
  } cases[] = {
      {"?method=go-back", nullptr, 200, "", "", {"GoBack"}},
      {"?method=GO-FORWARD", nullptr, 200, "", "", {"GoForward"}},
      {"?method=refresh", nullptr, 200, "", "", {"ReloadPage"}},
      {"?method=reload-automation-settings",
       nullptr,
       200,
       "",
       "",
       {"LoadSettings"}},
      {"?method=reload-automation-settings",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         a->load_result = false;
       },
       500,
       "",
       "",
       {"LoadSettings"}},
      {"?method=get-automation-status",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         a->status_text = "No script files were specified";
       },
       200,
       "text/json",
       R"({"status":"stopped","statusText":"No script files were specified"})",
       {}},
      // A quote is escaped twice on its way.
      {"?method=get-automation-status",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         a->playing = true;
         // The text Playing "a.js" first gets one backslash before each quote. The serialiser then
         // escapes that backslash and the quote, so three backslashes stand before each quote in
         // the body.
         a->status_text = "Playing \"a.js\"";
       },
       200,
       "text/json",
       R"({"status":"playing","statusText":"Playing \\\"a.js\\\""})",
       {}},
      {"?method=get-current-url",
       nullptr,
       200,
       "text/plain",
       "https://app.test/page?x=1",
       {"GetUrl"}},
      {"?method=go-to-url&url=https%3A%2F%2Fx.test%2Fa%20b%3Fc%3D1",
       nullptr,
       200,
       "",
       "",
       {"GoToUrl:https://x.test/a b?c=1"}},
      {"?method=open-devtools", nullptr, 200, "", "", {"OpenDevToolsUrl"}},
      {"?method=open-log", nullptr, 200, "", "", {}},
      {"?method=open-log",
       [](FakeAutomationManager*, FakePlatformUtils* p) {
         // Makes opening the log file fail, which the handler turns into 500. The list of calls
         // stays empty because the platform fake keeps its own record.
         p->open_succeeds = false;
       },
       500,
       "",
       "",
       {}},
      {"?method=play-automation&script=a.js",
       nullptr,
       200,
       "",
       "",
       {"AddScript:/scripts/a.js", "Play"}},
      {"?method=play-automation&script=sub%2Fb.js",
       nullptr,
       200,
       "",
       "",
       {"AddScript:/scripts/sub/b.js", "Play"}},
      {"?method=play-automation&script=a.js",
       [](FakeAutomationManager* a, FakePlatformUtils*) { a->playing = true; },
       204,
       "",
       "",
       {}},
      {"?method=play-automation&script=missing.js", nullptr, 404, "", "", {}},
      {"?method=play-automation&script=a..b.js", nullptr, 404, "", "", {}},
      {"?method=play-automation&script=a.js",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         // The failed AddScript is still recorded, and the missing Play shows that playing is not
         // tried after it.
         a->add_script_result = false;
       },
       500,
       "",
       "",
       {"AddScript:/scripts/a.js"}},
      {"?method=play-automation&script=a.js",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         // Here the script was added and only the start fails, so both calls appear although the
         // status is again 500.
         a->play_result = false;
       },
       500,
       "",
       "",
       {"AddScript:/scripts/a.js", "Play"}},
      {"?method=stop-automation", nullptr, 200, "", "", {"Stop"}},
      {"?method=record-automation", nullptr, 200, "", "", {"Record"}},
      {"?method=record-automation",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         a->recording = true;
       },
       204,
       "",
       "",
       {}},
      // While a script plays, recording would take in the script's own
      // input: answered as a play is then, and nothing changes.
      {"?method=record-automation",
       [](FakeAutomationManager* a, FakePlatformUtils*) { a->playing = true; },
       204,
       "",
       "",
       {}},
      {"?method=record-automation",
       [](FakeAutomationManager* a, FakePlatformUtils*) {
         // The attempt is recorded before it fails, unlike the 204 cases above, where Record is
         // not reached.
         a->record_result = false;
       },
       500,
       "",
       "",
       {"Record"}},
      {"?method=stop-record-automation",
       nullptr,
       200,
       "",
       "",
       {"StopRecording"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // New fakes for every case: a `playing` flag left over from one row would turn a later play or
    // record into 204. The file manager is shared, since the handler only queries it.
    FakeAutomationManager automation;
    automation.playback_options.script_folder = "/scripts";
    FakePlatformUtils platform;
    if (c.setup)
      c.setup(&automation, &platform);
    CallLog log;
    HandlerAnswer answer = DriveRequest(
        new DevModeResourceHandler(std::make_unique<RecordingUrlApi>(&log),
                                   files_, &platform, &automation),
        MakeRequest(kApi + std::string(c.query), "GET"));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.mime_type, answer.mime_type);
    EXPECT_EQ(c.body, answer.body);
    // The header must match the body actually read, which means "0" for the actions that send
    // none.
    EXPECT_EQ(std::to_string(answer.body.size()),
              answer.Header("Content-Length"));
    // Joined here instead of through AllCalls, which reads the fixture's fakes and not the ones
    // local to this loop.
    Calls calls = log.Get();
    for (const std::string& call : automation.calls())
      calls.push_back(call);
    EXPECT_EQ(c.calls, calls);
  }
}

// The table above sees just the status of open-log; this checks that exactly one file was opened
// and that it is the browser log in the application data folder.
TEST_F(DevModeResourceHandlerTest, OpenLogOpensTheBrowserLog) {
  EXPECT_EQ(200, Send("?method=open-log").status);
  EXPECT_EQ(Calls{platform_.app_data_folder + "/logs/browser.log"},
            platform_.OpenedFiles());
}

// The rows follow the order of the checks: no parameters, no method, an unknown method, a missing
// parameter, then a script path with a parent segment.
TEST_F(DevModeResourceHandlerTest, RefusesBadRequests) {
  struct Case {
    const char* query;
    // A part of the expected log text. For the two missing parameters it is just the parameter's
    // name, because the shared query helper words that message.
    const char* log;
  } cases[] = {
      {"", "Dev mode request url malformed"},
      {"?", "Dev mode request url malformed"},
      {"?url=x", "Missing method in dev mode request"},
      {"?method=reload", "Invalid dev mode request method"},
      {"?method=go-to-url", "url"},
      {"?method=play-automation", "script"},
      // Scripts stay below the script folder.
      {"?method=play-automation&script=..%2Fsecret.js",
       "Invalid script path in dev mode request: ../secret.js"},
      {"?method=play-automation&script=sub%2F..%2F..%2Fx.js",
       "Invalid script path in dev mode request: "},
      {"?method=play-automation&script=..",
       "Invalid script path in dev mode request: "},
      {"?method=play-automation&script=sub%2F..",
       "Invalid script path in dev mode request: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture for each case, so a message from an earlier row cannot satisfy a later one.
    core::test::LogCapture log;
    HandlerAnswer answer = Send(c.query);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ("", answer.body);
    EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
  }
  // Checked once after the loop: the fixture's logs gather the calls of all the rows, so one stray
  // action in any of them would show here.
  EXPECT_EQ(Calls{}, AllCalls());
}

TEST_F(DevModeResourceHandlerTest, MissingCollaboratorsAnswer500) {
  // Each round leaves out one collaborator: 0 the browser operations, 1 the file manager, 2 the
  // platform utilities, 3 the automation manager.
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    core::test::LogCapture log;
    // The query is valid and stop-automation uses only the automation manager, yet 500 is expected
    // in all four rounds, because the handler requires every collaborator before it starts a
    // worker.
    HandlerAnswer answer = DriveRequest(
        new DevModeResourceHandler(
            missing == 0 ? nullptr : std::make_unique<RecordingUrlApi>(&log_),
            missing == 1 ? nullptr : files_,
            missing == 2 ? nullptr : &platform_,
            missing == 3 ? nullptr : &automation_),
        MakeRequest(std::string(kApi) + "?method=stop-automation", "GET"));
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(
        std::string::npos,
        log.Text().find("Dev mode resource handler contains null properties"));
  }
  // In the first three rounds the automation manager was present, so an empty list shows that Stop
  // was not called on it.
  EXPECT_EQ(Calls{}, AllCalls());
}

TEST(DevModeMethodTest, ParsesEveryName) {
  // The position of a name is the value of its Method: "go-back" at 1 is kGoBack and
  // "stop-record-automation" at 13 is kStopRecordAutomation. A new method goes at the index of its
  // enum value.
  const char* names[] = {"",
                         "go-back",
                         "go-forward",
                         "refresh",
                         "reload-automation-settings",
                         "get-automation-status",
                         "get-current-url",
                         "go-to-url",
                         "open-devtools",
                         "open-log",
                         "play-automation",
                         "stop-automation",
                         "record-automation",
                         "stop-record-automation"};
  // Starts at 1 because entry 0 only fills the place of kNoMethod, which has no name.
  for (int i = 1; i < static_cast<int>(std::size(names)); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(i, DevModeResourceHandler::ParseMethodString(names[i]));
  }
  // Near misses: nothing at all, the start of a real name, an underscore for the hyphen and a
  // trailing space. None is trimmed or completed to a match.
  for (const char* other : {"", "reload", "go_back", "go-back "}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(DevModeResourceHandler::kNoMethod,
              DevModeResourceHandler::ParseMethodString(other));
  }
}

// ---- The browser side
// ---------------------------------------------------------

constexpr char kPageUrl[] = "https://app.test/index.html";

// Each action is expected to become one call on the browser, or none. ReloadPage must arrive as
// ReloadIgnoreCache, so a refresh bypasses the cache.
TEST(DevModeUrlApiImplTest, DrivesTheMainBrowser) {
  struct Case {
    void (*action)(DevModeUrlApi*);
    Calls calls;
  } cases[] = {
      {[](DevModeUrlApi* api) { api->GoBack(); }, {"GoBack"}},
      {[](DevModeUrlApi* api) { api->GoForward(); }, {"GoForward"}},
      {[](DevModeUrlApi* api) { api->ReloadPage(); }, {"ReloadIgnoreCache"}},
      {[](DevModeUrlApi* api) { api->GoToUrl("https://other.test/"); },
       {"LoadURL:https://other.test/"}},
      // The page that is already shown is not loaded again.
      {[](DevModeUrlApi* api) { api->GoToUrl(kPageUrl); }, {}},
      {[](DevModeUrlApi* api) { api->GoToUrl(""); }, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // A log for each case keeps the calls apart, and it is declared before the API object whose
    // browser writes to it.
    CallLog log;
    // The browser already shows kPageUrl, which is what makes GoToUrl(kPageUrl) a request for the
    // current page.
    DevModeUrlApiImpl api(new FakeClient(), new FakeBrowser(&log, kPageUrl),
                          nullptr, nullptr, "");
    cases[i].action(&api);
    EXPECT_EQ(cases[i].calls, log.Get());
  }
  CallLog log;
  // Reading the URL needs no client, so null is passed here.
  DevModeUrlApiImpl api(nullptr, new FakeBrowser(&log, kPageUrl), nullptr,
                        nullptr, "");
  EXPECT_EQ(kPageUrl, api.GetUrl());
}

// With no browser, GetUrl gives an empty string and the actions return without effect instead of
// failing.
TEST(DevModeUrlApiImplTest, WithoutBrowserDoesNothing) {
  CallLog log;
  FakePreferenceManager preferences;
  FakePreviewManager preview(&log);
  DevModeUrlApiImpl api(new FakeClient(), nullptr, &preferences, &preview, "");
  EXPECT_EQ("", api.GetUrl());
  api.GoBack();
  api.GoForward();
  api.ReloadPage();
  api.GoToUrl("https://other.test/");
  // Chooses the built-in tools, the variant that needs the browser, so that its absence is tested
  // for this action too.
  preferences.SetBoolean("Settings", "use-built-in-devtools", true);
  api.OpenDevToolsUrl();
  EXPECT_EQ(Calls{}, log.Get());
}

// The "use-built-in-devtools" preference picks the way: true shows the browser's own tools, while
// false or unset opens the tools URL in an external browser. The remaining rows remove what the
// chosen way needs and expect no call, with no switch to the other way.
TEST(DevModeUrlApiImplTest, OpensTheDeveloperTools) {
  constexpr char kToolsUrl[] = "http://localhost:9222/devtools/page/1";
  struct Case {
    const char* what;
    int built_in;  // -1 unset
    bool with_client;
    const char* devtools_url;
    Calls calls;
  } cases[] = {
      {"built-in tools", 1, true, kToolsUrl, {"ShowDevTools:-1,-1"}},
      {"built-in tools without a client", 1, false, kToolsUrl, {}},
      {"maker's browser",
       0,
       true,
       kToolsUrl,
       {std::string("OpenUrlWithBrowser:") + kToolsUrl + " orvane"}},
      {"preference unset",
       -1,
       true,
       kToolsUrl,
       {std::string("OpenUrlWithBrowser:") + kToolsUrl + " orvane"}},
      {"preference unset, no URL", -1, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallLog log;
    FakePreferenceManager preferences;
    // For -1 nothing is stored, so the code under test meets its own default. The expected call is
    // then the same as for 0.
    if (c.built_in >= 0)
      preferences.SetBoolean("Settings", "use-built-in-devtools", c.built_in);
    FakePreviewManager preview(&log);
    // Kept in a variable because the check at the end asks its host which client the tools were
    // given.
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(&log, kPageUrl);
    CefRefPtr<CefClient> client = c.with_client ? new FakeClient() : nullptr;
    DevModeUrlApiImpl api(client, browser, &preferences, &preview,
                          c.devtools_url);
    api.OpenDevToolsUrl();
    EXPECT_EQ(c.calls, log.Get());
    if (c.built_in == 1 && c.with_client) {
      // Compares pointers: the tools must get the very client passed to the API, not a new one.
      EXPECT_EQ(client.get(), browser->host()->tools_client().get());
    }
  }
}

// The developer requests drive a real page of the engine: its URL, a
// navigation and the engine's own developer tools.
TEST(DevModeResourceHandlerEngineTest, DrivesThePage) {
  tsq_platform::cef_engine::InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  // Answers for both addresses are set before the browser is made, so the first load and the later
  // navigation are served from here.
  engine.SetNetworkResponse("https://app.example/", 200, "text/html",
                            "<html></html>");
  engine.SetNetworkResponse("https://app.example/next", 200, "text/html",
                            "<html>next</html>");
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  FakePlatformUtils platform;
  FakeAutomationManager automation;
  FakePreferenceManager preferences;
  preferences.SetBoolean("Settings", "use-built-in-devtools", true);
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<test::HandlerTestClient> client;
  // The lambda captures `client` and `browser` by reference because neither is set yet when it is
  // created. It runs when a request arrives, and by then both are assigned.
  client = new test::HandlerTestClient([&](CefRefPtr<CefRequest>) {
    return CefRefPtr<CefResourceHandler>(new DevModeResourceHandler(
        std::make_unique<DevModeUrlApiImpl>(client, browser, &preferences,
                                            nullptr, ""),
        files, &platform, &automation));
  });
  browser = engine.CreateBrowser(client, "https://app.example/");
  ASSERT_TRUE(browser);
  auto page = engine.page(browser);

  // Fetched from within the page, so the request passes through the engine to the handler and
  // back, including its mime type.
  auto current = page.Fetch(std::string(kApi) + "?method=get-current-url");
  EXPECT_EQ(200, current.status);
  EXPECT_EQ("https://app.example/", current.body);
  EXPECT_EQ("text/plain", current.mime_type);

  auto go =
      page.Fetch(std::string(kApi) +
                 "?method=go-to-url&url=https%3A%2F%2Fapp.example%2Fnext");
  EXPECT_EQ(200, go.status);
  // The 200 says only that the navigation was asked for, so the test runs the engine until the
  // main frame reports the new URL.
  EXPECT_TRUE(engine.RunUntil([&] {
    return browser->GetMainFrame()->GetURL().ToString() ==
           "https://app.example/next";
  }));

  auto tools = page.Fetch(std::string(kApi) + "?method=open-devtools");
  EXPECT_EQ(200, tools.status);
  // Waits in the same way until the tools call appears among the page's host calls; other calls
  // may come before it.
  EXPECT_TRUE(engine.RunUntil([&] {
    for (const auto& call : page.host_calls()) {
      if (call.what == "ShowDevTools")
        return true;
    }
    return false;
  }));
}

// Start-up gives only a developer-mode run the developer API, and each
// request's handler gets the automation manager the services have then.
TEST(DevModeRouteTest, OnlyDeveloperModeClientsServeIt) {
  for (ApplicationMode mode : {kNormalMode, kDevMode, kAutomationMode}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    cef_objects::test::ClientParts parts(mode);
    cef_objects::ShellServices* services = parts.client->services();
    RegisterDevModeRoutes(&parts.client->api_routes(), services,
                          parts.client.get());
    // This and the next two calls each leave out one argument. They must neither crash nor add a
    // route, so the HasRoute result below depends on the mode alone.
    RegisterDevModeRoutes(&parts.client->api_routes(), services, nullptr);
    RegisterDevModeRoutes(&parts.client->api_routes(), nullptr,
                          parts.client.get());
    RegisterDevModeRoutes(nullptr, services, parts.client.get());
    EXPECT_EQ(mode == kDevMode,
              parts.client->api_routes().HasRoute("/api/devmode"));
    // Set after the route was registered, so the 200 below shows that the manager is looked up
    // when the request comes and not at registration.
    FakeAutomationManager automation;
    services->set_automation_manager(&automation);
    CefRefPtr<CefResourceHandler> handler = parts.client->api_routes().Route(
        {"/api/devmode", "method=get-automation-status"});
    // In the other modes the cast gives null, whether the table returned no handler or one of
    // another type.
    EXPECT_EQ(mode == kDevMode,
              dynamic_cast<DevModeResourceHandler*>(handler.get()) != nullptr);
    if (mode == kDevMode) {
      HandlerAnswer answer = DriveRequest(
          handler,
          MakeRequest(std::string(kApi) + "?method=get-automation-status",
                      "GET"));
      EXPECT_EQ(200, answer.status);
    }
    // The fake is declared after `parts` and so is destroyed first; clearing the pointer keeps the
    // services from holding a dead manager while they shut down.
    services->set_automation_manager(nullptr);
  }
}

}  // namespace
}  // namespace tsq_shell
