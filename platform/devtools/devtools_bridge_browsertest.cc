// The binding bridge in a real page: calls traced to their frame (main
// frame, same-process iframe, out-of-process iframe), events back to the
// page, and the bridge surviving a reload.

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/binding_bridge.h"
#include "platform/devtools/child_target_attacher.h"
#include "platform/devtools/command_batch.h"
#include "platform/devtools/test/browser_test_page.h"

namespace tsq_platform::devtools {
namespace {

// The scripts below spell this name out themselves, so a change here must be made there too.
constexpr char kBinding[] = "__tsqTestBinding";
constexpr char kOtherOrigin[] = "https://other.example";

// Keeps the binding in a closure and removes the global before any page
// script runs.
constexpr char kBridgeScript[] = R"((() => {
  const send = globalThis.__tsqTestBinding;
  delete globalThis.__tsqTestBinding;
  if (typeof send !== 'function' || globalThis.testShell) return;
  const shell = new EventTarget();
  shell.send = (message) => send(String(message));
  Object.defineProperty(globalThis, 'testShell', {value: shell});
})();)";

// Loading this page yields three calls: one from its own script and one from each iframe. The
// first lines record what the page's script could see while parsing, before anything else could
// change it. The reply listener is added before the send, so the answer cannot come too early for
// it.
constexpr char kMainPage[] = R"(<!doctype html><title>bridge</title>
<script>
  window.sawAtParse = [typeof testShell, typeof __tsqTestBinding];
  window.replies = [];
  testShell.addEventListener('reply', (e) => replies.push(e.detail));
  testShell.send('main:' + location.pathname);
</script>
<iframe src="/same.html"></iframe>
<iframe src="https://other.example/cross.html"></iframe>)";

// Both iframes get this same text; the origin in the payload tells their calls apart.
constexpr char kFramePage[] = R"(<!doctype html><script>
  testShell.send('frame:' + location.origin);
</script>)";

// Copies the parts of a call the tests look at, so they can be read after the callback has
// returned. The frame id is empty when the call came without a known context.
struct Call {
  std::string payload;
  std::string session_id;
  std::string frame_id;
  bool from_root_frame;
};

class BridgeBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LaunchOptions options;
    options.headed = false;
    std::string error;
    // The additional pattern lets the page's interceptor answer for the other origin as well, from
    // which the second iframe is loaded.
    ASSERT_TRUE(page_.Start(
        options, &error, {{std::string(kOtherOrigin) + "/*", "", "Request"}}))
        << error;
    page_.ServeHtml(std::string(kAppOrigin) + "/", kMainPage);
    page_.ServeHtml(std::string(kAppOrigin) + "/same.html", kFramePage);
    page_.ServeHtml(std::string(kOtherOrigin) + "/cross.html", kFramePage);

    bridge_ = std::make_unique<BindingBridge>(
        page_.page(), page_.target_id(), kBinding,
        [this](const BindingCall& call) { OnCall(call); });
    // Created and started before any page is loaded, so the cross-origin iframe is caught paused
    // when it appears.
    attacher_ = std::make_unique<ChildTargetAttacher>(
        page_.page(),
        [this](const ChildTargetAttacher::Child& child,
               std::function<void()> resume) { SetUpChild(child, resume); },
        nullptr);
    // Blocking is possible here because this is the test thread. SetUpChild runs on the reader
    // thread, where waiting for a reply would hold up that very reply.
    std::promise<bool> attached;
    attacher_->Start(
        [&](bool ok, const std::string&) { attached.set_value(ok); });
    ASSERT_TRUE(attached.get_future().get());
    // Sent one at a time, so that a failure names the command that caused it.
    for (const Command& command : bridge_->InstallCommands(kBridgeScript)) {
      Reply reply = page_.page().Call(command.method, command.params);
      ASSERT_TRUE(reply.ok()) << command.method << ": " << reply.error_message;
    }
  }

  void TearDown() override {
    // The per-frame objects go before the browser they listen to.
    attacher_.reset();
    // Taken only after the attacher is gone: its destructor waits for a running SetUpChild, and
    // that needs this mutex to finish. From here on no new entries can be added to the maps.
    std::lock_guard<std::mutex> lock(mutex_);
    child_bridges_.clear();
    child_interceptors_.clear();
  }

  // Runs on the reader thread, while the child waits for us.
  void SetUpChild(const ChildTargetAttacher::Child& child,
                  std::function<void()> resume) {
    // Other children get no bridge but must still be resumed, or they would stay paused.
    if (child.info.type != "iframe") {
      resume();
      return;
    }
    // The handler finds its interceptor through the map by session id, since the object does not
    // exist yet while its own handler is being built. Requests it receives are answered with an
    // empty 404.
    auto interceptor = std::make_unique<FetchInterceptor>(
        child.session, [this, session = child.session](PausedRequest request) {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = child_interceptors_.find(session.id());
          if (it != child_interceptors_.end())
            it->second->Fulfill(request.request_id, 404, {}, "");
        });
    auto bridge = std::make_unique<BindingBridge>(
        child.session, child.info.target_id, kBinding,
        [this](const BindingCall& call) { OnCall(call); });
    // Interception and the bridge travel in one batch, and the child resumes only after the last
    // reply. Its first script therefore already finds testShell.
    std::vector<Command> commands = {FetchInterceptor::EnableCommand(
        {{std::string(kAppOrigin) + "/*", "", "Request"}})};
    for (Command& command : bridge->InstallCommands(kBridgeScript))
      commands.push_back(std::move(command));
    {
      // Stored before the batch is sent, so a request paused as soon as interception is on finds
      // its entry.
      std::lock_guard<std::mutex> lock(mutex_);
      child_interceptors_[child.session.id()] = std::move(interceptor);
      child_bridges_[child.session.id()] = std::move(bridge);
    }
    SendBatch(child.session, std::move(commands),
              [resume](bool, const std::string&) { resume(); });
  }

  // Runs on the reader thread.
  void OnCall(const BindingCall& call) {
    // A child's bridge is given the child's own target as its root, so the flag alone does not
    // single out the page; the session must match too. Dumping the payload as JSON turns it into a
    // quoted script literal, so quotes in it cannot end the string early.
    if (call.from_root_frame && call.session_id == page_.page().id()) {
      // Only the main frame of the page is answered.
      bridge_->EvaluateInRootFrame(
          "testShell.dispatchEvent(new CustomEvent('reply', {detail: " +
              nlohmann::json("pong:" + call.payload).dump() + "}))",
          nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({call.payload, call.session_id,
                      call.context ? call.context->frame_id : "",
                      call.from_root_frame});
    arrived_.notify_all();
  }

  // Waits until `count` calls have arrived.
  std::vector<Call> WaitForCalls(size_t count) {
    // The count is the total since the fixture was set up, not the number of new calls. After 30
    // seconds whatever has arrived is returned, so callers check the size themselves.
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return calls_.size() >= count; });
    return calls_;
  }

  // Declared first and so destroyed last, after the bridge and attacher that use its session.
  BrowserTestPage page_;
  std::unique_ptr<BindingBridge> bridge_;
  std::unique_ptr<ChildTargetAttacher> attacher_;

  // Guards the calls and the two child maps, which the reader thread fills.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Call> calls_;
  std::map<std::string, std::unique_ptr<FetchInterceptor>> child_interceptors_;
  std::map<std::string, std::unique_ptr<BindingBridge>> child_bridges_;
};

TEST_F(BridgeBrowserTest, CallsAreTracedToTheirFrameAndAnsweredWithEvents) {
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  std::vector<Call> calls = WaitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);

  // The three calls come from separate documents and can arrive in any order, so they are looked
  // up by payload.
  std::map<std::string, Call> by_payload;
  for (const Call& call : calls)
    by_payload[call.payload] = call;
  ASSERT_EQ(by_payload.count("main:/"), 1u);
  ASSERT_EQ(by_payload.count("frame:https://app.example"), 1u);
  ASSERT_EQ(by_payload.count("frame:https://other.example"), 1u);

  const Call& main = by_payload["main:/"];
  EXPECT_EQ(main.session_id, page_.page().id());
  // The main frame's id is the same as the id of the page's target.
  EXPECT_EQ(main.frame_id, page_.target_id());
  EXPECT_TRUE(main.from_root_frame);

  // Same process: the page's session, but another frame.
  const Call& same = by_payload["frame:https://app.example"];
  EXPECT_EQ(same.session_id, page_.page().id());
  EXPECT_NE(same.frame_id, page_.target_id());
  EXPECT_FALSE(same.from_root_frame);

  // Another site: its own session, so never mistaken for the page.
  const Call& cross = by_payload["frame:https://other.example"];
  EXPECT_NE(cross.session_id, page_.page().id());
  EXPECT_NE(cross.frame_id, page_.target_id());

  // The page saw the bridge, but never the binding itself.
  EXPECT_EQ(page_.Eval("window.sawAtParse"),
            nlohmann::json::parse(R"(["object", "undefined"])"));
  EXPECT_EQ(page_.Eval("typeof __tsqTestBinding"), "undefined");
  // The answer reaches the page as an event after the call returned.
  const nlohmann::json expected = nlohmann::json::parse(R"(["pong:main:/"])");
  EXPECT_TRUE(page_.WaitForValue("window.replies", expected))
      << page_.Eval("window.replies");
}

TEST_F(BridgeBrowserTest, TheBridgeSurvivesReloadAndNavigation) {
  page_.ServeHtml(std::string(kAppOrigin) + "/second.html", R"(<script>
    window.replies = [];
    testShell.addEventListener('reply', (e) => replies.push(e.detail));
    testShell.send('second');
  </script>)");
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  // All three calls of the first page must be in before the next load. Otherwise a late one from
  // an iframe could take index 3, where "second" is expected.
  WaitForCalls(3);
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/second.html", &error))
      << error;
  std::vector<Call> calls = WaitForCalls(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].payload, "second");
  EXPECT_TRUE(calls[3].from_root_frame);

  // Reloading runs the script of second.html again, which adds a fifth call with the same payload.
  // It can only arrive if the bridge was installed afresh in the new document.
  Reply reload = page_.page().Call("Page.reload");
  ASSERT_TRUE(reload.ok()) << reload.error_message;
  calls = WaitForCalls(5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].payload, "second");
  EXPECT_TRUE(calls[4].from_root_frame);
}

}  // namespace
}  // namespace tsq_platform::devtools
