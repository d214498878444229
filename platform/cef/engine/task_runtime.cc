/*
 * Runs posted closures on a fixed set of named threads. A post passes through Enqueue into a queue
 * sorted by due time, from which the owning thread takes it once the clock reaches that time:
 * workers in Serve, the UI thread in RunMessageLoop or RunUntil. One condition variable carries
 * every wakeup, so a woken thread looks at the state again before it acts. Where both locks are
 * needed, g_runtime_mu is taken before mu_. Start must come before posting, and Stop joins the
 * workers before it drops what is left.
 */
#include "platform/cef/engine/task_runtime.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tsq_platform::cef_engine {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Guards the installed runtime. Posting holds it for the length of one
// enqueue, so a runtime can be uninstalled while other threads still post:
// they find no runtime and report failure.
std::mutex g_runtime_mu;
TaskRuntime* g_runtime = nullptr;

// Bounds a wait whose end nothing signals (the condition of RunUntil may
// change on a thread that is not one of ours).
constexpr auto kPollSlice = std::chrono::milliseconds(5);

}  // namespace

TaskRuntime::TaskRuntime(Clock* clock) : clock_(clock) {}

TaskRuntime::~TaskRuntime() {
  Stop();
}

TaskRuntime* TaskRuntime::Get() {
  std::lock_guard<std::mutex> guard(g_runtime_mu);
  return g_runtime;
}

bool TaskRuntime::Start() {
  {
    std::lock_guard<std::mutex> guard(g_runtime_mu);
    if (g_runtime)
      return false;
    g_runtime = this;
  }
  // A post that arrives between installation and this block finds running_ false and fails. The
  // new workers block on mu_ until the wait below releases it.
  std::unique_lock<std::mutex> lock(mu_);
  running_ = true;
  stopping_ = false;
  quit_requested_ = false;
  workers_registered_ = 0;
  // The UI queue gets an owner but no thread object, so Stop finds nothing to join for it.
  queues_[TID_UI].owner = std::this_thread::get_id();
  for (int i = 0; i < kThreadCount; ++i) {
    if (i == TID_UI)
      continue;
    queues_[i].thread = std::thread(&TaskRuntime::WorkerMain, this, i);
  }
  // CefCurrentlyOn must answer correctly from the first posted task on.
  cv_.wait(lock, [this] { return workers_registered_ == kThreadCount - 1; });
  return true;
}

void TaskRuntime::Stop() {
  {
    // Taking this mutex waits out a post that is already inside Enqueue; later posts find no
    // runtime.
    std::lock_guard<std::mutex> guard(g_runtime_mu);
    if (g_runtime == this)
      g_runtime = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_)
      return;
    stopping_ = true;
    cv_.notify_all();
  }
  // Joined without mu_, because a worker needs it to finish its current task and see stopping_. A
  // long task therefore delays Stop.
  for (Queue& queue : queues_) {
    if (queue.thread.joinable())
      queue.thread.join();
  }
  std::vector<base::OnceClosure> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Queue& queue : queues_) {
      for (auto& entry : queue.tasks)
        dropped.push_back(std::move(entry.second));
      queue.tasks.clear();
      queue.owner = std::thread::id();
      queue.busy = false;
    }
    running_ = false;
  }
  // The dropped tasks release what they hold here, outside the lock; their
  // destructors may post, which now fails quietly.
  dropped.clear();
}

bool TaskRuntime::PostToInstalled(CefThreadId thread,
                                  base::OnceClosure closure,
                                  int64_t delay_ms) {
  {
    std::lock_guard<std::mutex> guard(g_runtime_mu);
    if (g_runtime && g_runtime->Enqueue(thread, closure, delay_ms))
      return true;
  }
  // |closure| dies here, after the guard is gone: its destructor may post.
  return false;
}

bool TaskRuntime::CurrentlyOnInstalled(CefThreadId thread) {
  std::lock_guard<std::mutex> guard(g_runtime_mu);
  return g_runtime && g_runtime->CurrentlyOn(thread);
}

// Targets this runtime whether or not it is the installed one.
bool TaskRuntime::PostTask(CefThreadId thread,
                           base::OnceClosure closure,
                           int64_t delay_ms) {
  return Enqueue(thread, closure, delay_ms);
}

bool TaskRuntime::Enqueue(CefThreadId thread,
                          base::OnceClosure& closure,
                          int64_t delay_ms) {
  if (thread < 0 || thread >= kThreadCount || !closure)
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || stopping_)
    return false;
  // A negative delay counts as zero: at clock 1000, delays of 50 and -5 give due times 1050 and
  // 1000. The sequence number keeps keys unique, so two tasks due at 1050 both stay and run in
  // posting order.
  const int64_t due = clock_->NowMs() + std::max<int64_t>(delay_ms, 0);
  queues_[thread].tasks.emplace(std::make_pair(due, next_sequence_++),
                                std::move(closure));
  // All threads share cv_, so waking just one could pick a thread that serves another queue.
  cv_.notify_all();
  return true;
}

bool TaskRuntime::CurrentlyOn(CefThreadId thread) const {
  if (thread < 0 || thread >= kThreadCount)
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && queues_[thread].owner == std::this_thread::get_id();
}

void TaskRuntime::WorkerMain(int index) {
  Queue& queue = queues_[index];
  std::unique_lock<std::mutex> lock(mu_);
  queue.owner = std::this_thread::get_id();
  ++workers_registered_;
  cv_.notify_all();
  Serve(lock, queue, [this] { return stopping_; });
}

void TaskRuntime::Serve(std::unique_lock<std::mutex>& lock,
                        Queue& queue,
                        const std::function<bool()>& done) {
  while (!done()) {
    base::OnceClosure task;
    if (TakeReadyTask(queue, &task)) {
      // Set under the same lock as the removal, so IdleLocked cannot see the task gone from the
      // queue but not yet running.
      queue.busy = true;
      lock.unlock();
      std::move(task).Run();
      lock.lock();
      queue.busy = false;
      cv_.notify_all();
      continue;
    }
    WaitForWork(lock, &queue, SteadyTime::max());
  }
}

bool TaskRuntime::TakeReadyTask(Queue& queue, base::OnceClosure* task) {
  if (queue.tasks.empty())
    return false;
  auto first = queue.tasks.begin();
  // The map is sorted by due time, so if the first task is not ready, no other is.
  if (first->first.first > clock_->NowMs())
    return false;
  *task = std::move(first->second);
  queue.tasks.erase(first);
  return true;
}

void TaskRuntime::WaitForWork(std::unique_lock<std::mutex>& lock,
                              const Queue* queue,
                              SteadyTime deadline) {
  SteadyTime until = deadline;
  // Due times on a manual clock say nothing about real time; such a wait relies on ClockChanged to
  // wake it.
  if (queue && !queue->tasks.empty() && !clock_->IsManual()) {
    // Due at 1050 and now 1020 gives a 30 ms wait. An early or spurious wakeup does no harm, since
    // callers loop and check again.
    const int64_t wait_ms = queue->tasks.begin()->first.first - clock_->NowMs();
    until = std::min(until, std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(wait_ms));
  }
  if (until == SteadyTime::max())
    cv_.wait(lock);
  else
    cv_.wait_until(lock, until);
}

bool TaskRuntime::IdleLocked() const {
  const int64_t now = clock_->NowMs();
  const std::thread::id caller = std::this_thread::get_id();
  for (const Queue& queue : queues_) {
    // A UI thread that asks is itself the only work running there.
    if (queue.busy && queue.owner != caller)
      return false;
    if (!queue.tasks.empty() && queue.tasks.begin()->first.first <= now)
      return false;
  }
  return true;
}

bool TaskRuntime::RunOneUiTask() {
  Queue& ui = queues_[TID_UI];
  base::OnceClosure task;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || stopping_ || !TakeReadyTask(ui, &task))
      return false;
    ui.busy = true;
  }
  std::move(task).Run();
  std::lock_guard<std::mutex> lock(mu_);
  ui.busy = false;
  cv_.notify_all();
  return true;
}

void TaskRuntime::RunMessageLoop() {
  if (!CurrentlyOn(TID_UI))
    return;
  std::unique_lock<std::mutex> lock(mu_);
  Serve(lock, queues_[TID_UI],
        [this] { return !running_ || stopping_ || quit_requested_; });
  // Consumes the request, so with nested loops one quit ends the inner loop and the outer one goes
  // on.
  quit_requested_ = false;
}

void TaskRuntime::QuitMessageLoop() {
  std::lock_guard<std::mutex> lock(mu_);
  quit_requested_ = true;
  cv_.notify_all();
}

bool TaskRuntime::RunUntil(const std::function<bool()>& done,
                           int64_t timeout_ms) {
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool on_ui = CurrentlyOn(TID_UI);
  while (true) {
    // Asked without mu_, which the condition of RunUntilIdle locks itself.
    if (done())
      return true;
    if (on_ui && RunOneUiTask())
      continue;
    std::unique_lock<std::mutex> lock(mu_);
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lock.unlock();
      return done();
    }
    Queue& ui = queues_[TID_UI];
    // A task may have become ready since RunOneUiTask looked, and its notification is already
    // spent. Checking under the lock avoids sleeping past it.
    if (on_ui && !ui.tasks.empty() &&
        ui.tasks.begin()->first.first <= clock_->NowMs()) {
      continue;
    }
    WaitForWork(lock, on_ui ? &ui : nullptr,
                std::min(deadline, now + kPollSlice));
  }
}

bool TaskRuntime::RunUntilIdle(int64_t timeout_ms) {
  return RunUntil(
      [this] {
        std::lock_guard<std::mutex> lock(mu_);
        return IdleLocked();
      },
      timeout_ms);
}

void TaskRuntime::ClockChanged() {
  // A waiter reads the clock and goes to sleep under mu_, so locking here keeps the notification
  // from falling between the two.
  std::lock_guard<std::mutex> lock(mu_);
  cv_.notify_all();
}

}  // namespace tsq_platform::cef_engine
