// The queues and threads behind CefPostTask: one FIFO queue per named engine
// thread, a worker thread for each of them except the UI thread, and the UI
// message loop.
#ifndef TSQ_PLATFORM_CEF_ENGINE_TASK_RUNTIME_H_
#define TSQ_PLATFORM_CEF_ENGINE_TASK_RUNTIME_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_clock.h"

namespace tsq_platform::cef_engine {

// The task runtime of the process. Owned by the engine context (or a test's
// TaskEnvironment); at most one is installed at a time, and CefPostTask,
// CefCurrentlyOn and the message-loop functions reach it through Get().
// Every method is thread-safe unless it names its thread. One mutex guards
// all queues; no task runs while it is held.
class TaskRuntime {
 public:
  static constexpr int kThreadCount = TID_RENDERER + 1;

  // |clock| is not owned and must outlive the runtime.
  explicit TaskRuntime(Clock* clock);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Stops the runtime if it still runs.
  ~TaskRuntime();

  // The installed runtime, or null. The pointer stays valid only while the
  // runtime's owner keeps it; callers use it inside engine callbacks.
  static TaskRuntime* Get();

  // Makes the calling thread TID_UI, starts the other named threads and
  // installs this runtime. Returns false when another runtime is installed.
  bool Start();
  // Uninstalls the runtime, stops and joins the worker threads and drops the
  // tasks still queued (CEF drops them too). Call it from the UI thread, not
  // from a task.
  void Stop();

  // Queues |closure| on |thread| of the installed runtime. Returns false
  // when no runtime is installed or it is stopping; the closure is then
  // destroyed on the calling thread, outside every lock of the runtime.
  static bool PostToInstalled(CefThreadId thread,
                              base::OnceClosure closure,
                              int64_t delay_ms);
  // CurrentlyOn of the installed runtime; false when none is installed.
  static bool CurrentlyOnInstalled(CefThreadId thread);

  bool PostTask(CefThreadId thread,
                base::OnceClosure closure,
                int64_t delay_ms);
  bool CurrentlyOn(CefThreadId thread) const;

  // UI thread. Runs UI tasks until QuitMessageLoop; a quit requested before
  // the loop runs ends the next loop at once.
  void RunMessageLoop();
  // Any thread.
  void QuitMessageLoop();

  // Runs ready UI tasks on the calling thread (when it is the UI thread)
  // until |done| returns true or |timeout_ms| of real time pass; |done| is
  // asked between tasks and whenever any thread makes progress. Returns the
  // last answer of |done|.
  bool RunUntil(const std::function<bool()>& done, int64_t timeout_ms);
  // As RunUntil, until no task is ready on any named thread and none runs.
  // Tasks whose due time has not come do not count.
  bool RunUntilIdle(int64_t timeout_ms);

  // Wakes every waiting thread so that it reads the clock again. Call after
  // advancing a manual clock.
  void ClockChanged();
  Clock* clock() const { return clock_; }

 private:
  struct Queue {
    // Tasks by (due time, sequence number): FIFO among equal due times.
    std::map<std::pair<int64_t, uint64_t>, base::OnceClosure> tasks;
    std::thread::id owner;
    std::thread thread;
    bool busy = false;
  };

  // Moves |closure| into the queue on success and leaves it alone on failure.
  bool Enqueue(CefThreadId thread,
               base::OnceClosure& closure,
               int64_t delay_ms);
  void WorkerMain(int index);
  // Runs |queue|'s tasks as they become ready until |done| (asked under
  // mu_) is true. Requires |lock| on mu_.
  void Serve(std::unique_lock<std::mutex>& lock,
             Queue& queue,
             const std::function<bool()>& done);
  // Pops the first ready task of |queue| into |task|. Requires mu_.
  bool TakeReadyTask(Queue& queue, base::OnceClosure* task);
  // Waits on cv_ until woken, the next task of |queue| (may be null) is due
  // or |deadline| (steady time) passes. Requires |lock| on mu_.
  void WaitForWork(std::unique_lock<std::mutex>& lock,
                   const Queue* queue,
                   std::chrono::steady_clock::time_point deadline);
  bool IdleLocked() const;
  // Runs one ready UI task if there is one; returns whether it did.
  bool RunOneUiTask();

  Clock* const clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // --- Guarded by mu_ ---
  Queue queues_[kThreadCount];
  uint64_t next_sequence_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  bool quit_requested_ = false;
  int workers_registered_ = 0;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TASK_RUNTIME_H_
