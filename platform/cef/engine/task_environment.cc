/*
 * Wires a clock and a TaskRuntime together for a test and forwards the waiting calls to the
 * runtime.
 */
#include "platform/cef/engine/task_environment.h"

#include <atomic>
#include <utility>

namespace tsq_platform::cef_engine {

TaskEnvironment::TaskEnvironment(ClockKind clock) {
  if (clock == ClockKind::kManual) {
    auto manual = std::make_unique<ManualClock>();
    manual_clock_ = manual.get();
    clock_ = std::move(manual);
  } else {
    clock_ = std::make_unique<SteadyClock>();
  }
  // The runtime gets a plain pointer to the clock; it is declared after clock_ and so destroyed
  // before it.
  runtime_ = std::make_unique<TaskRuntime>(clock_.get());
  started_ = runtime_->Start();
}

TaskEnvironment::~TaskEnvironment() {
  runtime_->Stop();
}

void TaskEnvironment::AdvanceClock(int64_t ms) {
  if (!manual_clock_)
    return;
  // The time moves before the runtime is told, so that threads it wakes see the new time.
  manual_clock_->Advance(ms);
  runtime_->ClockChanged();
}

bool TaskEnvironment::RunUntilIdle(int64_t timeout_ms) {
  return runtime_->RunUntilIdle(timeout_ms);
}

bool TaskEnvironment::RunUntil(const std::function<bool()>& done,
                               int64_t timeout_ms) {
  return runtime_->RunUntil(done, timeout_ms);
}

bool TaskEnvironment::RunOn(CefThreadId thread,
                            std::function<void()> fn,
                            int64_t timeout_ms) {
  // Shared with the task, which may still run after RunOn has timed out and returned; a local flag
  // would be gone by then.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!CefPostTask(thread, base::BindOnce(
                               [](std::function<void()> f,
                                  std::shared_ptr<std::atomic<bool>> flag) {
                                 f();
                                 flag->store(true);
                               },
                               std::move(fn), ran))) {
    return false;
  }
  return runtime_->RunUntil([ran] { return ran->load(); }, timeout_ms);
}

}  // namespace tsq_platform::cef_engine
