/*
 * Follows a synchronous message from its id through sending, waiting and answering to its removal
 * from the client's pending list. The first tests drive a message alone; the others send it
 * through a recording client whose browser lives in an in-process engine. There the test's thread
 * plays the web app by handing answers straight to the client, while waits that need a live answer
 * run on threads of their own. Messages that are never answered get short time-outs, so their
 * waits end quickly.
 */
#include "shell/cef_objects/synchronous_ipc_message.h"

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";
// What the client reports for a position in the pending list that holds no message.
constexpr uint32_t kNoMessage = 0xFFFFFFFFu;
// The start of the log line for an answer that matches no pending message; the answer's message
// name follows it directly.
constexpr char kUnknownAnswer[] =
    "Unknown synchronous IPC response received. Message type=";

// Counts overlapping matches too, since each search restarts one character after the last hit:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The counter is shared by the whole process, so the first id here depends on the tests that ran
// before and is only known to be at least 1. The next id is exactly one higher because no other
// thread makes messages yet.
TEST(SynchronousIPCMessageTest, IdsRiseByOneAndNeverRepeatAcrossThreads) {
  SynchronousIPCMessage first(CefProcessMessage::Create("a"));
  SynchronousIPCMessage second(CefProcessMessage::Create("b"));
  EXPECT_GE(first.message_id, 1u);
  EXPECT_EQ(second.message_id, first.message_id + 1);
  EXPECT_EQ(first.timeout_ms, 10000);
  EXPECT_FALSE(first.response_received);
  EXPECT_FALSE(first.timed_out);

  // One list per thread, so the threads share nothing but the id counter. Both are joined before
  // the lists are read.
  std::vector<uint32_t> ids[2];
  auto make = [](std::vector<uint32_t>* out) {
    for (int i = 0; i < 200; ++i) {
      SynchronousIPCMessage message(CefProcessMessage::Create("c"));
      out->push_back(message.message_id);
    }
  };
  std::thread a(make, &ids[0]);
  std::thread b(make, &ids[1]);
  a.join();
  b.join();
  std::set<uint32_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  // Two threads with 200 messages each give 400 ids; a repeated id would make the set smaller.
  EXPECT_EQ(all.size(), 400u);
}

// The messages are never sent, so they have no client to leave and the answers are handed to them
// directly.
TEST(SynchronousIPCMessageTest, InvalidAnswerWakesWithoutAResponse) {
  SynchronousIPCMessage message(CefProcessMessage::Create("a"));
  CefRefPtr<CefProcessMessage> good = MakeMessage("answer", {"x"});
  message.OnResponseReceived(good);
  ASSERT_TRUE(message.response);
  EXPECT_EQ(message.response->GetArgumentList()->GetString(0).ToString(), "x");
  EXPECT_NE(message.response.get(), good.get()) << "a copy is kept";

  SynchronousIPCMessage other(CefProcessMessage::Create("b"));
  // The answer comes before the wait. The flag is already set when the wait begins, so it returns
  // at once instead of blocking for the default 10 seconds.
  other.OnResponseReceived(nullptr);
  other.WaitForResponse();
  EXPECT_TRUE(other.response_received);
  EXPECT_FALSE(other.timed_out);
  EXPECT_FALSE(other.response);
}

// Wake-ups that bring no answer (a spurious wake-up of the condition looks
// the same) leave the wait's deadline where it was.
TEST(SynchronousIPCMessageTest, WakeUpsWithoutAnAnswerKeepTheDeadline) {
  SynchronousIPCMessage message(CefProcessMessage::Create("a"));
  message.timeout_ms = 200;
  std::atomic<bool> wait_ended{false};
  // A plain bool is enough: the waker writes it and the test reads it only after the join.
  bool outlasted_the_wake_ups = false;
  // Wakes the waiter every few milliseconds, for ten seconds at most.
  std::thread waker([&] {
    // 2000 rounds of 5 ms make at least ten seconds, far more than the 200 ms time-out. If each
    // wake-up restarted the time-out, the wait could end only after the waker had given up.
    for (int i = 0; i < 2000 && !wait_ended; ++i) {
      {
        core::MutexLock lock(&message.mutex);
        message.condition.SignalAll();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // False when the loop stopped because the wait had ended, true when all rounds ran out first.
    outlasted_the_wake_ups = !wait_ended;
  });
  message.WaitForResponse();
  // Must come before the join, or the waker would go through all its rounds.
  wait_ended = true;
  waker.join();
  EXPECT_TRUE(message.timed_out);
  EXPECT_FALSE(message.response_received);
  EXPECT_FALSE(message.response);
  EXPECT_FALSE(outlasted_the_wake_ups)
      << "every wake-up started the time-out again";
}

class SynchronousMessagingTest : public ::testing::Test {
 protected:
  // The page's content is registered before any browser exists, so that loading the address finds
  // an answer.
  SynchronousMessagingTest() : parts_(kDevMode) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
  }

  // Kept out of the constructor so that a test can also use the client without a browser. A failed
  // assertion leaves only this helper, not the calling test.
  void OpenPage() {
    page_ = engine_.page(engine_.CreateBrowser(parts_.client.get(), kAppUrl));
    ASSERT_TRUE(page_.valid());
  }

  // Plays the render side: calls the client's message handler on the calling thread and returns
  // its result. Needs an open page, whose browser and main frame it passes on.
  bool Answer(const std::string& name,
              const std::vector<nlohmann::ordered_json>& args) {
    CefRefPtr<CefBrowser> browser = page_.browser();
    return client()->OnProcessMessageReceived(browser, browser->GetMainFrame(),
                                              PID_RENDERER,
                                              MakeMessage(name, args));
  }

  // The id the shell appended to the |index|th request it sent.
  uint32_t SentId(size_t index, size_t id_argument) {
    // Lets the engine finish its pending work first, so that what was just sent is among the
    // messages read below.
    EXPECT_TRUE(engine_.RunUntilIdle());
    std::vector<tsq_platform::cef_engine::RecordedMessage> sent;
    for (auto& m : page_.messages(PID_RENDERER)) {
      // Leaves out a message that is not one of the test's requests, so that |index| counts
      // requests alone.
      if (m.name != messages::kOpenTemplate)
        sent.push_back(m);
    }
    if (index >= sent.size()) {
      ADD_FAILURE() << "request " << index << " was not sent";
      // Recording the failure does not leave the function, so this return prevents an access past
      // the end. No message made in these tests has id 0.
      return 0;
    }
    // The id travels as a signed integer argument and is turned back into the unsigned type for
    // the comparison.
    return static_cast<uint32_t>(
        sent[index].message->GetArgumentList()->GetInt(id_argument));
  }

  test::RecordingClient* client() { return parts_.client.get(); }

  // Declared first, so it is set up before the engine and the client and outlives both.
  core::test::LogCapture log_;
  InProcessEngine engine_;
  ClientParts parts_;
  TestPage page_;
};

TEST_F(SynchronousMessagingTest, AnsweredMessageWakesItsWaiter) {
  OpenPage();
  CefRefPtr<CefProcessMessage> request =
      CefProcessMessage::Create(messages::kInitiateControlLookup);
  // Arguments 0 and 1 are taken, so the id is expected at position 2.
  request->GetArgumentList()->SetString(0, "control");
  request->GetArgumentList()->SetInt(1, 7);
  SynchronousIPCMessage message(request);
  client()->SendSynchronousIPCMessage(&message);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), message.message_id);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(1), kNoMessage);
  // The id goes after the arguments already there.
  EXPECT_EQ(SentId(0, 2), message.message_id);

  // The wait blocks its thread, so it cannot run on the test's thread, which has to deliver the
  // answer. It does not matter which comes first: an early answer is remembered in the message's
  // flag.
  std::thread waiter([&] { message.WaitForResponse(); });
  // The id is the last of six arguments, at position 5. The numbers before it are filler, and one
  // is read back below to show that the arguments were kept.
  EXPECT_TRUE(
      Answer(messages::kControlLookupCompleted,
             {"control", 1, 2, 3, 4, static_cast<int>(message.message_id)}));
  waiter.join();
  EXPECT_TRUE(message.response_received);
  EXPECT_FALSE(message.timed_out);
  ASSERT_TRUE(message.response);
  EXPECT_EQ(message.response->GetArgumentList()->GetInt(3), 3);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), kNoMessage)
      << "the wait took the message out of the list";
  EXPECT_EQ(log_.Text().find(kUnknownAnswer), std::string::npos);
}

TEST_F(SynchronousMessagingTest, AnswerReachesTheMessageWithItsId) {
  OpenPage();
  SynchronousIPCMessage first(
      CefProcessMessage::Create(messages::kPreAutomationScriptExecute));
  SynchronousIPCMessage second(
      CefProcessMessage::Create(messages::kPostAutomationScriptExecute));
  // This message gets no answer, so its wait runs to the end; 50 ms keeps that short.
  first.timeout_ms = 50;
  client()->SendSynchronousIPCMessage(&first);
  client()->SendSynchronousIPCMessage(&second);
  // The second request has no arguments of its own, so its id is at position 0.
  EXPECT_EQ(SentId(1, 0), second.message_id);
  // Answers the message that was sent last, so a match by order instead of by id would wake the
  // wrong one.
  EXPECT_TRUE(Answer(messages::kPostAutomationScriptExecuteCompleted,
                     {static_cast<int>(second.message_id)}));
  second.WaitForResponse();
  // The 50 ms are counted from this call, not from the sending.
  first.WaitForResponse();
  EXPECT_TRUE(second.response_received);
  EXPECT_FALSE(first.response_received);
  EXPECT_TRUE(first.timed_out);
  EXPECT_FALSE(first.response);
  EXPECT_EQ(log_.Text().find(kUnknownAnswer), std::string::npos);
}

TEST_F(SynchronousMessagingTest, LateOrUnknownAnswerIsLoggedOnce) {
  OpenPage();
  SynchronousIPCMessage message(
      CefProcessMessage::Create(messages::kAutomationIdFromPoint));
  message.timeout_ms = 20;
  client()->SendSynchronousIPCMessage(&message);
  // Nobody answers, so the wait ends after 20 ms and takes the message off the pending list before
  // the answer below arrives.
  message.WaitForResponse();
  EXPECT_TRUE(message.timed_out);
  EXPECT_FALSE(message.response_received);

  EXPECT_TRUE(Answer(messages::kAutomationIdLookupCompleted,
                     {"id", 0, 0, 0, 0, static_cast<int>(message.message_id)}));
  EXPECT_FALSE(message.response_received) << "the message had left the list";
  EXPECT_EQ(Count(log_.Text(), std::string(kUnknownAnswer) +
                                   messages::kAutomationIdLookupCompleted),
            1u);
}

// No page is opened, so the client has no browser to send to. The message is still listed as
// pending, and the wait's own time-out is what takes it off again.
TEST_F(SynchronousMessagingTest, WithoutBrowserNothingIsSentAndTheWaitEnds) {
  SynchronousIPCMessage message(
      CefProcessMessage::Create(messages::kPreAutomationScriptExecute));
  message.timeout_ms = 20;
  client()->SendSynchronousIPCMessage(&message);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), message.message_id);
  message.WaitForResponse();
  EXPECT_TRUE(message.timed_out);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), kNoMessage);

  // Null messages and messages without a request change nothing.
  client()->SendSynchronousIPCMessage(nullptr);
  // A message can be built around a null request and still takes an id; it is the sending that
  // ignores it.
  SynchronousIPCMessage empty(nullptr);
  client()->SendSynchronousIPCMessage(&empty);
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), kNoMessage);
  // Clearing null or a message that was never listed is harmless, and this pair of calls exercises
  // both.
  client()->ClearPendingSynchronousIPCMessage(nullptr);
  client()->ClearPendingSynchronousIPCMessage(&empty);
}

TEST_F(SynchronousMessagingTest, DestroyedMessageLeavesThePendingList) {
  OpenPage();
  {
    // The inner scope ends without a wait, so the destructor alone has to take the message off the
    // list.
    SynchronousIPCMessage dropped(
        CefProcessMessage::Create(messages::kPreAutomationScriptExecute));
    client()->SendSynchronousIPCMessage(&dropped);
    EXPECT_NE(client()->GetPendingSyncIPCMessageId(0), kNoMessage);
  }
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), kNoMessage);
}

TEST_F(SynchronousMessagingTest, TwoThreadsWaitAtOnce) {
  OpenPage();
  struct Waiter {
    // Held by pointer because a message can be neither copied nor default-constructed. It stays
    // alive until after its thread is joined.
    std::unique_ptr<SynchronousIPCMessage> message;
    std::thread thread;
  } waiters[2];
  for (Waiter& w : waiters) {
    w.message = std::make_unique<SynchronousIPCMessage>(
        CefProcessMessage::Create(messages::kPreAutomationScriptExecute));
    SynchronousIPCMessage* message = w.message.get();
    // Sending and waiting share a thread, because the message's link to its client is set and
    // cleared without a lock on the sending thread.
    w.thread = std::thread([this, message] {
      client()->SendSynchronousIPCMessage(message);
      message->WaitForResponse();
    });
  }
  // Position 1 is filled only when both messages are pending. Answering earlier could miss one
  // that is not yet listed.
  ASSERT_TRUE(engine_.RunUntil([this] {
    return client()->GetPendingSyncIPCMessageId(1) != kNoMessage;
  }));
  // Answer in the opposite order of the list.
  const uint32_t ids[] = {client()->GetPendingSyncIPCMessageId(1),
                          client()->GetPendingSyncIPCMessageId(0)};
  // Both ids were read before the first answer, since an answered message leaves the list as its
  // waiter wakes and the positions would shift.
  for (uint32_t id : ids) {
    EXPECT_TRUE(Answer(messages::kPreAutomationScriptExecuteCompleted,
                       {static_cast<int>(id)}));
  }
  for (Waiter& w : waiters) {
    // After the join the waiter no longer touches the message, so its flags can be read without
    // the lock.
    w.thread.join();
    EXPECT_TRUE(w.message->response_received);
    EXPECT_FALSE(w.message->timed_out);
  }
  EXPECT_EQ(client()->GetPendingSyncIPCMessageId(0), kNoMessage);
  EXPECT_EQ(log_.Text().find(kUnknownAnswer), std::string::npos);
}

}  // namespace
}  // namespace tsq_shell::cef_objects
