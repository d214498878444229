/*
 * Checks that a threaded handler's work runs on a pool worker and that its answer reaches the
 * requester. A test handler keeps its callback, posts its work and continues from the worker,
 * while the tests choose its pool: the shared one, a counting one or one that refuses. Most
 * requests go through DriveRequest on a test thread that plays the engine's IO thread; the last
 * test sends fetches through an in-process engine. Handlers count their own destruction in a
 * counter owned by the test, so that counter has to outlive them, and the worker's reference may
 * go slightly after the answer.
 */
#include "shell/resource_handler/threaded_resource_handler_base.h"

#include <atomic>
#include <chrono>
#include <latch>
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
#include "shell/resource_handler/test/refusing_worker_pool.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using ::testing::HasSubstr;
using tsq_testing::WaitUntil;

// Starts with the default prefix of HandlerTestClient, so in the engine test a fetch of it goes to
// the factory and not to the network.
constexpr char kUrl[] = "https://velkor-shell/api/test?method=work";

// Follows the convention of the shell's threaded handlers: keep the
// callback, start the worker, answer from the worker.
class WorkHandler : public ThreadedResourceHandlerBase {
 public:
  // `pool` null for the shell's shared pool.
  WorkHandler(std::atomic<int>* destroyed,
              bool launch_fails,
              core::WorkerPool* pool = nullptr,
              std::latch* gate = nullptr)
      : destroyed_(destroyed),
        launch_fails_(launch_fails),
        pool_(pool),
        gate_(gate) {}

  // Both ids are plain fields: this one is written before the work is posted, work_thread before
  // Continue, and the test reads them only after the answer.
  std::thread::id io_thread;
  std::thread::id work_thread;
  // Atomic because a test polls it while the worker is still inside DoWorkOnThread.
  std::atomic<int> work_runs{0};

  // Calls StartThread directly and keeps the callback in this class's own field; the base's
  // private callback_, which StartWorker would fill, stays empty.
  bool OpenResponseInternal(CefRefPtr<CefRequest>,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override {
    io_thread = std::this_thread::get_id();
    // Must be stored before StartThread, as the worker may take it before StartThread has
    // returned.
    callback_ = callback;
    handle_request = false;
    if (!StartThread())
      callback_ = nullptr;
    // True even when no worker started: the request still counts as opened, and its answer is then
    // the 500 set by StartThread.
    return true;
  }
  void DoWorkOnThread() override {
    // Counted before the gate, so a test can tell that a worker is blocked here and not merely
    // queued.
    ++work_runs;
    work_thread = std::this_thread::get_id();
    if (gate_)
      gate_->wait();
    // Status and body have to be complete before Continue, since the IO thread reads them after it
    // without a lock.
    set_status(200);
    body().SetStringData("the work is done");
    // Moving the callback to a local empties the field first, so the handler holds no callback
    // once the engine goes on.
    CefRefPtr<CefCallback> callback = std::move(callback_);
    callback->Continue();
  }
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString&) override {
    test::AnswerFromBuffer(this, body(), status(), response, response_length);
  }

 protected:
  // A refused launch wins over a given pool; with neither, the work goes to the pool the shell's
  // handlers share.
  core::WorkerPool* worker_pool() override {
    if (launch_fails_)
      return test::RefusingWorkerPool();
    return pool_ ? pool_ : ThreadedResourceHandlerBase::worker_pool();
  }

 private:
  // Private, so a handler can only go through its reference count; the increment lets tests see
  // that both the requester and the worker let go.
  ~WorkHandler() override { ++*destroyed_; }

  std::atomic<int>* destroyed_;
  const bool launch_fails_;
  // Not owned. The tests declare the pool before the handlers that use it, so it outlives their
  // work.
  core::WorkerPool* const pool_;
  std::latch* const gate_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(WorkHandler);
};

// Waits (bounded) until the counter reaches the value.
bool WaitFor(const std::atomic<int>& counter, int value) {
  // Waits for at least the value but then compares for equality, so an overshoot fails: a count of
  // 2 where 1 is expected returns false.
  WaitUntil([&] { return counter.load() >= value; });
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

// Each of the 16 threads acts as the IO thread of its own request, so posts to the shared pool
// overlap.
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

// A pool of the test's own, whose thread starts it counts.
struct CountedPool {
  // The idle time is an hour (3600 * 1000 ms), so no worker ends during a test and forces another
  // start that would spoil the count.
  explicit CountedPool(int max_threads)
      : pool(max_threads, 3600 * 1000, [this](core::Thread* worker) {
          ++starts;
          return worker->Start();
        }) {}

  // Declared before the pool because the pool's start function uses it: it is constructed first
  // and destroyed last.
  std::atomic<int> starts{0};
  core::WorkerPool pool;
};

bool AnsweredByTheWork(const HandlerAnswer& answer) {
  return answer.status == 200 && answer.body == "the work is done";
}

TEST(ThreadedResourceHandlerBaseTest, SequentialRequestsStartOneWorker) {
  std::atomic<int> destroyed{0};
  CountedPool workers(8);
  constexpr int kRequests = 10;
  for (int i = 0; i < kRequests; ++i) {
    CefRefPtr<WorkHandler> handler =
        new WorkHandler(&destroyed, false, &workers.pool);
    EXPECT_TRUE(
        AnsweredByTheWork(DriveRequest(handler, MakeRequest(kUrl, "GET"))))
        << "request " << i;
    // A page's next call comes after this answer has reached it; by then
    // the worker waits again.
    ASSERT_TRUE(WaitUntil([&] { return workers.pool.idle_threads() == 1; }));
  }
  // The pool had room for 8, so one start proves reuse and not the bound. Without the wait for an
  // idle worker, the next post could arrive while the worker was still finishing and start a
  // second.
  EXPECT_EQ(workers.starts.load(), 1);
  EXPECT_TRUE(WaitFor(destroyed, kRequests));
}

// Requests made while others block in their work, below and at the pool's
// bound.
TEST(ThreadedResourceHandlerBaseTest, RequestsBesideBlockedOnes) {
  struct Case {
    const char* name;
    int max_threads;
    int blocked;
    int others;
  };
  // In the first case 5 blocked and 3 others just fill 8 workers. In the second, 2 blocked take
  // both workers, so all 3 others have to queue.
  const Case cases[] = {
      {"below the bound the others are answered at once", 8, 5, 3},
      {"at the bound the others queue until a worker frees up", 2, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> destroyed{0};
    CountedPool workers(c.max_threads);
    // One count_down opens it for all the blocked workers together.
    std::latch gate(1);
    std::atomic<int> blocked_answered{0};
    std::atomic<int> others_answered{0};
    std::vector<std::thread> io_threads;
    std::vector<CefRefPtr<WorkHandler>> blocked;
    for (int i = 0; i < c.blocked; ++i) {
      CefRefPtr<WorkHandler> handler =
          new WorkHandler(&destroyed, false, &workers.pool, &gate);
      blocked.push_back(handler);
      io_threads.emplace_back([handler, &blocked_answered] {
        if (AnsweredByTheWork(DriveRequest(handler, MakeRequest(kUrl, "GET"),
                                           tsq_testing::kDefaultWaitDeadline)))
          ++blocked_answered;
      });
    }
    // The others may be sent only once each blocked handler occupies a worker; otherwise one of
    // them could get a worker first and be answered at the bound.
    EXPECT_TRUE(WaitUntil([&] {
      for (const CefRefPtr<WorkHandler>& handler : blocked) {
        if (handler->work_runs.load() != 1)
          return false;
      }
      return true;
    }));
    for (int i = 0; i < c.others; ++i) {
      io_threads.emplace_back([&] {
        CefRefPtr<WorkHandler> handler =
            new WorkHandler(&destroyed, false, &workers.pool);
        if (AnsweredByTheWork(DriveRequest(handler, MakeRequest(kUrl, "GET"),
                                           tsq_testing::kDefaultWaitDeadline)))
          ++others_answered;
      });
    }
    if (c.blocked < c.max_threads) {
      EXPECT_TRUE(
          WaitUntil([&] { return others_answered.load() == c.others; }));
    } else {
      EXPECT_TRUE(
          WaitUntil([&] { return workers.pool.queued_tasks() == c.others; }));
      EXPECT_EQ(others_answered.load(), 0);
    }
    EXPECT_EQ(blocked_answered.load(), 0);
    // Has to come before the joins, as the blocked requests' threads wait for answers that the
    // gate holds back.
    gate.count_down();
    for (std::thread& thread : io_threads)
      thread.join();
    EXPECT_EQ(blocked_answered.load(), c.blocked);
    EXPECT_EQ(others_answered.load(), c.others);
    // An upper limit and not an exact count: below the bound, a later request may reuse a worker
    // that has just finished an earlier one.
    EXPECT_LE(workers.starts.load(), c.max_threads);
    // The vector's references would keep the blocked handlers alive, and the destroyed count would
    // stop short of the total.
    blocked.clear();
    EXPECT_TRUE(WaitFor(destroyed, c.blocked + c.others));
  }
}

// The method is given in lower case, so this also covers its recognition as HEAD. With a length of
// 0, DriveRequest never calls Read.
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

// handle_request is true because the answer is ready when Open returns; the work, which would have
// set it to false, is not run.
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
  // Checked without waiting: no worker ever took a reference, so the test's own was the last.
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_THAT(log.Text(), HasSubstr("Unable to start the worker thread"));
}

// Hands every request to a new WorkHandler, whose worker fails to start
// for URLs that say so.
class WorkClient : public test::HandlerTestClient {
 public:
  // The base is built before created_, but it only stores the lambda; the counter is first touched
  // when a request arrives.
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
  // Atomic because the factory runs on the engine's IO thread while the test reads the count from
  // its own.
  std::atomic<int> created_{0};
};

TEST(ThreadedResourceHandlerBaseTest, AnswersPagesThroughTheEngine) {
  using tsq_platform::cef_engine::FetchRequest;
  using tsq_platform::cef_engine::FetchResponse;
  std::atomic<int> destroyed{0};
  CefRefPtr<WorkClient> client = new WorkClient(&destroyed);
  {
    // The inner scope ends the engine before the final counts are read, while the client, declared
    // outside, is still there to be asked.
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
  // The GET, the preflight, the HEAD and the failing GET make 4. The page's own load lacks the
  // prefix, so it creates no handler.
  EXPECT_EQ(client->created(), 4);
  EXPECT_TRUE(WaitFor(destroyed, 4));
}

}  // namespace
}  // namespace tsq_shell
