#include "shell/resource_handler/threaded_resource_handler_base.h"

#include <utility>

#include "shell/core/logging.h"

namespace tsq_shell {

namespace {

constexpr int kWorkerWaitMs = 10000;

}  // namespace

ThreadedResourceHandlerBase::WorkerThread::WorkerThread(
    CefRefPtr<ThreadedResourceHandlerBase> handler)
    : handler_(std::move(handler)) {}

ThreadedResourceHandlerBase::WorkerThread::~WorkerThread() = default;

void ThreadedResourceHandlerBase::WorkerThread::Run() {
  handler_->DoWorkOnThread();
  // The engine may still hold the handler; this thread is done with it.
  handler_ = nullptr;
}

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
  auto* worker = new WorkerThread(this);
  if (!LaunchWorker(worker)) {
    // No thread runs, so nothing else will delete the worker or answer the
    // request.
    delete worker;
    TSQ_LOG(ERROR) << "Unable to start the worker thread of a request; "
                      "answering 500";
    AnswerInternalError();
    return false;
  }
  if (wait_for_worker_)
    worker->WaitWithTimeout(kWorkerWaitMs);
  // From here on the worker owns itself.
  worker->SafeToDelete();
  return true;
}

bool ThreadedResourceHandlerBase::LaunchWorker(WorkerThread* worker) {
  return worker->Start();
}

}  // namespace tsq_shell
