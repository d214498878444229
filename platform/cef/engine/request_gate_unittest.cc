#include "platform/cef/engine/request_gate.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devtools/devtools_client.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::cef_engine {
namespace {

using devtools::DevToolsSession;
using devtools::FakeDevToolsPeer;
using devtools::FetchInterceptor;
using devtools::PausedRequest;

constexpr char kSession[] = "S";

// The gate in front of a stand-in page on one session of a fake browser.
// Paused requests come from the browser's events through a real
// interceptor; the page goes on with every request the gate offers it (the
// browser sees "continue"), except those of frames it does not know yet,
// which it asks the gate to hold. The gate's timers wait for the test.
class RequestGateTest : public ::testing::Test {
 protected:
  struct Timer {
    int64_t delay_ms;
    std::function<void()> task;
  };

  RequestGateTest() {
    RequestGate::Hooks hooks;
    hooks.offer = [this](const std::string& session_id, PausedRequest request) {
      if (!Known(request.frame_id) &&
          gate_->HoldUntilAttached(session_id, &request)) {
        return;
      }
      interceptor_->Continue(request.request_id);
    };
    hooks.interceptor = [this](const std::string& session_id)
        -> std::shared_ptr<FetchInterceptor> {
      return session_id == kSession ? interceptor_ : nullptr;
    };
    hooks.schedule = [this](int64_t delay_ms, std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mu_);
      timers_.push_back({delay_ms, std::move(task)});
    };
    gate_ = std::make_shared<RequestGate>(std::move(hooks));
    interceptor_ = std::make_shared<FetchInterceptor>(
        DevToolsSession(client_.get(), kSession), [this](PausedRequest r) {
          const std::string session_id = r.session_id;
          gate_->Paused(session_id, std::move(r));
        });
  }

  ~RequestGateTest() override {
    // The interceptor waits for a running handler; the client stops reading
    // after it.
    interceptor_.reset();
  }

  // The browser pauses request |id| of |frame|.
  void Pause(const std::string& id,
             const std::string& frame,
             const std::string& type = "XHR") {
    peer_.Event(
        kSession, "Fetch.requestPaused",
        {{"requestId", id},
         {"request", {{"url", "https://app.test/" + id}, {"method", "GET"}}},
         {"frameId", frame},
         {"resourceType", type}});
  }

  // What the page did with the next request it answered: "continue <id>" or
  // "fail <id> <reason>"; empty when nothing came in time.
  std::string NextAnswer() {
    std::optional<nlohmann::json> command = peer_.NextCommand();
    if (!command)
      return std::string();
    const std::string method = (*command)["method"];
    const nlohmann::json& params = (*command)["params"];
    const std::string id = params.value("requestId", "");
    if (method == "Fetch.continueRequest")
      return "continue " + id;
    if (method == "Fetch.failRequest")
      return "fail " + id + " " + params.value("errorReason", "");
    return method;
  }

  std::vector<std::string> NextAnswers(size_t count) {
    std::vector<std::string> answers;
    for (size_t i = 0; i < count; ++i)
      answers.push_back(NextAnswer());
    return answers;
  }

  // Nothing was answered since the last answer read: a request of a known
  // frame that nothing holds comes through next. The browser's events are
  // handled in order, so anything earlier would have been answered first.
  void ExpectNothingAnswered() {
    const std::string marker = "marker-" + std::to_string(++markers_);
    Pause(marker, "main");
    EXPECT_EQ(NextAnswer(), "continue " + marker);
  }

  bool Known(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mu_);
    return known_.count(frame) > 0;
  }

  // The browser reports |frame|.
  void Report(const std::string& frame) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      known_.insert(frame);
    }
    gate_->ReleaseUnattached(frame, /*abort=*/false);
  }

  std::vector<Timer> TakeTimers() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(timers_, {});
  }

  FakeDevToolsPeer peer_;
  std::unique_ptr<devtools::DevToolsClient> client_ = peer_.MakeClient();
  std::shared_ptr<RequestGate> gate_;
  std::shared_ptr<FetchInterceptor> interceptor_;
  int markers_ = 0;

  std::mutex mu_;
  std::set<std::string> known_ = {"main", "F"};
  std::vector<Timer> timers_;
};

TEST_F(RequestGateTest, ANewDocumentsRequestsWaitForItsCommit) {
  gate_->ExpectCommit("F");
  Pause("r1", "F", "XHR");
  Pause("r2", "F", "Image");
  // Documents and other frames' requests do not wait.
  Pause("doc", "F", "Document");
  Pause("other", "main");
  EXPECT_EQ(NextAnswers(2),
            (std::vector<std::string>{"continue doc", "continue other"}));
  ExpectNothingAnswered();

  gate_->ReleaseHeld("F", /*abort=*/false);
  EXPECT_EQ(NextAnswers(2),
            (std::vector<std::string>{"continue r1", "continue r2"}));
  Pause("r3", "F");
  EXPECT_EQ(NextAnswer(), "continue r3") << "the commit has been heard of";

  // One bound for the wait, which changes nothing once the commit came.
  std::vector<Timer> timers = TakeTimers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].delay_ms, RequestGate::kWaitBoundMs);
  timers[0].task();
  ExpectNothingAnswered();
}

TEST_F(RequestGateTest, ACommitThatNeverComesLetsTheRequestsGoOnAtTheBound) {
  gate_->ExpectCommit("F");
  Pause("r1", "F");
  ExpectNothingAnswered();
  // A newer document of the frame supersedes the first one's wait: the held
  // request waits on, and its bound is the newer document's.
  gate_->ExpectCommit("F");
  Pause("r2", "F");
  ExpectNothingAnswered();
  std::vector<Timer> timers = TakeTimers();
  ASSERT_EQ(timers.size(), 2u);
  timers[0].task();
  ExpectNothingAnswered();
  timers[1].task();
  EXPECT_EQ(NextAnswers(2),
            (std::vector<std::string>{"continue r1", "continue r2"}));
}

TEST_F(RequestGateTest, RequestsOfAnUnreportedFrameWaitForItsReport) {
  Pause("r1", "G");
  Pause("r2", "G");
  ExpectNothingAnswered();
  Report("G");
  EXPECT_EQ(NextAnswers(2),
            (std::vector<std::string>{"continue r1", "continue r2"}));
  // A request that names no frame cannot wait for one.
  Pause("r3", "");
  EXPECT_EQ(NextAnswer(), "continue r3");

  std::vector<Timer> timers = TakeTimers();
  ASSERT_EQ(timers.size(), 1u) << "one bound per frame";
  EXPECT_EQ(timers[0].delay_ms, RequestGate::kWaitBoundMs);
  timers[0].task();
  ExpectNothingAnswered();
}

TEST_F(RequestGateTest, RequestsWhoseFrameGoesOrNeverComesFail) {
  struct Case {
    const char* name;
    // Ends the wait of request "r" of frame "F" (awaiting a commit) or "G"
    // (not reported).
    std::function<void()> end;
    std::string frame;
    std::string answer;
  };
  const Case cases[] = {
      {"the navigating frame goes", [this] { gate_->ReleaseHeld("F", true); },
       "F", "Aborted"},
      {"the unreported frame goes",
       [this] { gate_->ReleaseUnattached("G", true); }, "G", "BlockedByClient"},
      {"the unreported frame never comes",
       [this] {
         for (Timer& timer : TakeTimers())
           timer.task();
       },
       "G", "BlockedByClient"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "r" + std::to_string(++n);
    gate_->ExpectCommit("F");
    Pause(id, c.frame);
    ExpectNothingAnswered();
    c.end();
    EXPECT_EQ(NextAnswer(), "fail " + id + " " + c.answer);
    gate_->ReleaseHeld("F", false);
    TakeTimers();
  }
}

TEST_F(RequestGateTest, AClosedGateDropsWhatItHeldAndHoldsNothing) {
  gate_->ExpectCommit("F");
  Pause("r1", "F");
  Pause("r2", "G");
  ExpectNothingAnswered();
  gate_->Close();
  // The page has gone with its session: nothing held is answered.
  gate_->ReleaseHeld("F", false);
  gate_->ReleaseUnattached("G", true);
  for (Timer& timer : TakeTimers())
    timer.task();
  ExpectNothingAnswered();

  gate_->ExpectCommit("F");
  Pause("r3", "F");
  Pause("r4", "H");
  EXPECT_EQ(NextAnswers(2),
            (std::vector<std::string>{"continue r3", "continue r4"}));
}

TEST_F(RequestGateTest, BoundsThatOutliveTheGateDoNothing) {
  gate_->ExpectCommit("F");
  Pause("r1", "F");
  Pause("r2", "G");
  ExpectNothingAnswered();
  std::vector<Timer> timers = TakeTimers();
  ASSERT_EQ(timers.size(), 2u);
  // The interceptor's handler no longer reaches the gate either.
  interceptor_.reset();
  gate_.reset();
  for (Timer& timer : timers)
    timer.task();
  // The client writes in call order: whatever the bounds sent would come
  // before this marker.
  client_->Send("", "Test.marker", nlohmann::json::object());
  EXPECT_EQ(NextAnswer(), "Test.marker");
}

}  // namespace
}  // namespace tsq_platform::cef_engine
