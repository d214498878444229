// The wall clock and sleeping.
//
// All functions are safe on any thread; only Sleep() blocks.
#ifndef TSQ_SHELL_CORE_TIME_UTILS_H_
#define TSQ_SHELL_CORE_TIME_UTILS_H_

#include <cstdint>
#include <ctime>

namespace tsq_shell::core {

// Fills *out with the current local time (seconds resolution) and returns out;
// null for a null out.
struct tm* GetCurrentTimeStruct(struct tm* out);
// The current local time by value.
struct tm GetCurrentTimeStruct();

// Wall-clock milliseconds since 1970.
int64_t GetTimeInMilliseconds();

// Blocks the calling thread for the given milliseconds (signals do not cut the
// wait short).
void Sleep(unsigned int milliseconds);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_TIME_UTILS_H_
