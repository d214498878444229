/*
 * Tests DevToolsClient against a fake peer that plays the browser: the peer takes the commands the
 * client writes and sends back replies, events or raw NUL-terminated text. Call() blocks its
 * thread, so a test that must answer one does so from a second thread. Handlers run on the
 * client's reader thread, and results come back to the test through promises, atomics or a locked
 * vector. Messages are handled in the order sent, so a later round trip or event shows that the
 * earlier ones have been dealt with. The last test checks that a DevToolsSession adds its session
 * id to commands and filters events by it.
 */
#include "platform/devtools/devtools_client.h"

#include <signal.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/devtools_session.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/test/fake_devtools_peer.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {
namespace {

using std::string_literals::operator""s;
using ::testing::ElementsAre;

class DevToolsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { client_ = peer_.MakeClient(); }

  // Fails the test without ending it when no command arrives. The empty object then stands in, so
  // callers can index the result without touching an empty optional.
  nlohmann::json NextCommand() {
    std::optional<nlohmann::json> command = peer_.NextCommand();
    EXPECT_TRUE(command.has_value());
    return command.value_or(nlohmann::json::object());
  }

  // Declared before `client_` and therefore destroyed after it: the client's destructor joins the
  // reader thread while the peer still exists.
  FakeDevToolsPeer peer_;
  std::unique_ptr<DevToolsClient> client_;
};

// The browser session is addressed by leaving "sessionId" out, not by sending an empty one. Ids
// are only required to differ; their values are not fixed here.
TEST_F(DevToolsClientTest, CommandsCarryIdMethodParamsAndSession) {
  client_->Send("", "Browser.getVersion", nlohmann::json::object());
  client_->Send("S1", "Page.navigate", {{"url", "https://app.example/"}});
  nlohmann::json first = NextCommand();
  nlohmann::json second = NextCommand();
  EXPECT_EQ(first["method"], "Browser.getVersion");
  EXPECT_FALSE(first.contains("sessionId"));
  EXPECT_EQ(first["params"], nlohmann::json::object());
  EXPECT_EQ(second["method"], "Page.navigate");
  EXPECT_EQ(second["sessionId"], "S1");
  EXPECT_EQ(second["params"]["url"], "https://app.example/");
  EXPECT_NE(first["id"], second["id"]);
}

TEST_F(DevToolsClientTest, RepliesAreMatchedToTheirCommandsInAnyOrder) {
  std::vector<std::future<Reply>> calls;
  // The three calls run on their own threads, so their commands can reach the peer in any order.
  // The number in "n" tells them apart, not their position. std::launch::async is needed because a
  // deferred call would send nothing until get().
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return client_->Call("", "Test.echo", {{"n", i}});
    }));
  }
  // All three commands are read before any is answered, so three calls are pending at once and the
  // client has to pick the right one by id.
  std::vector<nlohmann::json> commands;
  for (int i = 0; i < 3; ++i)
    commands.push_back(NextCommand());
  // Answer last to first, each with the number its command carried.
  for (auto it = commands.rbegin(); it != commands.rend(); ++it)
    peer_.Reply((*it)["id"], {{"n", (*it)["params"]["n"]}});
  // Call i sent n = i and the peer echoes the n found beside each id, so a reply given to the
  // wrong call shows up as a different number.
  for (int i = 0; i < 3; ++i) {
    Reply reply = calls[i].get();
    ASSERT_TRUE(reply.ok()) << reply.error_message;
    EXPECT_EQ(reply.result["n"], i);
  }
}

TEST_F(DevToolsClientTest, ProtocolErrorsKeepTheBrowsersCodeAndMessage) {
  std::promise<Reply> done;
  client_->Send("", "Fetch.getRequestPostData", nlohmann::json::object(),
                [&](Reply reply) { done.set_value(std::move(reply)); });
  // The code is negative, so it stays distinct from the client's own positive kError values and
  // has to come through unchanged.
  peer_.ReplyError(NextCommand()["id"], -32601,
                   "'Fetch.getRequestPostData' wasn't found");
  Reply reply = done.get_future().get();
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.error_code, -32601);
  EXPECT_EQ(reply.error_message, "'Fetch.getRequestPostData' wasn't found");
}

TEST_F(DevToolsClientTest, CallTimesOutAndALateReplyIsDropped) {
  // Nothing answers within the 50 ms, so the time-out is certain. The command was still written,
  // which lets the peer read it afterwards and reply to its id too late.
  Reply reply = client_->Call("", "Slow.method", nlohmann::json::object(),
                              std::chrono::milliseconds(50));
  EXPECT_EQ(reply.error_code, kErrorTimedOut);
  // The late reply must not reach anybody, and the client keeps working.
  peer_.Reply(NextCommand()["id"], {{"late", true}});
  // The late reply is already on its way when this thread sends the fresh one, so the reader meets
  // the late one first. Were it handed to the waiting call, the result would be {"late":true}.
  std::thread answer([this] {
    nlohmann::json command = NextCommand();
    peer_.Reply(command["id"], {{"fresh", true}});
  });
  Reply next = client_->Call("", "Fast.method");
  answer.join();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.result, nlohmann::json({{"fresh", true}}));
}

TEST_F(DevToolsClientTest, ClosedPipeFailsPendingCommandsAndNotifiesOnce) {
  std::promise<std::string> disconnected;
  std::atomic<int> disconnects{0};
  client_->SetDisconnectHandler([&](const std::string& reason) {
    // Only the first notification sets the promise, since setting it twice would throw. Further
    // ones are still counted and would fail the final check.
    if (disconnects++ == 0)
      disconnected.set_value(reason);
  });
  std::promise<Reply> pending;
  client_->Send("", "Never.answered", nlohmann::json::object(),
                [&](Reply reply) { pending.set_value(std::move(reply)); });
  // The 30 seconds are far longer than the test needs, so the call ends through the disconnection.
  // A time-out would give kErrorTimedOut instead.
  auto blocked = std::async(std::launch::async, [this] {
    return client_->Call("", "Also.never", nlohmann::json::object(),
                         std::chrono::seconds(30));
  });
  // Reading both commands makes sure that both are pending before the pipe closes. Otherwise the
  // call on the other thread might start after the disconnection and fail on the path that is
  // tested further down.
  NextCommand();
  NextCommand();
  peer_.CloseOutput();

  EXPECT_EQ(pending.get_future().get().error_code, kErrorDisconnected);
  EXPECT_EQ(blocked.get().error_code, kErrorDisconnected);
  EXPECT_EQ(disconnected.get_future().get(), "the browser closed its pipe");
  EXPECT_FALSE(client_->IsConnected());

  // Later commands fail at once, on the calling thread.
  bool called = false;
  // The callback runs inside Send() on this thread, so a plain bool is enough and can be checked
  // right after the call.
  client_->Send("", "After.close", nlohmann::json::object(), [&](Reply reply) {
    called = true;
    EXPECT_EQ(reply.error_code, kErrorDisconnected);
  });
  EXPECT_TRUE(called);
  // Close() joins the reader thread, so no notification can arrive after it and the count read
  // next is final.
  client_->Close();
  EXPECT_EQ(disconnects.load(), 1);
}

// Writing to a browser that has gone must fail the command, not kill the
// shell with SIGPIPE.
TEST_F(DevToolsClientTest, WritingToAGonePeerDoesNotRaiseSigpipe) {
  // The default action for SIGPIPE ends the process. It is set explicitly because an ignored
  // signal, inherited or set elsewhere in the test program, would let this test pass without
  // proving anything. The action is process-wide, so the old one is put back before the check.
  struct sigaction old_action;
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, &old_action);
  peer_.CloseInput();
  Reply reply = client_->Call("", "Into.the.void");
  sigaction(SIGPIPE, &old_action, nullptr);
  EXPECT_EQ(reply.error_code, kErrorDisconnected);
}

TEST_F(DevToolsClientTest, EventsReachSubscribersOfTheirSessionAndMethod) {
  std::mutex mutex;
  std::vector<std::string> seen;
  auto record = [&](std::string tag) {
    // `tag` is captured by copy because it is a parameter of `record` and is gone once the handler
    // has been returned. `mutex` and `seen` belong to the test body and are shared by the four
    // handlers.
    return [&, tag](const Event& event) {
      std::lock_guard<std::mutex> lock(mutex);
      // value() throws when "n" has another type than the default, so the events below carry it as
      // a string, "1" and not 1.
      seen.push_back(tag + ":" + std::string(event.session_id) + ":" +
                     std::string(event.method) + ":" +
                     event.params.value("n", std::string()));
    };
  };
  client_->Subscribe("", "Target.targetCreated", record("browser"));
  client_->Subscribe("S1", "Page.loadEventFired", record("load"));
  client_->Subscribe("S1", kAllMethods, record("all"));
  client_->Subscribe("S2", "Page.loadEventFired", record("other"));

  // Event 1 goes to "browser". Event 2 matches both "load" and "all", and event 3 only "all",
  // which takes any method of S1. Event 4 belongs to S3, where nobody subscribed, and "other"
  // listens on S2, which gets no event, so four entries are expected.
  peer_.Event("", "Target.targetCreated", {{"n", "1"}});
  peer_.Event("S1", "Page.loadEventFired", {{"n", "2"}});
  peer_.Event("S1", "Runtime.consoleAPICalled", {{"n", "3"}});
  peer_.Event("S3", "Page.loadEventFired", {{"n", "4"}});
  // Events reach handlers in order, so a reply after them marks the end.
  std::thread answer([this] { peer_.Reply(NextCommand()["id"], {}); });
  client_->Call("", "Sync.point");
  answer.join();

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_THAT(seen, ElementsAre("browser::Target.targetCreated:1",
                                "load:S1:Page.loadEventFired:2",
                                "all:S1:Page.loadEventFired:2",
                                "all:S1:Runtime.consoleAPICalled:3"));
}

TEST_F(DevToolsClientTest, AFramesImageIsHandedOverBesideTheResult) {
  struct Case {
    const char* name;
    // The reply after `{"id":N,`.
    const char* tail;
    // Unset when the reply must come without an image; comparing optionals also tells an unset
    // image from an empty one.
    std::optional<std::string> image;
    nlohmann::json result;
  };
  const Case cases[] = {
      {"image",
       R"("result":{"hasDamage":true,"screenshotData":"iVBO"}})",
       "iVBO",
       {{"hasDamage", true}}},
      {"escaped name",
       R"("result":{"screenshot\u0044ata":"QQ==","x":1}})",
       "QQ==",
       {{"x", 1}}},
      {"no image",
       R"("result":{"hasDamage":false}})",
       std::nullopt,
       {{"hasDamage", false}}},
      {"not a string",
       R"("result":{"screenshotData":5}})",
       std::nullopt,
       {{"screenshotData", 5}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << i << ": " << c.name);
    std::promise<Reply> done;
    client_->Send("S1", "HeadlessExperimental.beginFrame",
                  nlohmann::json::object(),
                  [&](Reply reply) { done.set_value(std::move(reply)); });
    // The text is written raw so that the escapes in `tail` reach the client exactly as spelled.
    // The NUL ends the message.
    peer_.WriteRaw("{\"id\":" + NextCommand()["id"].dump() + "," + c.tail +
                   '\0');
    Reply reply = done.get_future().get();
    ASSERT_TRUE(reply.ok()) << reply.error_message;
    EXPECT_EQ(reply.screenshot_data, c.image);
    EXPECT_EQ(reply.result, c.result);
  }
}

// A large paused request's body reaches the subscriber as its entries came,
// its lossy text form left empty; any other message arrives as it was sent.
TEST_F(DevToolsClientTest, ALargePausedRequestArrivesWithoutItsBodysText) {
  // 1,048,576 characters, none of which needs a JSON escape. The last case has a body of a few
  // bytes and must keep its text.
  const std::string large(1 << 20, 'A');
  struct Case {
    const char* name;
    std::string method;
    // The members of params.request after "url".
    std::string request;
    bool text_dropped;
  };
  // The first case puts an escaped quote inside "postData", so the end of that string cannot be
  // found by looking for the next quote. Its "headers" object has members named "bytes" and
  // "postData" too, which must survive because only the request's own text is dropped. The third
  // case is just as large but is another event, so it stays whole.
  const Case cases[] = {
      {"entries and text", "Fetch.requestPaused",
       R"("hasPostData":true,"postData":"\u0000\u0000\"x",)"
       R"("postDataEntries":[{"bytes":")" +
           large +
           R"("},{"bytes":""},{"bytes":"QU\/B"}],)"
           R"("headers":{"bytes":"header","postData":"header"})",
       true},
      {"only the text", "Fetch.requestPaused",
       R"("hasPostData":true,"postData":")" + large + R"(")", true},
      {"another event", "Network.requestWillBeSent",
       R"("hasPostData":true,"postData":")" + large + R"(")", false},
      {"a small one", "Fetch.requestPaused",
       R"("hasPostData":true,"postData":"\u0000",)"
       R"("postDataEntries":[{"bytes":"AA=="}])",
       false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << i << ": " << c.name);
    const std::string text = R"({"method":")" + c.method +
                             R"(","params":{"requestId":"R1","request":{)"
                             R"("url":"https://velkor-shell/x",)" +
                             c.request +
                             R"(},"frameId":"F"},"sessionId":"S1"})";
    // The expectation is parsed from the same text that is sent, then changed only in
    // request.postData, so any other difference in the delivered event fails the test.
    nlohmann::json expected = ParseJson(text)["params"];
    ASSERT_TRUE(expected.is_object());
    if (c.text_dropped)
      expected["request"]["postData"] = "";
    std::promise<nlohmann::json> got;
    const SubscriptionId id = client_->Subscribe(
        "S1", c.method,
        [&](const Event& event) { got.set_value(event.params); });
    peer_.WriteRaw(text + '\0');
    EXPECT_EQ(got.get_future().get(), expected);
    // The handler refers to `got`, which ends with this iteration. Unsubscribing waits for a
    // running handler and keeps the next case's event from reaching a promise that no longer
    // exists.
    client_->Unsubscribe(id);
  }
  EXPECT_EQ(client_->malformed_message_count(), 0u);
}

TEST_F(DevToolsClientTest, MalformedMessagesAreCountedAndSkipped) {
  std::promise<void> got_event;
  client_->Subscribe("", "Good.event",
                     [&](const Event&) { got_event.set_value(); });
  // The s suffix keeps the NUL inside the string; a plain literal would be cut at it and the
  // message would never end. Four messages count as malformed: text that is not JSON, an array, an
  // id that is not a number, and an object with neither id nor method. The fifth has an array as
  // its params and is still delivered.
  peer_.WriteRaw("not json\0"s);
  peer_.WriteRaw("[1,2,3]\0"s);
  peer_.WriteRaw("{\"id\":\"seven\"}\0"s);
  peer_.WriteRaw("{\"params\":{}}\0"s);
  peer_.WriteRaw("{\"method\":\"Good.event\",\"params\":[]}\0"s);
  // The good event was sent last, so once its handler has run the four messages before it have
  // been counted.
  got_event.get_future().get();
  EXPECT_EQ(client_->malformed_message_count(), 4u);
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(DevToolsClientTest, CallFromTheReaderThreadFailsInsteadOfDeadlocking) {
  std::promise<Reply> inner;
  client_->Subscribe("", "Ping", [&](const Event&) {
    // Waiting here would block the very thread that has to read the reply. The peer never answers
    // this command, so the error has to come from the client itself.
    inner.set_value(client_->Call("", "Nested.call"));
  });
  peer_.Event("", "Ping", {});
  EXPECT_EQ(inner.get_future().get().error_code, kErrorOnReaderThread);
}

TEST_F(DevToolsClientTest, UnsubscribeWaitsForARunningHandler) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  SubscriptionId id = client_->Subscribe("", "Slow.event", [&](const Event&) {
    // Only the first call blocks and uses the promises. A second delivery would merely raise the
    // count, which the end of the test checks.
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
      finished = true;
    }
  });
  SubscriptionId idle =
      client_->Subscribe("", "Other.event", [](const Event&) {});
  peer_.Event("", "Slow.event", {});
  entered.get_future().get();
  // A handler that is not running is dropped without waiting for another.
  client_->Unsubscribe(idle);
  EXPECT_EQ(client_->unsubscribe_waiters_for_testing(), 0);
  // Runs on another thread because Unsubscribe blocks until the handler returns, and the handler
  // waits for this thread to release it. The value returned is `finished` as seen right after
  // Unsubscribe.
  auto unsubscribed = std::async(std::launch::async, [&] {
    client_->Unsubscribe(id);
    return finished.load();
  });
  // Unsubscribe is seen blocked on the running handler before the handler
  // may return; it returns only after the handler has finished.
  EXPECT_TRUE(tsq_testing::WaitUntil(
      [&] { return client_->unsubscribe_waiters_for_testing() == 1; }));
  // A wait of zero only polls: a time-out here means that Unsubscribe has not returned yet.
  EXPECT_EQ(unsubscribed.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(unsubscribed.get());
  EXPECT_EQ(client_->unsubscribe_waiters_for_testing(), 0);
  // If the subscription were still there, this event would raise `calls` to 2 before the reply to
  // Sync.point is handled.
  peer_.Event("", "Slow.event", {});
  std::thread answer([this] { peer_.Reply(NextCommand()["id"], {}); });
  client_->Call("", "Sync.point");
  answer.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(DevToolsClientTest, AHandlerMayUnsubscribeItself) {
  std::atomic<int> calls{0};
  // Read by the handler on the reader thread.
  std::atomic<SubscriptionId> id{0};
  std::promise<void> done;
  id = client_->Subscribe("", "Once", [&](const Event&) {
    ++calls;
    // On the reader thread Unsubscribe must not wait for the running handler, since that would be
    // waiting for itself. `id` is already set, because the event is sent only after Subscribe has
    // returned.
    client_->Unsubscribe(id.load());
    done.set_value();
  });
  // Both events are sent whether or not the first has been handled, so the second may already be
  // queued when the handler unsubscribes. It must still not be delivered.
  peer_.Event("", "Once", {});
  peer_.Event("", "Once", {});
  done.get_future().get();
  std::thread answer([this] { peer_.Reply(NextCommand()["id"], {}); });
  client_->Call("", "Sync.point");
  answer.join();
  EXPECT_EQ(calls.load(), 1);
}

// A message past the limit is skipped and the connection goes on: a page
// can make one (a large upload's paused request), and the browser ends with
// its pipe. What it was is read from its ends: a paused request fails, a
// command whose reply it was fails, anything else is dropped.
TEST(DevToolsClientLimitsTest, MessagesPastTheLimitAreSkippedAndAnswered) {
  // With 5000 characters of filler against a limit of 1000, any message holding it is too long,
  // while the short events and replies in between fit.
  const std::string filler(5000, 'x');
  FakeDevToolsPeer peer;
  DevToolsClient::Options options;
  options.max_message_size = 1000;
  auto client = peer.MakeClient(options);
  std::atomic<bool> disconnected{false};
  client->SetDisconnectHandler(
      [&](const std::string&) { disconnected = true; });
  std::promise<std::string> seen;
  client->Subscribe("", "Next.event", [&](const Event& event) {
    seen.set_value(StringField(event.params, "after"));
  });

  struct Case {
    const char* name;
    std::string message;
    // The command the client sends for it, if any.
    std::optional<nlohmann::json> answer;
  };
  // Paused requests expect a Fetch.failRequest with the same requestId, and with a sessionId only
  // if the message ended with one. In the third case the escaped quotes keep "S2" inside the
  // body's string, so the answer goes to the browser's own session.
  const Case cases[] = {
      {"a page's paused request",
       R"({"method":"Fetch.requestPaused","params":{"requestId":"job-7",)"
       R"("request":{"url":"https://app/","method":"POST","postData":")" +
           filler + R"("},"frameId":"F"},"sessionId":"S1"})",
       nlohmann::json{
           {"method", "Fetch.failRequest"},
           {"sessionId", "S1"},
           {"params", {{"requestId", "job-7"}, {"errorReason", "Failed"}}}}},
      {"a paused request of the browser's own session",
       R"({"method":"Fetch.requestPaused","params":{"requestId":"job-8",)"
       R"("request":{"postData":")" +
           filler + R"("}}})",
       nlohmann::json{
           {"method", "Fetch.failRequest"},
           {"params", {{"requestId", "job-8"}, {"errorReason", "Failed"}}}}},
      // The page's own text cannot pass for the session: only a last member
      // counts, and here the message ends otherwise.
      {"a session named inside the body",
       R"({"method":"Fetch.requestPaused","params":{"requestId":"job-9",)"
       R"("request":{"postData":")" +
           filler + R"(\",\"sessionId\":\"S2\"}"}}})",
       nlohmann::json{
           {"method", "Fetch.failRequest"},
           {"params", {{"requestId", "job-9"}, {"errorReason", "Failed"}}}}},
      {"another event",
       R"({"method":"Runtime.consoleAPICalled","params":{"args":[")" + filler +
           R"("]},"sessionId":"S1"})",
       std::nullopt},
      {"something unreadable", std::string(3000, '{'), std::nullopt},
  };
  uint64_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before anything is written, so the handler, which refers to the variable, finds a
    // fresh promise for each case.
    seen = std::promise<std::string>();
    peer.WriteRaw(c.message + std::string(1, '\0'));
    // Sent right behind the oversized message. Its arrival shows that the connection goes on and
    // that the skipped message has been counted.
    peer.Event("", "Next.event", {{"after", c.name}});
    EXPECT_EQ(seen.get_future().get(), c.name);
    EXPECT_EQ(client->oversized_message_count(), ++count);
    if (c.answer) {
      std::optional<nlohmann::json> sent = peer.NextCommand();
      ASSERT_TRUE(sent);
      // The client picks the id, so it is removed and the rest is compared whole. That also
      // catches a sessionId where none is expected.
      sent->erase("id");
      EXPECT_EQ(*sent, *c.answer);
    }
  }
  // A command whose reply is past the limit fails, and the next is answered.
  std::thread answer([&] {
    std::optional<nlohmann::json> command = peer.NextCommand();
    ASSERT_TRUE(command);
    // The id stands at the front of the message, ahead of the long result, so the client can still
    // tell which command to fail when it skips the rest.
    peer.WriteRaw(R"({"id":)" + command->at("id").dump() +
                  R"(,"result":{"data":")" + filler + "\"}}" +
                  std::string(1, '\0'));
    command = peer.NextCommand();
    ASSERT_TRUE(command);
    peer.Reply((*command)["id"], {{"small", true}});
  });
  const Reply big = client->Call("", "Big.reply");
  EXPECT_EQ(big.error_code, kErrorOversized);
  const Reply small = client->Call("", "Small.reply");
  answer.join();
  EXPECT_TRUE(small.ok());
  EXPECT_EQ(small.result, nlohmann::json({{"small", true}}));
  // Nothing else was sent for the skipped messages.
  EXPECT_FALSE(peer.NextCommand(std::chrono::milliseconds(0)));
  EXPECT_TRUE(client->IsConnected());
  EXPECT_FALSE(disconnected);
}

TEST(DevToolsClientLimitsTest, LargeRepliesArriveWhole) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  // 8 MiB is well below the default limit of 1 GiB but more than a pipe normally holds at once, so
  // the reader has to put the message together from many reads. The peer writes it on its own
  // thread while the client reads.
  std::string big(8 << 20, 'b');
  std::thread answer([&] {
    std::optional<nlohmann::json> command = peer.NextCommand();
    ASSERT_TRUE(command);
    peer.Reply((*command)["id"], {{"data", big}});
  });
  Reply reply = client->Call("", "Big.reply");
  answer.join();
  ASSERT_TRUE(reply.ok());
  // get_ref gives access to the string inside the JSON value without copying its 8 MiB.
  EXPECT_EQ(reply.result["data"].get_ref<const std::string&>().size(),
            big.size());
}

TEST(DevToolsSessionTest, ForwardsToItsSession) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  DevToolsSession session(client.get(), "SESSION");
  std::promise<std::string> event_session;
  session.Subscribe("Some.event", [&](const Event& event) {
    event_session.set_value(std::string(event.session_id));
  });
  // The parameters are given as text, and the command the peer receives must hold them as a JSON
  // object and not as a quoted string.
  session.SendSerialized("Raw.params", R"({"a":[1,2]})");
  std::optional<nlohmann::json> command = peer.NextCommand();
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["sessionId"], "SESSION");
  EXPECT_EQ((*command)["params"], nlohmann::json::parse(R"({"a":[1,2]})"));
  // The other session's event goes first, so if it got through, the promise would hold "OTHER" and
  // the check would fail.
  peer.Event("OTHER", "Some.event", {});
  peer.Event("SESSION", "Some.event", {});
  EXPECT_EQ(event_session.get_future().get(), "SESSION");
}

}  // namespace
}  // namespace tsq_platform::devtools
