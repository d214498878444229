// The clock that times the engine's delayed tasks. Production runs on the
// monotonic clock; tests install a manual clock and advance it by hand, so
// delayed work runs exactly when a test says and never by accident of speed.
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_CLOCK_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tsq_platform::cef_engine {

// Milliseconds on a monotonic time line. Implementations are thread-safe;
// the task runtime borrows its clock, which must outlive it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() const = 0;
  // True when time moves only when someone advances it; waiters then sleep
  // until they are woken instead of until a deadline.
  virtual bool IsManual() const = 0;
};

// The monotonic system clock. Stateless; any thread.
class SteadyClock final : public Clock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool IsManual() const override { return false; }
};

// A clock that stands still until Advance. Owned by the test environment;
// read from any thread, advanced from the test's thread.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t NowMs() const override {
    return now_ms_.load(std::memory_order_acquire);
  }
  bool IsManual() const override { return true; }
  // Moves time forward by |ms| (negative values are ignored: time never
  // runs backwards). The owner must tell the task runtime afterwards.
  void Advance(int64_t ms) {
    if (ms > 0)
      now_ms_.fetch_add(ms, std::memory_order_acq_rel);
  }

 private:
  std::atomic<int64_t> now_ms_{0};
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_CLOCK_H_
