#include "shell/resource_handler/threaded_resource_handler_base.h"

#include <sys/time.h>

#include <memory>
#include <utility>

#include "shell/core/logging.h"

namespace tsq_shell {

namespace {

constexpr int kWorkerWaitMs = 10000;

// The most handler workers alive at once. Some handlers block for seconds:
// a capture page's frame or still request waits up to 5 s for its paint and
// then for the encoder's queue, and the app's calls that stop or remove a
// capture wait for its export. A capture page asks for one frame at a time
// (and its browser's frame lock serializes them anyway), so the requests
// blocked at once are about one per capture browser plus a few of the app's
// own. A capture has at most 16 browsers (one a core) and at most two
// captures a core are alive: 128 browsers on eight cores, and 256 is 16
// captures of 16 browsers, each browser a renderer process of its own, far
// more than a machine runs in real use. Past the bound requests queue, and
// as every frame wait ends within its 5 s the queue drains rather than
// deadlocks. An idle worker costs only its stack's address space.
constexpr int kMaxWorkers = 256;

// An idle worker ends after this long: longer than the gaps between an
// export's frames or the app's calls, short enough that a burst's workers do
// not stay.
constexpr int kWorkerIdleMs = 10000;

// Lets StartThread wait for the work when wait_for_worker_ is set.
struct WorkDone {
  void Signal() {
    core::MutexLock lock(&mutex);
    done = true;
    signal.SignalAll();
  }
  void WaitWithTimeout(int ms) {
    core::MutexLock lock(&mutex);
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    const struct timespec deadline = core::ComputeDeadline(now, ms);
    while (!done && signal.WaitUntil(&mutex, deadline)) {
    }
  }

  core::Mutex mutex;
  core::ConditionVariable signal;
  bool done = false;  // Guarded by mutex.
};

}  // namespace

ThreadedResourceHandlerBase::ThreadedResourceHandlerBase(int initial_status)
    : BufferedResourceHandlerBase(initial_status) {}
ThreadedResourceHandlerBase::~ThreadedResourceHandlerBase() = default;

void ThreadedResourceHandlerBase::StartWorker(bool& handle_request,
                                              CefRefPtr<CefCallback> callback) {
  handle_request = false;
  callback_ = std::move(callback);
  if (!StartThread())
    callback_ = nullptr;
}

void ThreadedResourceHandlerBase::ContinueRequest() {
  CefRefPtr<CefCallback> callback = std::move(callback_);
  if (callback)
    callback->Continue();
}

bool ThreadedResourceHandlerBase::StartThread() {
  std::shared_ptr<WorkDone> done;
  if (wait_for_worker_)
    done = std::make_shared<WorkDone>();
  CefRefPtr<ThreadedResourceHandlerBase> handler(this);
  const bool posted = worker_pool()->Post([handler, done]() mutable {
    handler->DoWorkOnThread();
    // The engine may still hold the handler; this worker is done with it.
    handler = nullptr;
    if (done)
      done->Signal();
  });
  if (!posted) {
    TSQ_LOG(ERROR) << "Unable to start the worker thread of a request; "
                      "answering 500";
    AnswerInternalError();
    return false;
  }
  if (done)
    done->WaitWithTimeout(kWorkerWaitMs);
  return true;
}

core::WorkerPool* ThreadedResourceHandlerBase::worker_pool() {
  // Destroyed at exit: the idle workers end then, and a worker still running
  // a handler is left to finish it.
  static core::WorkerPool pool(kMaxWorkers, kWorkerIdleMs);
  return &pool;
}

}  // namespace tsq_shell
