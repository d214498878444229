#include "shell/resource_handler/threaded_resource_handler_base.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/http_response_buffer.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using ::testing::HasSubstr;

constexpr char kUrl[] = "https://velkor-shell/api/test?method=work";

// Follows the convention of the shell's threaded handlers: keep the
// callback, start the worker, answer from the worker.
class WorkHandler : public ThreadedResourceHandlerBase {
 public:
  WorkHandler(std::atomic<int>* destroyed, bool launch_fails)
      : destroyed_(destroyed), launch_fails_(launch_fails) {}

  std::thread::id io_thread;
  std::thread::id work_thread;
  std::atomic<int> work_runs{0};

  bool OpenResponseInternal(CefRefPtr<CefRequest>,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override {
    io_thread = std::this_thread::get_id();
    callback_ = callback;
    handle_request = false;
    if (!StartThread())
      callback_ = nullptr;
    return true;
  }
  void DoWorkOnThread() override {
    ++work_runs;
    work_thread = std::this_thread::get_id();
    set_status(200);
    body().SetStringData("the work is done");
    CefRefPtr<CefCallback> callback = std::move(callback_);
    callback->Continue();
  }
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString&) override {
    test::AnswerFromBuffer(this, body(), status(), response, response_length);
  }

 protected:
  bool LaunchWorker(WorkerThread* worker) override {
    return !launch_fails_ && ThreadedResourceHandlerBase::LaunchWorker(worker);
  }

 private:
  ~WorkHandler() override { ++*destroyed_; }

  std::atomic<int>* destroyed_;
  const bool launch_fails_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(WorkHandler);
};

// Waits (bounded) until the counter reaches the value.
bool WaitFor(const std::atomic<int>& counter, int value) {
  tsq_testing::WaitUntil([&] { return counter.load() >= value; });
  return counter.load() == value;
}

TEST(ThreadedResourceHandlerBaseTest, WorkRunsOnAWorkerAndAnswersThroughIt) {
  std::atomic<int> destroyed{0};
  {
    CefRefPtr<WorkHandler> handler = new WorkHandler(&destroyed, false);
    HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, "GET"));
    EXPECT_TRUE(answer.opened);
    EXPECT_FALSE(answer.handle_request);  // the worker continues it
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "the work is done");
    EXPECT_EQ(answer.Header("Content-Length"), "16");
    EXPECT_EQ(handler->work_runs.load(), 1);
    EXPECT_NE(handler->work_thread, handler->io_thread);
  }
  // The engine's and the worker's references both go; the handler is
  // deleted once. No reference is left after that, so no later release can
  // delete it again (a second one would be a use after free).
  EXPECT_TRUE(WaitFor(destroyed, 1));
}

TEST(ThreadedResourceHandlerBaseTest, ManyRequestsAtOnce) {
  std::atomic<int> destroyed{0};
  constexpr int kRequests = 16;
  {
    std::vector<std::thread> io_threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < kRequests; ++i) {
      io_threads.emplace_back([&destroyed, &answered] {
        CefRefPtr<WorkHandler> handler = new WorkHandler(&destroyed, false);
        HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, "GET"));
        if (answer.status == 200 && answer.body == "the work is done")
          ++answered;
      });
    }
    for (std::thread& thread : io_threads)
      thread.join();
    EXPECT_EQ(answered.load(), kRequests);
  }
  EXPECT_TRUE(WaitFor(destroyed, kRequests));
}

TEST(ThreadedResourceHandlerBaseTest, HeadRunsTheWorkButSendsNoBody) {
  std::atomic<int> destroyed{0};
  {
    CefRefPtr<WorkHandler> handler = new WorkHandler(&destroyed, false);
    HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, "head"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.response_length, 0);
    EXPECT_EQ(answer.Header("Content-Length"), "0");
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(handler->work_runs.load(), 1);
  }
  // The worker may hold the last reference for a moment longer.
  EXPECT_TRUE(WaitFor(destroyed, 1));
}

TEST(ThreadedResourceHandlerBaseTest, PreflightStartsNoWorker) {
  std::atomic<int> destroyed{0};
  CefRefPtr<WorkHandler> handler = new WorkHandler(&destroyed, false);
  HandlerAnswer answer = DriveRequest(
      handler, MakeRequest(kUrl, "OPTIONS", {{"Origin", "https://o"}}));
  EXPECT_TRUE(answer.handle_request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "https://o");
  EXPECT_EQ(handler->work_runs.load(), 0);
}

TEST(ThreadedResourceHandlerBaseTest, AWorkerThatCannotStartAnswers500AtOnce) {
  std::atomic<int> destroyed{0};
  core::test::LogCapture log;
  {
    CefRefPtr<WorkHandler> handler = new WorkHandler(&destroyed, true);
    // A short limit: a request left waiting would show up as cancelled.
    HandlerAnswer answer = DriveRequest(
        handler, MakeRequest(kUrl, "GET", {{"Origin", "https://o"}}),
        std::chrono::milliseconds(100));
    EXPECT_TRUE(answer.opened);
    EXPECT_TRUE(answer.handle_request);
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.response_length, 0);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "https://o");
    EXPECT_EQ(answer.Header("Content-Length"), "0");
    EXPECT_EQ(handler->work_runs.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_THAT(log.Text(), HasSubstr("Unable to start the worker thread"));
}

// Hands every request to a new WorkHandler, whose worker fails to start
// for URLs that say so.
class WorkClient : public test::HandlerTestClient {
 public:
  explicit WorkClient(std::atomic<int>* destroyed)
      : HandlerTestClient([this, destroyed](CefRefPtr<CefRequest> request)
                              -> CefRefPtr<CefResourceHandler> {
          bool fails = request->GetURL().ToString().find("nothread") !=
                       std::string::npos;
          ++created_;
          return new WorkHandler(destroyed, fails);
        }) {}

  int created() const { return created_.load(); }

 private:
  std::atomic<int> created_{0};
};

TEST(ThreadedResourceHandlerBaseTest, AnswersPagesThroughTheEngine) {
  using tsq_platform::cef_engine::FetchRequest;
  using tsq_platform::cef_engine::FetchResponse;
  std::atomic<int> destroyed{0};
  CefRefPtr<WorkClient> client = new WorkClient(&destroyed);
  {
    tsq_platform::cef_engine::InProcessEngine engine;
    ASSERT_TRUE(engine.started());
    engine.SetNetworkResponse("https://app.example/", 200, "text/html",
                              "<html></html>");
    CefRefPtr<CefBrowser> browser =
        engine.CreateBrowser(client, "https://app.example/");
    ASSERT_TRUE(browser);
    auto page = engine.page(browser);

    FetchResponse work = page.Fetch(std::string(kUrl));
    ASSERT_TRUE(work.completed);
    EXPECT_EQ(work.status, 200);
    EXPECT_EQ(work.body, "the work is done");
    EXPECT_EQ(work.Header("Cache-Control"), "max-age=0, no-cache, no-store");

    FetchRequest preflight;
    preflight.url = kUrl;
    preflight.method = "OPTIONS";
    preflight.headers = {{"Origin", "https://app.example"},
                         {"Access-Control-Request-Headers", "content-type"}};
    FetchResponse answer = page.Fetch(preflight);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"),
              "https://app.example");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Headers"), "content-type");

    FetchResponse head = page.Fetch(std::string(kUrl), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    FetchResponse failed =
        page.Fetch("https://velkor-shell/api/test?method=nothread");
    ASSERT_TRUE(failed.completed);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
  }
  EXPECT_EQ(client->created(), 4);
  EXPECT_TRUE(WaitFor(destroyed, 4));
}

}  // namespace
}  // namespace tsq_shell
