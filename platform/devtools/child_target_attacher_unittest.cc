/*
 * Drives the attacher and SendBatch against a fake peer that plays the browser. The test thread
 * injects attach and detach events and reads back the commands they cause, so the order of the
 * commands is what is checked. Callbacks arrive on the client's reader thread, which is why shared
 * results sit behind a mutex, a promise or an atomic. Where a test must show that something did
 * not happen, it makes a blocking call first and looks at the results after the reply.
 */
#include "platform/devtools/child_target_attacher.h"

#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/json_fields.h"
#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::ElementsAre;

// Builds the parameters of an attach event. The type decides whether the attacher treats the child
// as one that can hold further frames.
nlohmann::json Attached(const std::string& session,
                        const std::string& target,
                        const std::string& type) {
  return {{"sessionId", session},
          {"targetInfo",
           {{"targetId", target},
            {"type", type},
            {"url", "https://other.example/"},
            {"attached", true}}},
          {"waitingForDebugger", true}};
}

// Joins addressee and method into one string, such as "FRAME1 Fetch.enable", so one comparison
// checks both.
std::string Describe(const nlohmann::json& command) {
  return StringField(command, "sessionId") + " " +
         StringField(command, "method");
}

class ChildTargetAttacherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = peer_.MakeClient();
    // Each command is answered with an empty success. Without replies a batch would not complete,
    // and the command that lets a child run would not be sent.
    peer_.SetAutoReply(
        [](const nlohmann::json&) { return nlohmann::json::object(); });
  }

  std::string NextCommand() {
    std::optional<nlohmann::json> command = peer_.NextCommand();
    return command ? Describe(*command) : "(none)";
  }

  // Declared before the client, so it is destroyed after it.
  FakeDevToolsPeer peer_;
  std::unique_ptr<DevToolsClient> client_;
};

TEST_F(ChildTargetAttacherTest, SetsEachChildUpBeforeLettingItRun) {
  // Guards both lists, which the callbacks fill on the reader thread and the test reads at the
  // end.
  std::mutex mutex;
  std::vector<std::string> set_up;
  std::vector<std::string> gone;
  ChildTargetAttacher attacher(
      DevToolsSession(client_.get(), "PAGE"),
      [&](const ChildTargetAttacher::Child& child,
          std::function<void()> resume) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          set_up.push_back(child.session.id() + "<" + child.parent_session_id +
                           " " + child.info.type);
        }
        // The child's own set-up goes first, then it may run.
        SendBatch(child.session, {{"Fetch.enable"}},
                  [resume](bool, const std::string&) { resume(); });
      },
      [&](const ChildTargetAttacher::Child& child) {
        std::lock_guard<std::mutex> lock(mutex);
        gone.push_back(child.session.id());
      });
  std::promise<bool> started;
  attacher.Start([&](bool ok, const std::string&) { started.set_value(ok); });
  EXPECT_TRUE(started.get_future().get());
  std::optional<nlohmann::json> auto_attach = peer_.NextCommand();
  ASSERT_TRUE(auto_attach);
  EXPECT_EQ(Describe(*auto_attach), "PAGE Target.setAutoAttach");
  EXPECT_EQ((*auto_attach)["params"],
            nlohmann::json({{"autoAttach", true},
                            {"waitForDebuggerOnStart", true},
                            {"flatten", true}}));

  peer_.Event("PAGE", "Target.attachedToTarget",
              Attached("FRAME1", "T1", "iframe"));
  // The owner's command comes first because auto-attach is sent by resume, which here runs on the
  // reply to Fetch.enable. The last command in turn waits for the reply to auto-attach.
  EXPECT_EQ(NextCommand(), "FRAME1 Fetch.enable");
  EXPECT_EQ(NextCommand(), "FRAME1 Target.setAutoAttach");
  EXPECT_EQ(NextCommand(), "FRAME1 Runtime.runIfWaitingForDebugger");

  // A frame inside that frame attaches to the child's session.
  peer_.Event("FRAME1", "Target.attachedToTarget",
              Attached("FRAME2", "T2", "iframe"));
  EXPECT_EQ(NextCommand(), "FRAME2 Fetch.enable");
  EXPECT_EQ(NextCommand(), "FRAME2 Target.setAutoAttach");
  EXPECT_EQ(NextCommand(), "FRAME2 Runtime.runIfWaitingForDebugger");

  // Workers are resumed too but hold no frames.
  peer_.Event("PAGE", "Target.attachedToTarget",
              Attached("WORKER", "T3", "worker"));
  // A worker has no auto-attach step: its batch is empty and completes at once, so the run command
  // follows directly.
  EXPECT_EQ(NextCommand(), "WORKER Fetch.enable");
  EXPECT_EQ(NextCommand(), "WORKER Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(attacher.children().size(), 3u);

  // The detach arrives on the parent's session, FRAME1, and names the child in its parameters.
  peer_.Event("FRAME1", "Target.detachedFromTarget",
              {{"sessionId", "FRAME2"}, {"targetId", "T2"}});
  peer_.Event("PAGE", "Target.detachedFromTarget",
              {{"sessionId", "UNKNOWN"}, {"targetId", "T9"}});
  // A reply marks that the events before it were handled.
  client_->Call("", "Sync.point");
  // Three children less FRAME2 leaves two; the unknown session changed nothing and, as the list
  // below shows, was not reported.
  EXPECT_EQ(attacher.children().size(), 2u);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_THAT(set_up, ElementsAre("FRAME1<PAGE iframe", "FRAME2<FRAME1 iframe",
                                  "WORKER<PAGE worker"));
  EXPECT_THAT(gone, ElementsAre("FRAME2"));
}

TEST_F(ChildTargetAttacherTest, ChildrenRunEvenWithoutSetUp) {
  // Start() is not called: the constructor has already subscribed to the root session, and the
  // peer sends the event unasked.
  ChildTargetAttacher attacher(DevToolsSession(client_.get(), "PAGE"), {}, {});
  peer_.Event("PAGE", "Target.attachedToTarget",
              Attached("FRAME1", "T1", "iframe"));
  EXPECT_EQ(NextCommand(), "FRAME1 Target.setAutoAttach");
  EXPECT_EQ(NextCommand(), "FRAME1 Runtime.runIfWaitingForDebugger");
}

TEST_F(ChildTargetAttacherTest, NoEventsAfterDestruction) {
  std::atomic<int> setups{0};
  {
    ChildTargetAttacher attacher(
        DevToolsSession(client_.get(), "PAGE"),
        [&](const ChildTargetAttacher::Child&, std::function<void()> resume) {
          ++setups;
          resume();
        },
        {});
  }
  peer_.Event("PAGE", "Target.attachedToTarget",
              Attached("FRAME1", "T1", "iframe"));
  // A handler still subscribed would have raised the counter by the time this reply is read.
  client_->Call("", "Sync.point");
  EXPECT_EQ(setups.load(), 0);
}

TEST(CommandBatchTest, CompletesOnceAfterTheLastReplyWithTheFirstFailure) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  std::promise<std::pair<bool, std::string>> done;
  std::atomic<int> completions{0};
  SendBatch(DevToolsSession(client.get(), "S"),
            {{"A.one"}, {"B.two"}, {"C.three"}},
            [&](bool ok, const std::string& error) {
              ++completions;
              done.set_value({ok, error});
            });
  std::vector<nlohmann::json> commands;
  for (int i = 0; i < 3; ++i) {
    std::optional<nlohmann::json> command = peer.NextCommand();
    ASSERT_TRUE(command);
    commands.push_back(*command);
  }
  // Replies out of order; the third fails first, then the second.
  peer.ReplyError(commands[2]["id"], -32000, "third broke");
  // Index 1 now replaces index 2 as the recorded failure, although it failed later in time. The
  // success of index 0 then brings the count of open replies to zero.
  peer.ReplyError(commands[1]["id"], -32000, "second broke");
  peer.Reply(commands[0]["id"], {});
  auto [ok, error] = done.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "B.two failed: second broke");
  EXPECT_EQ(completions.load(), 1);

  // A plain bool is enough, since an empty batch completes on this thread before SendBatch
  // returns.
  bool empty_done = false;
  SendBatch(DevToolsSession(client.get(), "S"), {},
            [&](bool ok, const std::string&) { empty_done = ok; });
  EXPECT_TRUE(empty_done);
}

}  // namespace
}  // namespace tsq_platform::devtools
