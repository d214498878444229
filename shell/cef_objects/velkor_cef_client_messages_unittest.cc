/*
 * Feeds hand-made process messages to the client's handler and checks the answers, the log, the
 * frame-request states and the calls the client records. The fixture opens a page in an in-process
 * engine, with a client built for one application mode, and calls OnProcessMessageReceived
 * directly. It then runs the engine until idle, so that answers have arrived before a test reads
 * them. The fixture's tests run once in each of three modes; the mapping of message names needs no
 * engine and is tested on its own.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_objects {
namespace {

using test::ClientParts;
using test::MakeMessage;
using test::SentMessages;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;
using Args = std::vector<nlohmann::ordered_json>;

constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";
// Has the same host as kAppUrl but a deeper path, so the expected URL base can be told from that
// of the app page.
constexpr char kFrameUrl[] =
    "https://static.vantor-tessary.com/docs/a/index.html";
// The handler appends the refused name, so tests search for this prefix plus a name, or for the
// prefix alone to show that nothing was refused.
constexpr char kUnknownMessage[] =
    "Unknown process message received in browser process. message name = ";

// The log lines that hold |text|, each reduced to its severity letter.
std::string SeveritiesOf(const std::string& log, const std::string& text) {
  // Collects one letter per matching line, in log order. Comparing the result with "E" therefore
  // also proves that the text was logged exactly once.
  std::string severities;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t bracket = line.find("] ");
    if (bracket != std::string::npos &&
        line.compare(bracket + 2, std::string::npos, text) == 0) {
      severities += line[0];
    }
  }
  return severities;
}

class MessagesTest : public ::testing::TestWithParam<ApplicationMode> {
 protected:
  // The network responses must be in place before CreateBrowser, which loads kAppUrl. The folder
  // is the document root that the tests pass in their messages.
  MessagesTest() : parts_(GetParam()) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    engine_.SetNetworkResponse(kFrameUrl, 200, "text/html", "<p></p>");
    page_ = engine_.page(engine_.CreateBrowser(parts_.client.get(), kAppUrl));
    parts_.file_service->folders.insert("/docs/root");
  }

  // Sends as the web app would, from the main frame of the main browser, and returns the handler's
  // own verdict.
  bool Send(const std::string& name, const Args& args = {}) {
    CefRefPtr<CefBrowser> browser = page_.browser();
    const bool handled = client()->OnProcessMessageReceived(
        browser, browser->GetMainFrame(), PID_RENDERER,
        MakeMessage(name, args));
    // An EXPECT rather than an ASSERT, because ASSERT macros return without a value and cannot be
    // used in a function returning bool.
    EXPECT_TRUE(engine_.RunUntilIdle());
    return handled;
  }

  // The answers named |name| as (frame name, succeeded, transaction id).
  std::vector<std::string> Answers(const std::string& name) {
    // Flattens each answer to text such as "child,true,t2", so that one comparison covers order,
    // count and content.
    std::vector<std::string> out;
    for (auto& m : SentMessages(page_, name)) {
      CefRefPtr<CefListValue> args = m.message->GetArgumentList();
      out.push_back(args->GetString(0).ToString() + "," +
                    (args->GetBool(1) ? "true" : "false") + "," +
                    args->GetString(2).ToString());
    }
    return out;
  }

  test::RecordingClient* client() { return parts_.client.get(); }
  FrameRequestStateList& states() { return client()->frame_request_states(); }

  // Members are built in this order and destroyed in reverse: the log capture outlives the engine
  // and the client, and the engine outlives the client parts.
  core::test::LogCapture log_;
  InProcessEngine engine_;
  ClientParts parts_;
  TestPage page_;
};

// Walks one frame through its whole life. Distinct transaction ids tie each answer to its request,
// also where two requests have the same name.
TEST_P(MessagesTest, FrameRequestOperationsAnswerWhenGivenATransaction) {
  const int64_t frame = page_.AddFrame("child", kFrameUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());

  // No frame is called "nobody", yet the message is handled: the failure shows only in the answer.
  EXPECT_TRUE(Send(messages::kSetupRequestHandling, {"nobody", "", "t1"}));
  EXPECT_TRUE(Send(messages::kSetupRequestHandling, {"child", "", "t2"}));
  EXPECT_EQ(Answers(messages::kSetupRequestCompleted),
            (std::vector<std::string>{"nobody,false,t1", "child,true,t2"}));
  FrameRequestState state;
  ASSERT_TRUE(states().GetFromName("child", &state));
  EXPECT_EQ(state.frame_id, frame);
  EXPECT_EQ(state.url_base, "https://static.vantor-tessary.com/docs/a/");
  EXPECT_FALSE(state.intercept_requests);

  // The root is still empty from the set-up, so t3 fails. The empty root in t4 is refused, t5 sets
  // a real one, and the same start request then succeeds as t6.
  EXPECT_TRUE(Send(messages::kStartRequestHandling, {"child", "t3"}));
  EXPECT_TRUE(Send(messages::kModifyRequestHandling, {"child", "", "t4"}));
  EXPECT_TRUE(
      Send(messages::kModifyRequestHandling, {"child", "/docs/root", "t5"}));
  EXPECT_TRUE(Send(messages::kStartRequestHandling, {"child", "t6"}));
  EXPECT_TRUE(Send(messages::kStopRequestHandling, {"child", "t7"}));
  EXPECT_TRUE(Send(messages::kRemoveRequestHandling, {"child", "t8"}));
  // The second removal finds no state any more and answers false.
  EXPECT_TRUE(Send(messages::kRemoveRequestHandling, {"child", "t9"}));
  EXPECT_EQ(Answers(messages::kStartRequestCompleted),
            (std::vector<std::string>{"child,false,t3", "child,true,t6"}));
  EXPECT_EQ(Answers(messages::kModifyRequestCompleted),
            (std::vector<std::string>{"child,false,t4", "child,true,t5"}));
  EXPECT_EQ(Answers(messages::kStopRequestCompleted),
            (std::vector<std::string>{"child,true,t7"}));
  EXPECT_EQ(Answers(messages::kRemoveRequestCompleted),
            (std::vector<std::string>{"child,true,t8", "child,false,t9"}));
  EXPECT_EQ(states().GetSize(), 0u);
  // Failed operations must not be reported as unknown messages.
  EXPECT_EQ(log_.Text().find(kUnknownMessage), std::string::npos);
}

// The engine pauses only the requests the routing may answer: the pseudo
// host, the static-content domain and the hosts of frames being served.
TEST_P(MessagesTest, TheEngineHearsWhichRequestsTheRoutingAnswers) {
  // Yields no value if the browser is not an EngineBrowser or has no list set, which compares
  // unequal to every expected list, even an empty one.
  auto intercepted = [&] {
    auto* browser = dynamic_cast<tsq_platform::cef_engine::EngineBrowser*>(
        page_.browser().get());
    return browser ? browser->intercepted_urls()
                   : std::optional<std::vector<std::string>>();
  };
  const std::vector<std::string> fixed = {
      "*://velkor-shell/*", "*://vantor-tessary.com/*",
      "*://*.vantor-tessary.com/*"};
  // Holds before any message is sent: these patterns do not depend on frame states.
  EXPECT_EQ(intercepted(), fixed);

  page_.AddFrame("child", kFrameUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(
      Send(messages::kSetupRequestHandling, {"child", "/docs/root", ""}));
  EXPECT_EQ(intercepted(), fixed) << "set up, not started";
  EXPECT_TRUE(Send(messages::kStartRequestHandling, {"child", ""}));
  std::vector<std::string> serving = fixed;
  // A served frame adds its host twice, without and with a port.
  serving.push_back("*://static.vantor-tessary.com/*");
  serving.push_back("*://static.vantor-tessary.com:*/*");
  EXPECT_EQ(intercepted(), serving);
  EXPECT_TRUE(Send(messages::kStopRequestHandling, {"child", ""}));
  EXPECT_EQ(intercepted(), fixed);
  // Stopping keeps the set-up, so a start works again without a new set-up message.
  EXPECT_TRUE(Send(messages::kStartRequestHandling, {"child", ""}));
  EXPECT_EQ(intercepted(), serving);
  // A new document in the main frame forgets the frames' set-up.
  page_.Navigate(kAppUrl);
  // Lets the navigation finish, which brings the address change on which the client clears its
  // states and updates the list.
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(intercepted(), fixed);
}

// Leaves the transaction id empty throughout. The effects are read from the states, and at the end
// the renderer must have received nothing at all.
TEST_P(MessagesTest, EmptyTransactionChangesStateWithoutAnswer) {
  page_.AddFrame("child", kFrameUrl);
  page_.AddFrame("blank", "about:blank");
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(
      Send(messages::kSetupRequestHandling, {"child", "/docs/root", ""}));
  EXPECT_TRUE(Send(messages::kStartRequestHandling, {"child", ""}));
  FrameRequestState state;
  ASSERT_TRUE(states().GetFromName("child", &state));
  EXPECT_TRUE(state.intercept_requests);
  // The root was sent as "/docs/root"; the state holds it with a closing slash.
  EXPECT_EQ(state.local_document_root, "/docs/root/");
  // A frame URL without "/" gives an empty base. In normal mode the frame
  // never gets there: such a navigation is refused.
  EXPECT_TRUE(Send(messages::kSetupRequestHandling, {"blank", "", ""}));
  // The message is handled in every mode because its arguments fit; only whether a state was
  // stored differs.
  EXPECT_EQ(states().GetFromName("blank", &state), GetParam() != kNormalMode);
  if (GetParam() != kNormalMode) {
    EXPECT_EQ(state.url_base, "");
  }
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(page_.messages(PID_RENDERER).empty());
}

// Covers too few and too many arguments, wrong types and unknown names. All must return false, log
// the name and change nothing.
TEST_P(MessagesTest, MessagesThatDoNotFitAreRefusedAndLogged) {
  page_.AddFrame("child", kFrameUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // In these lists 2000.0 is a double and 2000 an integer, so the timeout cases fail on type or on
  // count. "closeshell" differs from the real name only in case.
  struct Case {
    const char* name;
    Args args;
  } cases[] = {
      {messages::kSetupRequestHandling, {"child", "/docs/root"}},
      {messages::kSetupRequestHandling, {"child", "/docs/root", "t", "x"}},
      {messages::kSetupRequestHandling, {"child", 5, "t"}},
      {messages::kModifyRequestHandling, {"child", "/docs/root"}},
      {messages::kStartRequestHandling, {"child"}},
      {messages::kStopRequestHandling, {"child", true}},
      {messages::kRemoveRequestHandling, {}},
      {messages::kSetShellCloseTimeout, {2000.0}},
      {messages::kSetShellCloseTimeout, {"2000"}},
      {messages::kSetShellCloseTimeout, {2000, 1}},
      {"noSuchMessage", {}},
      {"closeshell", {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Names repeat among the cases, so only the text added by this send is searched; an earlier
    // line would otherwise satisfy the check.
    const std::string before = log_.Text();
    EXPECT_FALSE(Send(c.name, c.args)) << i << " " << c.name;
    const std::string added = log_.Text().substr(before.size());
    EXPECT_NE(added.find(std::string(kUnknownMessage) + c.name),
              std::string::npos)
        << i;
  }
  EXPECT_EQ(states().GetSize(), 0u);
  // 500 is the value the client starts with, so no refused timeout got through.
  EXPECT_EQ(client()->app_close_timeout(), 500);
  EXPECT_TRUE(client()->restarts.empty());
  EXPECT_TRUE(page_.messages(PID_RENDERER).empty()) << "nothing answered";
}

// Each case spoils one condition of the sender check: main frame, main browser, a frame, a
// browser, and the renderer as source.
TEST_P(MessagesTest, OnlyTheWebAppInTheMainFrameIsHeard) {
  const int64_t sub = page_.AddFrame("child", kFrameUrl);
  // Uses the same client and URL as the first browser, so the only difference is that it is not
  // the main one.
  CefRefPtr<CefBrowser> second =
      engine_.CreateBrowser(parts_.client.get(), kAppUrl);
  ASSERT_TRUE(second);
  CefRefPtr<CefBrowser> main = page_.browser();
  struct Case {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    CefProcessId source;
  } cases[] = {
      {main, main->GetFrame(sub), PID_RENDERER},
      {second, second->GetMainFrame(), PID_RENDERER},
      {main, nullptr, PID_RENDERER},
      {nullptr, main->GetMainFrame(), PID_RENDERER},
      {main, main->GetMainFrame(), PID_BROWSER},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Both messages are well formed and would leave a visible trace, a restart and close or a new
    // timeout, if the sender were accepted.
    EXPECT_FALSE(client()->OnProcessMessageReceived(
        c.browser, c.frame, c.source,
        MakeMessage(messages::kCloseShell, {true, true})))
        << i;
    EXPECT_FALSE(client()->OnProcessMessageReceived(
        c.browser, c.frame, c.source,
        MakeMessage(messages::kSetShellCloseTimeout, {1})))
        << i;
  }
  // A message that was sent already is no longer valid.
  CefRefPtr<CefProcessMessage> spent = MakeMessage(messages::kBringToFront);
  main->GetMainFrame()->SendProcessMessage(PID_RENDERER, spent);
  EXPECT_FALSE(client()->OnProcessMessageReceived(main, main->GetMainFrame(),
                                                  PID_RENDERER, spent));
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(client()->restarts.empty());
  EXPECT_EQ(client()->app_close_timeout(), 500);
  EXPECT_EQ(client()->brought_to_front, 0);
  // Still valid, so no close was carried out either.
  EXPECT_TRUE(main->IsValid());
  // Messages from a wrong sender are turned away before the dispatch, and so without the
  // unknown-message line.
  EXPECT_EQ(log_.Text().find(kUnknownMessage), std::string::npos);
}

// |restarts| lists the argument of each recorded restart: {} means none took place, {false} one
// with false. Only a real boolean true as first argument asks for one.
TEST_P(MessagesTest, CloseShellRestartsOnlyWhenAsked) {
  struct Case {
    Args args;
    std::vector<bool> restarts;
  } cases[] = {
      {{}, {}},
      {{false, true}, {}},
      {{true}, {false}},
      {{true, true}, {true}},
      {{true, "yes"}, {false}},
      {{"true", true}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every case closes its browser, so each needs a client and a browser of its own instead of
    // the fixture's.
    ClientParts parts(GetParam());
    CefRefPtr<CefBrowser> browser =
        engine_.CreateBrowser(parts.client.get(), kAppUrl);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(parts.client->OnProcessMessageReceived(
        browser, browser->GetMainFrame(), PID_RENDERER,
        MakeMessage(messages::kCloseShell, cases[i].args)))
        << i;
    ASSERT_TRUE(engine_.RunUntilIdle());
    EXPECT_EQ(parts.client->restarts, cases[i].restarts) << i;
    EXPECT_FALSE(browser->IsValid()) << i << " closes in every case";
    EXPECT_EQ(parts.client->quits, 1) << i;
  }
}

// An unknown level, whether "Error" or empty, must give two lines: the text as a warning and a
// complaint about the level as an error.
TEST_P(MessagesTest, LogLinesTakeTheWebAppsLevel) {
  struct Case {
    const char* level;
    const char* severities;
    bool unknown_level;
  } cases[] = {
      {"fatal", "F", false}, {"error", "E", false}, {"warning", "W", false},
      {"info", "I", false},  {"Error", "W", true},  {"", "W", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The index makes each text unique, so lines of earlier cases are not counted.
    const std::string text = "web app line " + std::to_string(i);
    EXPECT_TRUE(Send(messages::kLog, {cases[i].level, text})) << i;
    EXPECT_EQ(SeveritiesOf(log_.Text(), text), cases[i].severities) << i;
    EXPECT_EQ(SeveritiesOf(log_.Text(), std::string("Unknown web app logging "
                                                    "level: ") +
                                            cases[i].level),
              cases[i].unknown_level ? "E" : "")
        << i;
  }
  // Without arguments the level and the text are both empty, and the message still counts as
  // handled.
  EXPECT_TRUE(Send(messages::kLog, {}));
  EXPECT_TRUE(Send(messages::kFlushBrowserLog));
}

TEST_P(MessagesTest, WindowAndStatusMessages) {
  EXPECT_TRUE(Send(messages::kBringToFront));
  EXPECT_EQ(client()->brought_to_front, 1);

  EXPECT_TRUE(Send(messages::kSetShellCloseTimeout, {2000}));
  EXPECT_EQ(client()->app_close_timeout(), 2000);

  EXPECT_FALSE(client()->web_app_has_loaded());
  EXPECT_TRUE(Send(messages::kWebAppHasLoaded));
  EXPECT_TRUE(client()->web_app_has_loaded());
  EXPECT_NE(log_.Text().find("Web application has loaded."), std::string::npos);

  // Asked once before and once after the preference is set: the first answer is built from the
  // port, the second takes the preference. The extra argument does no harm.
  EXPECT_TRUE(Send(messages::kRequestDevToolsUrl));
  parts_.preferences->SetString("Settings", "devtools-url", "http://tools/x");
  EXPECT_TRUE(Send(messages::kRequestDevToolsUrl, {"ignored"}));
  auto answers = SentMessages(page_, messages::kRequestDevToolsUrlCompleted);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].message->GetArgumentList()->GetString(0).ToString(),
            "http://localhost:9222");
  EXPECT_EQ(answers[1].message->GetArgumentList()->GetString(0).ToString(),
            "http://tools/x");
}

// The names are written out here instead of using the constants, so a change to a constant's text
// makes this test fail.
TEST(MessageNamesTest, AnswersAndFrameRequests) {
  struct Case {
    const char* message;
    const char* answer;  // null: none
    bool frame_request;
  } cases[] = {
      {"setupRequestHandling", "setupRequestCompleted", true},
      {"modifyRequestHandling", "modifyRequestCompleted", true},
      {"startRequestHandling", "startRequestCompleted", true},
      {"stopRequestHandling", "stopRequestCompleted", true},
      {"removeRequestHandling", "removeRequestCompleted", true},
      {"requestDevToolsUrl", "requestDevToolsUrlCompleted", false},
      {"closeShell", nullptr, false},
      {"SetupRequestHandling", nullptr, false},
  };
  for (const Case& c : cases) {
    const char* answer = VelkorCefClient::GetResponseMessage(c.message);
    // Null is turned into a marker text first, since a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(answer ? std::string(answer) : "<none>",
              c.answer ? std::string(c.answer) : "<none>")
        << c.message;
    if (answer) {
      EXPECT_EQ(VelkorCefClient::IsFrameRequestMessage(answer), c.frame_request)
          << c.message;
    }
  }
  EXPECT_FALSE(VelkorCefClient::IsFrameRequestMessage("setupRequestHandling"));
}

// Supplies the modes that GetParam() returns. The sender and argument rules must not depend on the
// mode.
INSTANTIATE_TEST_SUITE_P(Modes,
                         MessagesTest,
                         ::testing::Values(kNormalMode,
                                           kDevMode,
                                           kAutomationMode));

}  // namespace
}  // namespace tsq_shell::cef_objects
