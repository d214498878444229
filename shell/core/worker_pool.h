// A bounded set of worker threads that run short tasks and stay for the next.
#ifndef TSQ_SHELL_CORE_WORKER_POOL_H_
#define TSQ_SHELL_CORE_WORKER_POOL_H_

#include <functional>
#include <memory>

#include "shell/core/synchronization.h"

namespace tsq_shell::core {

// WorkerPool runs each posted task on a worker thread: an idle worker when
// there is one, else a new worker while fewer than `max_threads` live, else
// the first worker that frees up, in the order the tasks were posted. A
// worker that finds no task for `idle_ms` ends, so a quiet pool holds no
// threads. Starting a thread costs milliseconds on a loaded machine, which a
// reused worker saves.
//
// Ownership: owned by whoever posts to it. The workers are detached threads
// that share the pool's queue with it, not the pool object itself: destroying
// the pool wakes the idle workers, which end, while a worker still running a
// task finishes it, and the tasks queued behind it, on its own and then ends.
// A task must therefore own (or hold references to) whatever it touches.
//
// Threads: Post and the counters from any thread; the destructor from the
// owner's, never from a task. Tasks run on the workers.
class WorkerPool {
 public:
  using Task = std::function<void()>;
  // Starts the system thread of a new worker; true when it runs. The default
  // calls Thread::Start. Called with the pool's lock held.
  using Launcher = std::function<bool(Thread* worker)>;

  // `max_threads` is at least 1. `launcher` may be null for the default.
  WorkerPool(int max_threads, int idle_ms, Launcher launcher = nullptr);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Hands `task` to a worker as the class comment says. Never waits for a
  // task to finish. False when a new worker was needed and its thread could
  // not be started; the task is then destroyed unrun on the caller's thread.
  bool Post(Task task);

  // Workers alive, workers waiting for a task, tasks waiting for a worker.
  int threads();
  int idle_threads();
  int queued_tasks();

 private:
  struct Shared;
  class Worker;

  const int max_threads_;
  const Launcher launcher_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_WORKER_POOL_H_
