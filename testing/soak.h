// Sizes for the tests that move gigabytes or run for minutes. Each runs
// twice: small in the default run, and at full size under the CTest label
// "soak" (scripts/soak), whose registration sets TSQ_SOAK=1.
#ifndef TSQ_TESTING_SOAK_H_
#define TSQ_TESTING_SOAK_H_

#include <stdlib.h>
#include <string.h>

#include <cstdint>

namespace tsq_testing {

// Whether this is the soak run.
inline bool IsSoakRun() {
  const char* soak = getenv("TSQ_SOAK");
  return soak != nullptr && strcmp(soak, "1") == 0;
}

// `soak` in the soak run, `small` otherwise, so that both runs go through
// the same code.
inline uint64_t SoakSize(uint64_t small, uint64_t soak) {
  return IsSoakRun() ? soak : small;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_SOAK_H_
