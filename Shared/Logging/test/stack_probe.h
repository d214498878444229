// Test support: the calling thread's stack from a given return address on,
// to line captured call stacks up with.
#ifndef TSQ_SHARED_LOGGING_TEST_STACK_PROBE_H_
#define TSQ_SHARED_LOGGING_TEST_STACK_PROBE_H_

#include <execinfo.h>

#include <algorithm>
#include <vector>

namespace tsq_shared::test {

// The return addresses of the calling thread from `return_address` (for
// example __builtin_return_address(0) of a test function) on, outermost
// last; empty when that address is not on the stack. Frames that a
// sanitizer's wrapper of backtrace(3) adds are left out with the rest.
inline std::vector<void*> StackFrom(void* return_address) {
  std::vector<void*> frames(256);
  frames.resize(static_cast<size_t>(
      backtrace(frames.data(), static_cast<int>(frames.size()))));
  auto start = std::find(frames.begin(), frames.end(), return_address);
  return std::vector<void*>(start, frames.end());
}

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_LOGGING_TEST_STACK_PROBE_H_
