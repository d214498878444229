// The JavaScript bridge under the in-process engine: the test acts as the
// web app's page, calling window.velkorShell and reading the messages and
// events that result.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/v8_handler.h"
#include "shell/cef_objects/velkor_cef_app.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/logging.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_objects {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tsq_platform::cef_engine::CallResult;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::RecordedMessage;
using tsq_platform::cef_engine::TestPage;
using json = nlohmann::ordered_json;

// Drives the bridge from both ends inside one process. BridgeTest::Open builds the application
// object, then the engine, then a page; a test calls functions on that page and reads the
// resulting messages through Sent, or pushes messages in with Deliver or Receive and reads the
// events. The web app's origin is shared between tests, so Open sets it and TearDown resets it.
// Tests that open more than one engine call TearDown by hand in between. The handler's static
// checks are tested separately, without an engine.
constexpr char kAppUrl[] = "https://app.example/index.html";

// Overrides no handler getter, so the browser runs with the defaults of CefClient.
class PlainClient : public CefClient {
  IMPLEMENT_REFCOUNTING(PlainClient);
};

// One argument of a recorded process message, typed: {"s": text},
// {"b": bool}, {"i": int} or {"d": double}.
json Arguments(const CefRefPtr<CefProcessMessage>& message) {
  // The type tag matters for the comparison: nlohmann treats 10 and 10.0 as equal, so without "i"
  // and "d" a double sent in place of an integer would go unnoticed.
  json out = json::array();
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; i < list->GetSize(); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_STRING:
        out.push_back({{"s", list->GetString(i).ToString()}});
        break;
      case VTYPE_BOOL:
        out.push_back({{"b", list->GetBool(i)}});
        break;
      case VTYPE_INT:
        out.push_back({{"i", list->GetInt(i)}});
        break;
      case VTYPE_DOUBLE:
        out.push_back({{"d", list->GetDouble(i)}});
        break;
      // An unexpected type is recorded with its number instead of being dropped, so the comparison
      // fails and shows which type arrived.
      default:
        out.push_back({{"?", static_cast<int>(list->GetType(i))}});
    }
  }
  return out;
}

// An engine whose render side is a VelkorCefApp of |mode|, with a log that
// the test reads back, and one page of the web app open.
class BridgeTest : public ::testing::Test {
 protected:
  // Sets up in a fixed order: the origin, the application object, the engine, the network
  // responses, then the page. A failed ASSERT in here leaves only this helper; the calling test
  // goes on.
  void Open(ApplicationMode mode) {
    // Has to come before the page loads, because OnContextCreated compares the document with this
    // origin when the context is made.
    WebAppOrigin::Get().SetStartPage(kAppUrl);
    app_ = new VelkorCefApp(nullptr, mode);
    // Copies the facts out of platform_, so a test that wants other facts must change platform_
    // before calling Open.
    app_->InitializeForPlatform(&platform_);
    InProcessEngine::Options options;
    options.app = app_;
    // With a size of zero the engine would not report uncaught exceptions, and the test of their
    // logging would see nothing.
    options.settings.uncaught_exception_stack_size = 20;
    engine_ = std::make_unique<InProcessEngine>(std::move(options));
    ASSERT_TRUE(engine_->started());
    // Registered before CreateBrowser, which loads the first address straight away. The second
    // address serves the sub-frame and navigation tests.
    engine_->SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    engine_->SetNetworkResponse("https://app.example/frame.html", 200,
                                "text/html", "<html></html>");
    CefRefPtr<CefBrowser> browser =
        engine_->CreateBrowser(new PlainClient(), kAppUrl);
    ASSERT_TRUE(browser);
    page_ = engine_->page(browser);
  }

  // Drops the page handle before the engine it came from. A second run is harmless, which the
  // tests that call this themselves rely on, because gtest calls it once more at the end.
  void TearDown() override {
    page_ = TestPage();
    engine_.reset();
    // Takes the start page back so that the next test does not inherit this one's origin.
    WebAppOrigin::Get().SetStartPage(std::string());
  }

  // The messages the bridge sent to the browser process since the last
  // ClearRecords.
  std::vector<RecordedMessage> Sent() {
    // Messages travel through the engine's queues, so they are complete only once it is idle.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(engine_->RunUntilIdle());
    return page_.messages(PID_BROWSER);
  }

  // Sends |message| from the browser process to the main frame and returns
  // what the render side answered.
  void Deliver(CefRefPtr<CefProcessMessage> message) {
    // Takes the engine's full route to the render side, which hides the handler's return value;
    // Receive is the way to see that.
    page_.browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    ASSERT_TRUE(engine_->RunUntilIdle());
  }

  // OnProcessMessageReceived on the render thread, as the engine calls it.
  bool Receive(CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    bool handled = false;
    // page_.browser() is the browser side's object; the handler expects the render side's
    // counterpart, which only the engine's own class exposes.
    auto* browser = static_cast<tsq_platform::cef_engine::EngineBrowser*>(
        page_.browser().get());
    // The closure writes to a local by reference, so this relies on RunOn finishing it before
    // returning.
    EXPECT_TRUE(engine_->RunOn(TID_RENDERER, [&] {
      handled = app_->OnProcessMessageReceived(
          browser->render_browser(), browser->render_browser()->GetMainFrame(),
          source, message);
    }));
    // Handling a message only queues the event script; this lets the script run before the test
    // looks at the events.
    EXPECT_TRUE(engine_->RunUntilIdle());
    return handled;
  }

  // The declaration order counts. log_ is built first and destroyed last, so it catches the lines
  // written while Open runs and outlives the engine and the application object that write to it.
  core::test::LogCapture log_;
  core::test::FakePlatformUtils platform_;
  CefRefPtr<VelkorCefApp> app_;
  std::unique_ptr<InProcessEngine> engine_;
  TestPage page_;
};

// --- Properties ---

const std::vector<std::string> kFunctions = {
    "setupRequestHandling",
    "modifyRequestHandling",
    "startRequestHandling",
    "stopRequestHandling",
    "removeRequestHandling",
    "closeShell",
    "acknowledgeCloseRequest",
    "webAppHasLoaded",
    "setShellCloseTimeout",
    "bringToFront",
    "requestDevToolsUrl",
    "controlLookupCompleted",
    "automationIdLookupCompleted",
    "preAutomationScriptExecuteCompleted",
    "postAutomationScriptExecuteCompleted",
    "log",
};

// The keys come in the page's order only because json is ordered_json here; the plain json type
// sorts its keys, and the order check would then prove nothing.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// Opens a fresh engine for each mode and compares the complete key list, so an added, missing or
// moved property fails the test.
TEST_F(BridgeTest, PropertiesInOrderWithThePlatformsFactsByMode) {
  struct Case {
    ApplicationMode mode;
    bool internal;
    bool automation;
  } cases[] = {
      {kNormalMode, false, false},
      {kDevMode, true, false},
      {kAutomationMode, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Open(c.mode);
    const json shell = page_.Get("velkorShell");
    ASSERT_TRUE(shell.is_object());
    // Mirrors the sequence of SetProperty calls in OnContextCreated. A new property has to be
    // added at the same position in both places.
    std::vector<std::string> expected = {
        "isPreReleaseBuild",    "shellVersion",
        "cefMajorVersion",      "cefMinorVersion",
        "cefPatchVersion",      "cefCommitNumber",
        "cefCommitHash",        "chromiumMajorVersion",
        "chromiumMinorVersion", "chromiumBuildVersion",
        "chromiumPatchVersion", "isInternalShell",
        "inAutomationMode",     "userDocumentsFolder",
        "appDataFolder",        "osName",
        "osMajorVersion",       "osMinorVersion",
        "osArchitecture",       "tsqArchitecture"};
    for (const std::string& function : kFunctions) {
      expected.push_back(function);
      // In automation mode flushBrowserLog comes directly after requestDevToolsUrl, not at the
      // end. That makes 20 properties and 17 functions, 37 keys, against 36 in the other modes.
      if (c.automation && function == "requestDevToolsUrl")
        expected.push_back("flushBrowserLog");
    }
    EXPECT_THAT(Keys(shell), ElementsAreArray(expected));

    EXPECT_EQ(shell["isPreReleaseBuild"], false);
    EXPECT_EQ(shell["shellVersion"], "1.0.0");
    // These numbers mirror the engine's version macros, so an engine upgrade changes them together
    // with the commit hash below.
    EXPECT_EQ(shell["cefMajorVersion"], 119);
    EXPECT_EQ(shell["cefMinorVersion"], 4);
    EXPECT_EQ(shell["cefPatchVersion"], 3);
    EXPECT_EQ(shell["cefCommitNumber"], 2864);
    EXPECT_EQ(shell["cefCommitHash"],
              "c76a3b9f2e3fd582512e89fd0e901368bac1a822");
    EXPECT_EQ(shell["chromiumMajorVersion"], 119);
    EXPECT_EQ(shell["chromiumMinorVersion"], 0);
    EXPECT_EQ(shell["chromiumBuildVersion"], 6045);
    EXPECT_EQ(shell["chromiumPatchVersion"], 159);
    EXPECT_EQ(shell["isInternalShell"], c.internal);
    EXPECT_EQ(shell["inAutomationMode"], c.automation);
    EXPECT_EQ(shell["userDocumentsFolder"], platform_.documents_folder);
    // Compared with the application object's own value rather than the platform's, so the test
    // does not depend on how InitializeForPlatform forms this folder.
    EXPECT_EQ(shell["appDataFolder"], app_->app_data_folder());
    // Automation runs are compared across machines: no system facts.
    EXPECT_EQ(shell["osName"], c.automation ? "unknown" : "Linux");
    // The expected -1 and "unknown" are the initial values of the fields, which stay in place in
    // automation mode.
    EXPECT_EQ(shell["osMajorVersion"], c.automation ? -1 : 6);
    EXPECT_EQ(shell["osMinorVersion"], c.automation ? -1 : 1);
    EXPECT_EQ(shell["osArchitecture"], c.automation ? -1 : 64);
    EXPECT_EQ(shell["tsqArchitecture"], c.automation ? -1 : 64);
    EXPECT_EQ(page_.TypeOf("velkorShell.log"), "function");
    // Closes this case's engine before the next Open replaces the application object.
    TearDown();
  }
}

TEST_F(BridgeTest, EmptyTextsAreLeftOutButTheSystemNameStays) {
  // Changed before Open, since the facts are read only while it runs.
  platform_.version.clear();
  platform_.documents_folder.clear();
  platform_.app_data_folder.clear();
  platform_.os_info_available = false;
  // Set to 32 bit so that the -1 expected below means something: a 32 there would show that the
  // missing system information was ignored.
  platform_.os_architecture = core::kArchitecture32Bit;
  Open(kNormalMode);
  EXPECT_FALSE(page_.Has("velkorShell.shellVersion"));
  EXPECT_FALSE(page_.Has("velkorShell.userDocumentsFolder"));
  EXPECT_FALSE(page_.Has("velkorShell.appDataFolder"));
  EXPECT_EQ(page_.Get("velkorShell.osName"), "unknown");
  EXPECT_EQ(page_.Get("velkorShell.osMajorVersion"), -1);
  EXPECT_EQ(page_.Get("velkorShell.osArchitecture"), -1);
  // The shell's own architecture is still known here; only the system's depends on the information
  // being available.
  EXPECT_EQ(page_.Get("velkorShell.tsqArchitecture"), 64);
}

// Checks the two halves of the rule: a sub-frame gets nothing, and a navigation brings an object
// made from scratch.
TEST_F(BridgeTest, OnlyTheMainFrameGetsTheObjectAndEachDocumentANewOne) {
  Open(kDevMode);
  // The frame's address is on the web app's own origin, so the origin check would let it pass and
  // only the main-frame check can refuse it.
  const int64_t sub = page_.AddFrame("child", "https://app.example/frame.html");
  ASSERT_NE(sub, 0);
  EXPECT_FALSE(page_.Has("velkorShell", sub));
  // A script that changes the object changes only this document's object.
  ASSERT_FALSE(page_.Eval("velkorShell.osName = \"changed\"").threw);
  // A new document means a new script context, so OnContextCreated runs again. Reading "Linux" and
  // not "changed" below proves that the old object was not carried over.
  page_.Navigate("https://app.example/frame.html");
  EXPECT_EQ(page_.Get("velkorShell.osName"), "Linux");
  EXPECT_EQ(page_.TypeOf("velkorShell.closeShell"), "function");
  // The line comes from the context that the navigation replaced.
  EXPECT_THAT(log_.Text(), HasSubstr("OnContextReleased"));
}

// A page of another origin in the main frame (reached, say, through a link
// in a frame) gets no bridge, with a line in the log; the web app's next
// document has it again. Automation mode leaves the main frame to its
// driver and keeps the bridge on every page.
TEST_F(BridgeTest, OnlyTheWebAppsOwnDocumentsGetTheObject) {
  struct Case {
    ApplicationMode mode;
    const char* document;
    bool bridge;
  };
  // The refused addresses differ from the start page in host, port or scheme, so each part is
  // shown to count. The allowed other.html differs only in its path.
  const Case cases[] = {
      {kNormalMode, "https://evil.example/page.html", false},
      {kDevMode, "https://evil.example/page.html", false},
      {kDevMode, "https://app.example:8443/index.html", false},
      {kDevMode, "http://app.example/index.html", false},
      {kDevMode, "https://app.example/other.html", true},
      {kAutomationMode, "https://evil.example/page.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " mode " +
                 std::to_string(static_cast<int>(c.mode)));
    Open(c.mode);
    engine_->SetNetworkResponse(c.document, 200, "text/html", "<p></p>");
    // log_ collects text across the cases, and the first two load the same address. Searching from
    // this offset keeps the first case's warning from satisfying the second.
    const size_t logged = log_.Text().size();
    page_.Navigate(c.document);
    EXPECT_EQ(page_.Has("velkorShell"), c.bridge);
    // The warning and the bridge exclude each other: the line must be found when the object is
    // absent and must not be found when it is present.
    EXPECT_EQ(log_.Text().find("No shell bridge for a page outside the web "
                               "app: " +
                                   std::string(c.document),
                               logged) != std::string::npos,
              !c.bridge);
    page_.Navigate(kAppUrl);
    EXPECT_EQ(page_.TypeOf("velkorShell.closeShell"), "function");
    TearDown();
  }
}

// --- Functions ---

struct CallCase {
  // The name without the object, "velkorShell." being added at the call. A valid call's message
  // must carry the same name.
  const char* function;
  std::vector<json> args;
  // Empty: the call is valid and sends |sent|.
  std::string exception;
  // In the tagged form that Arguments produces. It is nullptr for refused calls, where it is not
  // compared.
  json sent;
};

// Walks one page through valid and refused calls, covering argument counts that are too small and
// too large as well as wrong types.
TEST_F(BridgeTest, EveryFunctionChecksItsArgumentsAndSendsItsMessage) {
  const std::string kInvalid =
      "V8 Handler Execute method called with invalid parameters";
  // An omitted transaction id is sent as an empty string, so the receiver finds a fixed number of
  // arguments: ("editor", "/docs") sends three. closeShell instead sends just what it was given,
  // from none to two flags. Coordinates and ids drop their fraction toward zero, 10.7 to 10 and
  // -3.9 to -3, whereas setShellCloseTimeout refuses 1.5 altogether.
  const CallCase cases[] = {
      {"setupRequestHandling",
       {"editor", "/docs"},
       "",
       {{{"s", "editor"}}, {{"s", "/docs"}}, {{"s", ""}}}},
      {"setupRequestHandling",
       {"editor", "/docs", "t1"},
       "",
       {{{"s", "editor"}}, {{"s", "/docs"}}, {{"s", "t1"}}}},
      {"setupRequestHandling", {"editor"}, kInvalid, nullptr},
      {"setupRequestHandling", {"editor", 3}, kInvalid, nullptr},
      {"setupRequestHandling", {"a", "b", "c", "d"}, kInvalid, nullptr},
      {"modifyRequestHandling",
       {"editor", "/new", "t2"},
       "",
       {{{"s", "editor"}}, {{"s", "/new"}}, {{"s", "t2"}}}},
      {"startRequestHandling",
       {"editor"},
       "",
       {{{"s", "editor"}}, {{"s", ""}}}},
      {"stopRequestHandling",
       {"editor", "t3"},
       "",
       {{{"s", "editor"}}, {{"s", "t3"}}}},
      {"removeRequestHandling", {}, kInvalid, nullptr},
      {"removeRequestHandling", {"editor", "t", "x"}, kInvalid, nullptr},
      {"closeShell", {}, "", json::array()},
      {"closeShell", {true}, "", {{{"b", true}}}},
      {"closeShell", {true, false}, "", {{{"b", true}}, {{"b", false}}}},
      {"closeShell", {1}, kInvalid, nullptr},
      {"closeShell", {true, true, true}, kInvalid, nullptr},
      {"acknowledgeCloseRequest", {}, "", json::array()},
      {"acknowledgeCloseRequest", {"x"}, kInvalid, nullptr},
      {"webAppHasLoaded", {}, "", json::array()},
      {"setShellCloseTimeout", {500}, "", {{{"i", 500}}}},
      {"setShellCloseTimeout", {1.5}, kInvalid, nullptr},
      {"setShellCloseTimeout", {"500"}, kInvalid, nullptr},
      {"setShellCloseTimeout", {}, kInvalid, nullptr},
      {"bringToFront", {}, "", json::array()},
      {"requestDevToolsUrl", {}, "", json::array()},
      {"requestDevToolsUrl", {false}, kInvalid, nullptr},
      {"controlLookupCompleted",
       {"button-1", 10.7, -3.9, 100, 20, 7},
       "",
       {{{"s", "button-1"}},
        {{"i", 10}},
        {{"i", -3}},
        {{"i", 100}},
        {{"i", 20}},
        {{"i", 7}}}},
      {"controlLookupCompleted", {"button-1", 1, 2, 3, 4}, kInvalid, nullptr},
      {"controlLookupCompleted", {1, 1, 2, 3, 4, 5}, kInvalid, nullptr},
      {"automationIdLookupCompleted",
       {"id", 0, 0, 5, 5, 9},
       "",
       {{{"s", "id"}},
        {{"i", 0}},
        {{"i", 0}},
        {{"i", 5}},
        {{"i", 5}},
        {{"i", 9}}}},
      {"automationIdLookupCompleted",
       {"id", 0, 0, 5, "5", 9},
       kInvalid,
       nullptr},
      {"preAutomationScriptExecuteCompleted", {4}, "", {{{"i", 4}}}},
      {"postAutomationScriptExecuteCompleted", {2.9}, "", {{{"i", 2}}}},
      {"postAutomationScriptExecuteCompleted", {true}, kInvalid, nullptr},
      {"log", {"info", "hello"}, "", {{{"s", "info"}}, {{"s", "hello"}}}},
      {"log", {"info"}, kInvalid, nullptr},
      {"log", {"info", 5}, kInvalid, nullptr},
  };
  Open(kNormalMode);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CallCase& c = cases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << " " << c.function << json(c.args).dump());
    // The page stays open for the whole table, so without this the count of one message would
    // include those of earlier cases.
    page_.ClearRecords();
    CallResult result =
        page_.Call(std::string("velkorShell.") + c.function, c.args);
    // Tells a function that is missing from the page apart from one that ran and threw.
    ASSERT_TRUE(result.called);
    std::vector<RecordedMessage> sent = Sent();
    if (c.exception.empty()) {
      EXPECT_FALSE(result.threw) << result.exception;
      // A valid call returns true to the page, not undefined.
      EXPECT_EQ(result.value, true);
      ASSERT_EQ(sent.size(), 1u);
      // The message takes the function's name unchanged, so renaming a function also renames what
      // the browser process has to listen for.
      EXPECT_EQ(sent[0].name, c.function);
      EXPECT_EQ(sent[0].frame_id, page_.main_frame_id());
      EXPECT_EQ(Arguments(sent[0].message), c.sent);
    } else {
      EXPECT_TRUE(result.threw);
      EXPECT_EQ(result.exception, c.exception);
      // The arguments are checked before anything goes out, so a refused call leaves no partial
      // message.
      EXPECT_THAT(sent, IsEmpty());
    }
  }
  // The log's wording differs slightly from the exception's: it says "Execute()" where the
  // exception says "Execute". Both texts are pinned by this test.
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("V8 Execute called with method=closeShell"));
  EXPECT_THAT(log,
              HasSubstr("V8 Handler Execute() called with invalid parameters"));
}

// Page numbers are doubles, and in C++ converting one that does not fit an int is undefined, so
// the handler has to limit the value before it converts.
TEST_F(BridgeTest, NumbersOutsideTheIntegerRangeAreClampedAndNaNIsZero) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  // Ordinary values lose their fraction toward zero, so -0.5 gives 0. Values outside the range
  // stop at its ends: 1e12 gives 2147483647 and -1e12 gives -2147483648. The last case lies
  // between the largest int and the next whole number.
  struct Case {
    double in;
    int out;
  } cases[] = {
      {10.7, 10},
      {-3.9, -3},
      {-0.5, 0},
      {kNaN, 0},
      {1e12, std::numeric_limits<int32_t>::max()},
      {-1e12, std::numeric_limits<int32_t>::min()},
      {kInfinity, std::numeric_limits<int32_t>::max()},
      {-kInfinity, std::numeric_limits<int32_t>::min()},
      {2147483647.5, std::numeric_limits<int32_t>::max()},
  };
  Open(kAutomationMode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    page_.ClearRecords();
    // This function takes a single number, which makes its one sent argument the converted value.
    CallResult result =
        page_.Call("velkorShell.preAutomationScriptExecuteCompleted", {c.in});
    EXPECT_FALSE(result.threw) << result.exception;
    std::vector<RecordedMessage> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message->GetArgumentList()->GetInt(0), c.out);
  }
}

TEST_F(BridgeTest, FlushBrowserLogExistsOnlyInAutomationMode) {
  Open(kDevMode);
  EXPECT_FALSE(page_.Has("velkorShell.flushBrowserLog"));
  // The mode is fixed when the application object is constructed, so testing another one takes a
  // new object and a new engine.
  TearDown();
  Open(kAutomationMode);
  page_.ClearRecords();
  CallResult result = page_.Call("velkorShell.flushBrowserLog");
  EXPECT_FALSE(result.threw) << result.exception;
  std::vector<RecordedMessage> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "flushBrowserLog");
}

// The sub-frame has no object of its own, so this covers its script reaching the function of the
// main frame. The handler must refuse by looking at the calling frame.
TEST_F(BridgeTest, CallsFromASubFrameThrowAndSendNothing) {
  Open(kNormalMode);
  const int64_t sub = page_.AddFrame("child", "https://app.example/frame.html");
  page_.ClearRecords();
  // The arguments are valid for log, so the exception can only come from the caller's frame. The
  // last parameter is the script stack of the call, which the log must show below as "send
  // (...:12:3)".
  CallResult result =
      page_.CallFrom(0, sub, "velkorShell.log", {"info", "from the frame"},
                     {{"https://app.example/frame.js", "send", 12, 3}});
  EXPECT_TRUE(result.threw);
  EXPECT_EQ(result.exception,
            "V8 Handler Execute method called from an unknown frame");
  EXPECT_THAT(Sent(), IsEmpty());
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("V8 Handler Execute method called from an "
                             "unknown frame"));
  // The stack of the refused call is logged.
  EXPECT_THAT(log, HasSubstr("send (https://app.example/frame.js:12:3)"));
}

TEST_F(BridgeTest, UnknownNamesThrowTheirOwnText) {
  Open(kNormalMode);
  // The handler of the installed functions, reached under another name.
  auto* browser = static_cast<tsq_platform::cef_engine::EngineBrowser*>(
      page_.browser().get());
  // V8 values belong to the renderer thread, so the handler is fetched and installed there and not
  // on the test's own thread.
  ASSERT_TRUE(engine_->RunOn(TID_RENDERER, [&] {
    CefRefPtr<CefV8Context> context =
        browser->RenderContext(page_.main_frame_id());
    // Leaves only the closure on failure, so RunOn may still report success.
    ASSERT_TRUE(context);
    // Creating V8 values needs an entered context, and Enter has to be paired with the Exit below.
    context->Enter();
    CefRefPtr<CefV8Value> shell = context->GetGlobal()->GetValue("velkorShell");
    CefRefPtr<CefV8Handler> handler =
        shell->GetValue("log")->GetFunctionHandler();
    // The name differs from "log" only in case, which shows that names are compared exactly.
    shell->SetValue("Log", CefV8Value::CreateFunction("Log", handler),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
  }));
  page_.ClearRecords();
  // These arguments would be valid for "log", so the unknown name alone is what makes the call
  // fail.
  CallResult result = page_.Call("velkorShell.Log", {"info", "x"});
  EXPECT_TRUE(result.threw);
  EXPECT_EQ(result.exception,
            "V8 Handler Execute method called with unknown method");
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_THAT(log_.Text(),
              HasSubstr("V8 Handler Execute() called with unknown method "
                        "\"Log\""));
}

// Both sides run in one process here and share one log. If the bridge closed the log along with
// the shell, the line written afterwards would be missing.
TEST_F(BridgeTest, CloseShellLeavesTheShellsLogOpen) {
  Open(kNormalMode);
  CallResult result = page_.Call("velkorShell.closeShell", {false});
  EXPECT_FALSE(result.threw);
  EXPECT_EQ(Sent().size(), 1u);
  TSQ_LOG(ERROR) << "browser side still logging";
  EXPECT_THAT(log_.Text(), HasSubstr("browser side still logging"));
}

TEST(VelkorShellV8HandlerTest, ChecksWithoutAPage) {
  // Known in general, although FunctionNames(false) leaves it out: the mode decides what is
  // installed, not what the handler recognises.
  EXPECT_TRUE(VelkorShellV8Handler::IsKnownMethod("flushBrowserLog"));
  EXPECT_FALSE(VelkorShellV8Handler::IsKnownMethod("Log"));
  EXPECT_FALSE(VelkorShellV8Handler::IsKnownMethod(""));
  EXPECT_FALSE(VelkorShellV8Handler::IsValidCall("unknown", {}));
  EXPECT_TRUE(
      VelkorShellV8Handler::IsFrameRequestMethod("stopRequestHandling"));
  EXPECT_FALSE(VelkorShellV8Handler::IsFrameRequestMethod("closeShell"));
  // Filled with placeholder texts because the calls below need somewhere to write; the test looks
  // only at the return values.
  std::string name = "x", root = "y", id = "z";
  // closeShell is a known method but not a frame request, so there are no such parameters to
  // extract.
  EXPECT_FALSE(VelkorShellV8Handler::GetFrameRequestParameters(
      "closeShell", {}, &name, &root, &id));
  EXPECT_FALSE(VelkorShellV8Handler::GetFrameRequestParameters(
      "startRequestHandling", {}, &name, nullptr, &id));
  // Pins the order of the list as well as its content, since the page's property order follows it.
  EXPECT_EQ(VelkorShellV8Handler::FunctionNames(false),
            std::vector<std::string>(kFunctions));
}

// --- Messages from the browser process ---

struct EventCase {
  // Sent under this name with |args| as plain values; MakeMessage picks the argument type from
  // each JSON type.
  const char* message;
  json args;
  // Empty: no event (an ERROR line instead).
  const char* event;
  // The whole detail object, compared for equality, so an extra field in it would fail too.
  json detail;
};

// Turns JSON values into typed message arguments. A test chooses the type by how it writes the
// literal: 1 becomes an int, 1.0 a double and true a bool.
CefRefPtr<CefProcessMessage> MakeMessage(const std::string& name,
                                         const json& args) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; i < args.size(); ++i) {
    const json& arg = args[i];
    if (arg.is_string())
      list->SetString(i, arg.get<std::string>());
    else if (arg.is_boolean())
      list->SetBool(i, arg.get<bool>());
    else if (arg.is_number_integer())
      list->SetInt(i, arg.get<int>());
    else
      list->SetDouble(i, arg.get<double>());
  }
  return message;
}

// The detail of a custom event. The id stays 0 for messages that carry none.
json Custom(const std::string& data, int message_id = 0) {
  return {{"data", data}, {"messageId", message_id}};
}

TEST_F(BridgeTest, BrowserMessagesBecomeEventsOnTheObject) {
  // Texts a page must get back exactly, never as script.
  const std::string kTricky =
      "it's \"q\" \\ </script>\n\r\t\x01 \xE2\x80\xA8\xE2\x80\xA9 end";
  // Cases without an event have a known name but the wrong shape, such as 1 where a bool belongs,
  // or an unknown name. |succeeded| reaches the page as text, "true" or "false". The dragged paths
  // skip the number 3 and are percent-encoded, a space to %20 and % to %25, while the path in
  // fileModified is not. An empty postAutomationScriptExecute still becomes an event, with id 0.
  const EventCase cases[] = {
      {"setupRequestCompleted",
       {"editor", true, "t1"},
       "shellNotification",
       {{"transactionId", "t1"},
        {"succeeded", "true"},
        {"name", "setupRequestCompleted"},
        {"data", "editor"}}},
      {"removeRequestCompleted",
       {"ed\"itor", false, "t'2"},
       "shellNotification",
       {{"transactionId", "t'2"},
        {"succeeded", "false"},
        {"name", "removeRequestCompleted"},
        {"data", "ed\"itor"}}},
      {"startRequestCompleted", {"editor", 1, "t1"}, "", nullptr},
      {"stopRequestCompleted", {"editor", true}, "", nullptr},
      {"requestDevToolsUrlCompleted",
       {"http://localhost:9222/"},
       "requestDevToolsUrlCompleted",
       Custom("http://localhost:9222/")},
      {"openTemplate",
       {"tsq-template://basic/a"},
       "openTemplate",
       Custom("tsq-template://basic/a")},
      {"openTemplate", {"a", "b"}, "", nullptr},
      {"openTemplate", {7}, "", nullptr},
      {"requestClose", json::array(), "requestClose", Custom("")},
      {"requestClose", {"x"}, "", nullptr},
      {"shellDragEnter",
       {"/home/u/my file.png", 3, "C:\\a\\it's \"x\"%.txt"},
       "shellDragEnter",
       Custom("[\"/home/u/my%20file.png\","
              "\"C:/a/it%27s%20%22x%22%25.txt\"]")},
      {"shellDragEnter", json::array(), "", nullptr},
      {"initiateControlLookup",
       {"control-7", 42},
       "initiateControlLookup",
       Custom("control-7", 42)},
      {"initiateControlLookup", {"control-7"}, "", nullptr},
      {"automationIdFromPoint",
       {12, -4, 9},
       "automationIdFromPoint",
       Custom("{ \"x\": 12, \"y\": -4}", 9)},
      {"automationIdFromPoint", {12, -4}, "", nullptr},
      {"preAutomationScriptExecute",
       {5},
       "preAutomationScriptExecute",
       Custom("", 5)},
      {"postAutomationScriptExecute", json::array(),
       "postAutomationScriptExecute", Custom("", 0)},
      {"fileModified",
       {"/docs/a.txt", false, true, false, "[]"},
       "fileModified",
       Custom("{ \"path\": \"/docs/a.txt\", \"deleted\": false, "
              "\"modified\": true, \"writabilityChanged\": false, "
              "\"addedUris\": [] }")},
      {"directoryModified",
       {"/docs/it's \"new\"\n", true, false, true, "[\"/docs/b\"]"},
       "directoryModified",
       Custom("{ \"path\": \"/docs/it's \\\"new\\\"\\n\", \"deleted\": true, "
              "\"modified\": false, \"writabilityChanged\": true, "
              "\"addedUris\": [\"/docs/b\"] }")},
      {"oauthResponse",
       {"code=1&state=\"x\"\\"},
       "oauthResponse",
       Custom("{ \"oauthResponseUri\": \"code=1&state=\\\"x\\\"\\\\\" }")},
      {"openTemplate", {kTricky}, "openTemplate", Custom(kTricky)},
      {"somethingElse", json::array(), "", nullptr},
  };
  Open(kDevMode);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const EventCase& c = cases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << " " << c.message << " " << c.args.dump());
    // Clears the scripts and events of the case before, since one page serves the whole table.
    page_.ClearRecords();
    Deliver(MakeMessage(c.message, c.args));
    auto events = page_.events();
    // A script with a syntax error would dispatch nothing, so its error is checked first;
    // otherwise a bad escape would show up only as a missing event.
    for (const auto& script : page_.scripts())
      EXPECT_EQ(script.error, "") << script.code;
    if (*c.event == '\0') {
      EXPECT_THAT(events, IsEmpty());
      continue;
    }
    // Exactly one event: a second would mean that two branches handled the same message.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].frame_id, page_.main_frame_id());
    // Dispatched on the bridge object, so a page has to listen there and not on window.
    EXPECT_EQ(events[0].target, "window.velkorShell");
    EXPECT_EQ(events[0].type, c.event);
    EXPECT_EQ(events[0].detail, c.detail);
    // The structured texts are JSON the page can parse.
    const json& data = events[0].detail["data"];
    // Parses only texts that start with "{" or "[", so "control-7" is left alone. The emptiness
    // test must stay ahead of the [0]. Given false, json::parse returns a discarded value for bad
    // input instead of throwing.
    if (data.is_string() && !data.get<std::string>().empty() &&
        std::string(c.event) != "shellNotification" &&
        std::string("{[").find(data.get<std::string>()[0]) !=
            std::string::npos) {
      EXPECT_FALSE(
          json::parse(data.get<std::string>(), nullptr, false).is_discarded());
    }
  }
  // One unknown name from the table is enough to check the wording; the log covers the cases
  // together.
  EXPECT_THAT(log_.Text(),
              HasSubstr("Unknown process message received in the renderer. "
                        "message name = somethingElse"));
}

// The text is decoded twice on its way, first as a literal in the event script and then as JSON in
// detail.data. Characters lost at either step would make the comparison fail.
TEST_F(BridgeTest, QuotesAndLineBreaksInPathsAndQueriesStayValidJson) {
  const std::string kTricky =
      "it's \"q\" \\ </script>\n\r\t\x01 \xE2\x80\xA8\xE2\x80\xA9 end";
  // The same text goes through both formatters. The redirect's answer keeps its backslash, while
  // the watched path has it turned into "/", so the expected values differ in that one character.
  struct Case {
    const char* message;
    json args;
    const char* key;
    std::string expected;
  } cases[] = {
      {"oauthResponse", {kTricky}, "oauthResponseUri", kTricky},
      // Paths are shown with "/" for a backslash.
      {"fileModified",
       {kTricky, true, false, false, "[]"},
       "path",
       "it's \"q\" / </script>\n\r\t\x01 \xE2\x80\xA8\xE2\x80\xA9 end"},
  };
  Open(kNormalMode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    page_.ClearRecords();
    Deliver(MakeMessage(c.message, c.args));
    auto events = page_.events(c.message);
    ASSERT_EQ(events.size(), 1u);
    // Parsed without exceptions, so broken JSON fails the is_object check below, which then prints
    // the raw text.
    const json data = json::parse(events[0].detail["data"].get<std::string>(),
                                  nullptr, false);
    ASSERT_TRUE(data.is_object()) << events[0].detail["data"];
    EXPECT_EQ(data[c.key], c.expected);
  }
}

TEST_F(BridgeTest, EventsAreKeptInTheirGlobals) {
  Open(kNormalMode);
  // One message of each kind: openTemplate takes the custom event route and setupRequestCompleted
  // the notification route.
  Deliver(MakeMessage("openTemplate", {"tsq-template://a/b"}));
  Deliver(MakeMessage("setupRequestCompleted", {"editor", true, "t9"}));
  // Each route keeps its last event in its own page global. Delivering the notification second
  // would have overwritten the first event if they shared one.
  EXPECT_EQ(page_.Get("tsqShellEvent2.detail.data"), "tsq-template://a/b");
  EXPECT_EQ(page_.Get("tsqShellEvent.detail.transactionId"), "t9");
}

TEST_F(BridgeTest, OnlyValidMessagesOfTheBrowserProcessAreHandled) {
  Open(kNormalMode);
  page_.ClearRecords();
  // Uses Receive rather than Deliver because the return value is what counts here: true tells the
  // engine that the message was handled.
  EXPECT_TRUE(Receive(PID_BROWSER, MakeMessage("requestClose", json::array())));
  // The same message as before with only the sender changed, so the source check alone must refuse
  // it.
  EXPECT_FALSE(
      Receive(PID_RENDERER, MakeMessage("requestClose", json::array())));
  // A known name with two integers where one string belongs counts as unhandled.
  EXPECT_FALSE(Receive(PID_BROWSER, MakeMessage("openTemplate", {1, 2})));
  EXPECT_FALSE(Receive(PID_BROWSER, nullptr));
  // Of the four calls only the first may have reached the page.
  EXPECT_EQ(page_.events().size(), 1u);
}

// Calls the two dispatch methods directly, because messages arriving from the engine cannot
// produce these null arguments.
TEST_F(BridgeTest, DispatchNeedsABrowserAndANameAndTakesNullData) {
  Open(kNormalMode);
  CefRefPtr<CefBrowser> browser = page_.browser();
  page_.ClearRecords();
  // Each of these five calls lacks one thing the methods insist on, and is otherwise complete.
  app_->SendCustomEvent(nullptr, "x", "d", 1);
  app_->SendCustomEvent(browser, "", "d", 1);
  app_->SendCustomEvent(browser, nullptr, "d", 1);
  app_->SendFrameRequestNotification(browser, nullptr, true, "n", "d");
  app_->SendFrameRequestNotification(browser, "t", true, nullptr, "d");
  ASSERT_TRUE(engine_->RunUntilIdle());
  EXPECT_THAT(page_.events(), IsEmpty());
  // Null data is accepted and counts as empty. The id is the largest 32-bit value, so formatting
  // it as a signed number would show up as -1.
  app_->SendCustomEvent(browser, "x", nullptr, 4294967295u);
  app_->SendFrameRequestNotification(browser, "t", false, "n", nullptr);
  ASSERT_TRUE(engine_->RunUntilIdle());
  auto events = page_.events();
  ASSERT_EQ(events.size(), 2u);
  // Custom takes an int, which cannot hold 4294967295, so the id is put in afterwards.
  json largest = Custom("");
  largest["messageId"] = 4294967295u;
  EXPECT_EQ(events[0].detail, largest);
  EXPECT_EQ(events[1].detail["data"], "");
}

TEST_F(BridgeTest, UncaughtExceptionsAreLoggedWithTheirStack) {
  Open(kNormalMode);
  page_.ThrowUncaught("boom", "https://app.example/a.js", 9,
                      {{"https://app.example/a.js", "draw", 9, 4}});
  ASSERT_TRUE(engine_->RunUntilIdle());
  const std::string log = log_.Text();
  // The line break and indentation are part of the pinned text, as is the address with its line
  // number.
  EXPECT_THAT(log, HasSubstr("Uncaught javascript exception\n     boom "
                             "(https://app.example/a.js:9)\n"));
  EXPECT_THAT(log, HasSubstr("draw (https://app.example/a.js:9:4)"));
  // Written while Open was starting the engine, so this also shows that the log was being captured
  // by then.
  EXPECT_THAT(log, HasSubstr("Webkit Initialized"));
  EXPECT_THAT(log, HasSubstr("OnBrowserCreated"));
  // The browser is still open at this point; it goes away only in TearDown, after the log text was
  // read.
  EXPECT_THAT(log, Not(HasSubstr("OnBrowserDestroyed")));
}

}  // namespace
}  // namespace tsq_shell::cef_objects
