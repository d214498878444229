// The base of resource handlers whose work runs on a worker thread.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_THREADED_RESOURCE_HANDLER_BASE_H_
#define TSQ_SHELL_RESOURCE_HANDLER_THREADED_RESOURCE_HANDLER_BASE_H_

#include "shell/core/worker_pool.h"
#include "shell/resource_handler/buffered_resource_handler_base.h"

namespace tsq_shell {

// ThreadedResourceHandlerBase runs a handler's work (DoWorkOnThread) on a
// worker of the shell's pool of handler workers, so the engine's IO thread
// never waits on the disk or a service, and a request does not pay for a
// thread start when a worker is idle. The concrete handler's
// OpenResponseInternal calls StartWorker with its callback and returns true;
// DoWorkOnThread ends with ContinueRequest. When every worker of the pool is
// busy the work waits for the first one that frees up; a worker that cannot
// be started ends the request with 500 at once instead of leaving it waiting
// for a Continue that never comes. The worker leaves its answer in the status
// and body of the buffered base.
//
// Ownership: as BufferedResourceHandlerBase; the posted work holds one
// reference on the handler until DoWorkOnThread has returned. The shared pool
// lives until the process exits; a handler still running then keeps its
// worker to the end, as a thread of its own would.
//
// Threads: StartThread on the IO thread; DoWorkOnThread on the worker. The
// handler's fields are written by the worker before Continue and read by
// the IO thread after it.
class ThreadedResourceHandlerBase : public BufferedResourceHandlerBase {
 public:
  // The handler's work. Worker thread; must end with Continue on the kept
  // callback.
  virtual void DoWorkOnThread() = 0;

 protected:
  // `initial_status` as for BufferedResourceHandlerBase.
  explicit ThreadedResourceHandlerBase(int initial_status = 500);
  ~ThreadedResourceHandlerBase() override;

  // Keeps `callback`, sets `handle_request` to false (the answer comes
  // later) and runs DoWorkOnThread on a worker. When no worker can be
  // started the kept callback is dropped and the request is answered with
  // 500, as StartThread says. IO thread.
  void StartWorker(bool& handle_request, CefRefPtr<CefCallback> callback);

  // Continues the callback kept by StartWorker once and drops it, so the
  // engine reads the answer. Worker thread, as the last step of the work.
  void ContinueRequest();

  // Hands DoWorkOnThread to a worker of worker_pool() and returns true
  // without waiting (unless wait_for_worker_ is set). When the pool has no
  // worker for it and cannot start one, returns false and the request is
  // answered with 500 as soon as OpenResponseInternal returns; the caller may
  // drop its kept callback. IO thread.
  bool StartThread();

  // The pool the work runs on: the one the shell's handlers share. Replaced
  // by tests that count or refuse thread starts. Not owned; outlives the
  // handler's work.
  virtual core::WorkerPool* worker_pool();

  // When set, StartThread waits up to 10 s for the worker. No handler of the
  // shell sets it.
  bool wait_for_worker_ = false;

 private:
  // Kept by StartWorker on the IO thread, taken by ContinueRequest on the
  // worker.
  CefRefPtr<CefCallback> callback_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_THREADED_RESOURCE_HANDLER_BASE_H_
