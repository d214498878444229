// Debug-only invariant checks.
//
// TSQ_DCHECK(condition) aborts the process with the failed condition and its
// source position when the condition is false, in every build that does not
// define NDEBUG (debug, test and sanitizer builds). In release builds the
// condition is still compiled, so it cannot rot, but never evaluated.
//
// Use it for the program's own invariants only. Input that comes from outside
// the process (requests, files, archives, preferences) is never checked with
// it: bad input gets an error result and a log line instead.
#ifndef TSQ_SHELL_CORE_CHECK_H_
#define TSQ_SHELL_CORE_CHECK_H_

#if !defined(NDEBUG) || defined(TSQ_DCHECK_ALWAYS_ON)
#define TSQ_DCHECK_IS_ON() 1
#else
#define TSQ_DCHECK_IS_ON() 0
#endif

namespace tsq_shell::core::internal {

// Writes "file:line: Check failed: condition" to stderr and aborts. Never
// returns. Safe on any thread; it allocates nothing.
[[noreturn]] void DcheckFailed(const char* file,
                               int line,
                               const char* condition);

}  // namespace tsq_shell::core::internal

#if TSQ_DCHECK_IS_ON()
#define TSQ_DCHECK(condition)                                                  \
  ((condition) ? static_cast<void>(0)                                          \
               : ::tsq_shell::core::internal::DcheckFailed(__FILE__, __LINE__, \
                                                           #condition))
#else
// The condition sits in an unevaluated operand, so it is type-checked but
// costs nothing and has no side effects.
#define TSQ_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

#endif  // TSQ_SHELL_CORE_CHECK_H_
