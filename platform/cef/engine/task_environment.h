// A test's own engine threads: TID_UI is the test's thread, the other named
// threads run for real, and delayed tasks follow a manual clock unless the
// test asks for the real one. For tests of code that posts tasks but needs no
// browser; the in-process engine builds on the same runtime.
#ifndef TSQ_PLATFORM_CEF_ENGINE_TASK_ENVIRONMENT_H_
#define TSQ_PLATFORM_CEF_ENGINE_TASK_ENVIRONMENT_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_clock.h"
#include "platform/cef/engine/task_runtime.h"

namespace tsq_platform::cef_engine {

// Owned by the test (one per test, on the test's thread, which becomes
// TID_UI). Methods are called on that thread. Waits are bounded by real-time
// limits so that a broken test fails instead of hanging.
class TaskEnvironment {
 public:
  enum class ClockKind { kManual, kReal };
  static constexpr int64_t kDefaultTimeoutMs = 20000;

  explicit TaskEnvironment(ClockKind clock = ClockKind::kManual);
  TaskEnvironment(const TaskEnvironment&) = delete;
  TaskEnvironment& operator=(const TaskEnvironment&) = delete;
  // Stops the threads; tasks still queued are dropped.
  ~TaskEnvironment();

  // False when another engine was already running in this process.
  bool started() const { return started_; }

  // Moves the manual clock forward and wakes the threads; tasks that become
  // due run in due order. Does nothing with the real clock.
  void AdvanceClock(int64_t ms);
  int64_t NowMs() const { return clock_->NowMs(); }

  // Runs UI tasks here until no named thread has a ready task or runs one.
  bool RunUntilIdle(int64_t timeout_ms = kDefaultTimeoutMs);
  // Runs UI tasks here until |done| is true.
  bool RunUntil(const std::function<bool()>& done,
                int64_t timeout_ms = kDefaultTimeoutMs);
  // Posts |fn| to |thread| and runs UI tasks until it has run. Returns false
  // when the post failed or the time ran out.
  bool RunOn(CefThreadId thread,
             std::function<void()> fn,
             int64_t timeout_ms = kDefaultTimeoutMs);

  TaskRuntime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<Clock> clock_;
  ManualClock* manual_clock_ = nullptr;  // clock_ when manual.
  std::unique_ptr<TaskRuntime> runtime_;
  bool started_ = false;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TASK_ENVIRONMENT_H_
