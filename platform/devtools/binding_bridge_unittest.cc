/*
 * Checks the bridge against a fake peer that plays the browser: tests push protocol events and
 * read back what the handler recorded, or take the command the bridge sent and reply to it by id.
 * Events are handled on the client's reader thread, so a test calls Sync() after pushing them and
 * before checking their effects. The reply parser and the install list are tested without events,
 * the parser on plain Reply values.
 */
#include "platform/devtools/binding_bridge.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::devtools {
namespace {

// Params of a Runtime.executionContextCreated event. `is_default` true stands for the frame's main
// world, false for an isolated one; DefaultContextOf and from_root_frame depend on that
// difference.
nlohmann::json Context(int id, const std::string& frame, bool is_default) {
  return {{"context",
           {{"id", id},
            {"origin", "https://app.example"},
            {"name", ""},
            {"uniqueId", "u" + std::to_string(id)},
            {"auxData",
             {{"frameId", frame},
              {"isDefault", is_default},
              {"type", is_default ? "default" : "isolated"}}}}}};
}

class BindingBridgeTest : public ::testing::Test {
 protected:
  // The session id and the root frame id differ here, so code that confused the two would fail the
  // tests.
  void SetUp() override {
    client_ = peer_.MakeClient();
    bridge_ = std::make_unique<BindingBridge>(
        DevToolsSession(client_.get(), "PAGE"), "MAIN", "__bridge",
        [this](const BindingCall& call) {
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back(call);
        });
  }

  // Events are handled in order; a reply after them marks that all were.
  void Sync() {
    // Call() blocks until its reply arrives, so the reply has to come from a second thread. That
    // thread answers whichever command is next, so a test must take commands sent earlier off the
    // peer before calling Sync().
    std::thread answer([this] {
      std::optional<nlohmann::json> command = peer_.NextCommand();
      ASSERT_TRUE(command);
      peer_.Reply((*command)["id"], {});
    });
    client_->Call("", "Sync.point");
    answer.join();
  }

  std::vector<BindingCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // The bridge's handler records into these on the reader thread, so they
  // are declared first and outlive the bridge and the client.
  std::mutex mutex_;
  std::vector<BindingCall> calls_;
  FakeDevToolsPeer peer_;
  std::unique_ptr<DevToolsClient> client_;
  // Declared last and so destroyed first: its destructor unsubscribes through the client, which
  // must still exist.
  std::unique_ptr<BindingBridge> bridge_;
};

TEST_F(BindingBridgeTest, CallsAreTracedToTheirFrameAndWorld) {
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(1, "MAIN", true));
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(2, "MAIN", false));
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(3, "CHILD", true));
  // `known` and `from_root` are what the handler should see. The rows whose calls are dropped come
  // last, so that calls[i] matches cases[i] for the four that arrive; a new row that is delivered
  // belongs before them.
  struct Case {
    int context;
    std::string name;
    std::string session;
    bool known;
    bool from_root;
  } cases[] = {
      {1, "__bridge", "PAGE", true, true},
      {2, "__bridge", "PAGE", true, false},       // isolated world
      {3, "__bridge", "PAGE", true, false},       // same-process iframe
      {9, "__bridge", "PAGE", false, false},      // unknown context
      {1, "__other", "PAGE", true, false},        // another binding
      {1, "__bridge", "ELSEWHERE", true, false},  // another session
  };
  for (const Case& c : cases) {
    peer_.Event(c.session, "Runtime.bindingCalled",
                {{"name", c.name},
                 {"payload", "p" + std::to_string(c.context)},
                 {"executionContextId", c.context}});
  }
  Sync();
  std::vector<BindingCall> calls = Calls();
  // Only the first four reach the handler: other bindings and sessions are
  // not this bridge's.
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].session_id, "PAGE") << "case " << i;
    EXPECT_EQ(calls[i].context_id, cases[i].context) << "case " << i;
    EXPECT_EQ(calls[i].payload, "p" + std::to_string(cases[i].context));
    EXPECT_EQ(calls[i].context.has_value(), cases[i].known) << "case " << i;
    EXPECT_EQ(calls[i].from_root_frame, cases[i].from_root) << "case " << i;
  }
}

TEST_F(BindingBridgeTest, ContextsGoAwayWithTheirDocument) {
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(1, "MAIN", true));
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(2, "CHILD", true));
  Sync();
  ASSERT_TRUE(bridge_->contexts().DefaultContextOf("MAIN"));
  peer_.Event("PAGE", "Runtime.executionContextDestroyed",
              {{"executionContextId", 2}});
  Sync();
  EXPECT_FALSE(bridge_->contexts().Find(2));
  EXPECT_TRUE(bridge_->contexts().Find(1));
  peer_.Event("PAGE", "Runtime.executionContextsCleared", {});
  // A call racing with the navigation is not taken for the main frame's.
  peer_.Event(
      "PAGE", "Runtime.bindingCalled",
      {{"name", "__bridge"}, {"payload", "late"}, {"executionContextId", 1}});
  // The clear is handled before the call, so context 1 no longer resolves: the call is still
  // delivered, but without a context and so with from_root_frame false.
  Sync();
  EXPECT_TRUE(bridge_->contexts().All().empty());
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_FALSE(Calls()[0].from_root_frame);
}

TEST_F(BindingBridgeTest, EvaluatesInTheRootFramesMainWorld) {
  // No context has been announced yet, so the callback runs inside EvaluateInRootFrame itself and
  // the future is ready at once, with no reply from the peer.
  std::promise<EvaluationResult> no_context;
  bridge_->EvaluateInRootFrame(
      "1", [&](EvaluationResult result) { no_context.set_value(result); });
  EvaluationResult missing = no_context.get_future().get();
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "the frame has no script context now");

  // The isolated world comes first, so the check for contextId 5 below fails if the frame's first
  // context is taken instead of its default one.
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(2, "MAIN", false));
  peer_.Event("PAGE", "Runtime.executionContextCreated",
              Context(5, "MAIN", true));
  Sync();
  std::promise<EvaluationResult> done;
  bridge_->EvaluateInRootFrame(
      "velkorShell.dispatchEvent(new CustomEvent('x'))",
      [&](EvaluationResult result) { done.set_value(result); });
  // Evaluate does not wait for its reply, so this thread can take the command and answer it
  // itself, without the helper thread that Sync() needs.
  std::optional<nlohmann::json> command = peer_.NextCommand();
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["method"], "Runtime.evaluate");
  EXPECT_EQ((*command)["sessionId"], "PAGE");
  EXPECT_EQ((*command)["params"]["contextId"], 5);
  peer_.Reply((*command)["id"],
              {{"result", {{"type", "boolean"}, {"value", true}}}});
  EvaluationResult result = done.get_future().get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, true);
}

TEST(EvaluationReplyTest, ExceptionsAndFailuresAreErrors) {
  // Each row is a reply and its expected outcome: a number, undefined (success with a null value),
  // an exception whose description replaces the text, an exception with only a text, and a
  // protocol failure.
  struct Case {
    Reply reply;
    bool ok;
    nlohmann::json value;
    std::string error;
  } cases[] = {
      {{{{"result", {{"type", "number"}, {"value", 3}}}}, 0, ""}, true, 3, ""},
      {{{{"result", {{"type", "undefined"}}}}, 0, ""}, true, nullptr, ""},
      {{{{"result", {{"type", "object"}}},
         {"exceptionDetails",
          {{"text", "Uncaught"},
           {"exception",
            {{"description", "TypeError: x is not a function"}}}}}},
        0,
        ""},
       false,
       nullptr,
       "TypeError: x is not a function"},
      {{{{"exceptionDetails", {{"text", "Uncaught SyntaxError"}}}}, 0, ""},
       false,
       nullptr,
       "Uncaught SyntaxError"},
      {{nullptr, -32000, "Cannot find context with specified id"},
       false,
       nullptr,
       "Cannot find context with specified id"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EvaluationResult result = ParseEvaluationReply(cases[i].reply);
    EXPECT_EQ(result.ok, cases[i].ok) << "case " << i;
    EXPECT_EQ(result.value, cases[i].value) << "case " << i;
    EXPECT_EQ(result.error, cases[i].error) << "case " << i;
  }
}

TEST(BindingBridgeInstallTest, InstallCommandsEnablePagesBeforeTheScript) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  BindingBridge bridge(DevToolsSession(client.get(), "S"), "F", "__b",
                       [](const BindingCall&) {});
  // Only builds the list, so nothing is sent and the peer has nothing to answer. The checks by
  // index pin the order of the commands.
  std::vector<Command> commands = bridge.InstallCommands("/*script*/");
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].method, "Page.enable");
  EXPECT_EQ(commands[1].method, "Runtime.enable");
  EXPECT_EQ(commands[2].method, "Runtime.addBinding");
  EXPECT_EQ(commands[2].params["name"], "__b");
  EXPECT_EQ(commands[3].method, "Page.addScriptToEvaluateOnNewDocument");
  EXPECT_EQ(commands[3].params["source"], "/*script*/");
  EXPECT_EQ(commands[3].params["runImmediately"], true);
}

}  // namespace
}  // namespace tsq_platform::devtools
