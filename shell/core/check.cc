#include "shell/core/check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tsq_shell::core::internal {

void DcheckFailed(const char* file, int line, const char* condition) {
  // fprintf to an unbuffered stderr; no allocation, so it works even when the
  // failure is inside the allocator or the logger.
  std::fprintf(stderr, "%s:%d: Check failed: %s\n", file ? file : "?", line,
               condition ? condition : "?");
  std::fflush(stderr);
  std::abort();
}

}  // namespace tsq_shell::core::internal
