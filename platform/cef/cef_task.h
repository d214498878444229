// Tasks and the engine's named threads. Each named thread is a real thread
// with one FIFO queue; a task posted with a delay runs once the engine's
// clock has reached its due time, after every task that was due earlier.
// TID_UI is the thread that initialised the engine and runs its message loop.
#ifndef TSQ_PLATFORM_CEF_CEF_TASK_H_
#define TSQ_PLATFORM_CEF_CEF_TASK_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_bind.h"

// The engine's named threads.
enum cef_thread_id_t {
  // The browser's main thread: the thread that called CefInitialize and runs
  // CefRunMessageLoop. Every browser, client and handler notification arrives
  // here unless its documentation names another thread.
  TID_UI = 0,
  // Blocking file work that the user waits for.
  TID_FILE_USER_BLOCKING,
  // Network and resource-request work; resource handlers are driven here.
  TID_IO,
  // The render side: render-process handlers and V8 run here.
  TID_RENDERER,
};
using CefThreadId = cef_thread_id_t;

// A unit of work for a named thread. Reference counted; the queue keeps a
// reference until the task has run (or was dropped at shutdown).
class CefTask : public virtual CefBaseRefCounted {
 public:
  // Runs on the thread the task was posted to.
  virtual void Execute() = 0;
};

// Queues |task| on |thread|. Any thread. Returns false (dropping the task)
// when the engine is not running or the thread has stopped.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefPostTask(CefThreadId thread, base::OnceClosure closure);

// As CefPostTask, to run once |delay_ms| milliseconds of the engine's clock
// have passed. A delay of 0 or less queues the task at once.
bool CefPostDelayedTask(CefThreadId thread,
                        CefRefPtr<CefTask> task,
                        int64_t delay_ms);
bool CefPostDelayedTask(CefThreadId thread,
                        base::OnceClosure closure,
                        int64_t delay_ms);

// True when called on |thread|. Any thread; false while the engine is not
// running.
bool CefCurrentlyOn(CefThreadId thread);

// Wraps a closure as a task.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);

#endif  // TSQ_PLATFORM_CEF_CEF_TASK_H_
