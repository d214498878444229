#ifndef TSQ_TESTING_WAIT_UNTIL_H_
#define TSQ_TESTING_WAIT_UNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

namespace tsq_testing {

// How long a test waits for an effect on another thread or in another
// process before it gives up. Long on purpose: a busy two-core machine under
// the sanitizers can take seconds for what takes milliseconds alone, and a
// passing test never waits the whole time.
inline constexpr std::chrono::milliseconds kDefaultWaitDeadline{30000};

// Calls |condition| until it returns true or |deadline| has passed since the
// call began, with a short pause between calls so the thread or process being
// waited on gets the processor. Returns whether |condition| became true; it is
// asked once more after the deadline, so a condition that became true during
// the last pause still counts.
//
// For tests only: production code waits on events. Call from the test's own
// thread; |condition| runs on that thread and must not block.
inline bool WaitUntil(
    const std::function<bool()>& condition,
    std::chrono::milliseconds deadline = kDefaultWaitDeadline,
    std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return condition();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_WAIT_UNTIL_H_
