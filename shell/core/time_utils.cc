/*
 * Wraps the C library's local time, wall clock and sleep calls. The millisecond clock can jump
 * when the system time is set.
 */
#include "shell/core/time_utils.h"

#include <sys/time.h>

#include <cerrno>

namespace tsq_shell::core {

struct tm* GetCurrentTimeStruct(struct tm* out) {
  if (!out)
    return nullptr;
  const time_t now = time(nullptr);
  localtime_r(&now, out);
  return out;
}

struct tm GetCurrentTimeStruct() {
  struct tm now = {};
  GetCurrentTimeStruct(&now);
  return now;
}

int64_t GetTimeInMilliseconds() {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  // Widening before the multiplication keeps the product in 64 bits. For 5 s and 678901 us the
  // result is 5000 + 678 = 5678; the division truncates.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void Sleep(unsigned int milliseconds) {
  // nanosleep rejects a nanosecond part of a full second or more, so 1500 ms is split into 1 s and
  // 500000000 ns.
  struct timespec remaining = {
      .tv_sec = static_cast<time_t>(milliseconds / 1000),
      .tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early; go on sleeping for what is left.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace tsq_shell::core
