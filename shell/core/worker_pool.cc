#include "shell/core/worker_pool.h"

#include <sys/time.h>

#include <deque>
#include <utility>

namespace tsq_shell::core {

// What the pool and its workers share. Every field is guarded by `mutex`.
struct WorkerPool::Shared {
  explicit Shared(int idle) : idle_ms(idle) {}

  // The next task for a worker that has finished one: the oldest queued
  // task, waiting for one up to idle_ms; null when the worker is to end, in
  // which case it is no longer counted. Worker thread.
  Task Next();

  Mutex mutex;
  // Wakes idle workers for a queued task or the pool's end.
  ConditionVariable work_signal;
  std::deque<Task> queue;
  int threads = 0;
  int idle = 0;
  bool stopping = false;
  const int idle_ms;
};

WorkerPool::Task WorkerPool::Shared::Next() {
  MutexLock lock(&mutex);
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  const struct timespec deadline = ComputeDeadline(now, idle_ms);
  ++idle;
  bool timed_out = false;
  while (queue.empty() && !stopping && !timed_out)
    timed_out = !work_signal.WaitUntil(&mutex, deadline);
  --idle;
  if (!queue.empty()) {
    Task task = std::move(queue.front());
    queue.pop_front();
    return task;
  }
  --threads;
  return nullptr;
}

// A detached thread that runs its first task, then queued ones until it is
// idle too long or the pool ends; it deletes itself. It holds the shared
// queue, so it may outlive the pool.
class WorkerPool::Worker : public Thread {
 public:
  Worker(std::shared_ptr<Shared> shared, Task first)
      : Thread(false), shared_(std::move(shared)), task_(std::move(first)) {}

  void Run() override {
    while (task_) {
      task_();
      // Whatever the task holds goes before the worker waits, so a handler
      // is not kept alive by an idle thread.
      task_ = nullptr;
      task_ = shared_->Next();
    }
  }

 private:
  const std::shared_ptr<Shared> shared_;
  Task task_;
};

WorkerPool::WorkerPool(int max_threads, int idle_ms, Launcher launcher)
    : max_threads_(max_threads < 1 ? 1 : max_threads),
      launcher_(launcher ? std::move(launcher)
                         : [](Thread* worker) { return worker->Start(); }),
      shared_(std::make_shared<Shared>(idle_ms)) {}

WorkerPool::~WorkerPool() {
  MutexLock lock(&shared_->mutex);
  shared_->stopping = true;
  // Idle workers end at once. Busy ones are not waited for: they hold the
  // queue, not the pool.
  shared_->work_signal.SignalAll();
}

bool WorkerPool::Post(Task task) {
  Worker* unstarted = nullptr;
  {
    MutexLock lock(&shared_->mutex);
    // Queued tasks already have their idle workers signalled; only a worker
    // beyond those is free for this one.
    const bool idle_free =
        shared_->idle > static_cast<int>(shared_->queue.size());
    if (idle_free || shared_->threads >= max_threads_) {
      shared_->queue.push_back(std::move(task));
      if (idle_free)
        shared_->work_signal.SignalOne();
      return true;
    }
    auto* worker = new Worker(shared_, std::move(task));
    // Counted before it starts: its first Next() takes this lock.
    ++shared_->threads;
    if (launcher_(worker))
      return true;
    --shared_->threads;
    unstarted = worker;
  }
  // Outside the lock: the task may hold the last reference to something
  // whose destruction takes time.
  delete unstarted;
  return false;
}

int WorkerPool::threads() {
  MutexLock lock(&shared_->mutex);
  return shared_->threads;
}

int WorkerPool::idle_threads() {
  MutexLock lock(&shared_->mutex);
  return shared_->idle;
}

int WorkerPool::queued_tasks() {
  MutexLock lock(&shared_->mutex);
  return static_cast<int>(shared_->queue.size());
}

}  // namespace tsq_shell::core
