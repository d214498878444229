// Checks that a thread-affine object is used on one thread only.
//
// A class tied to one thread holds a ThreadChecker member and opens each
// method with TSQ_DCHECK_CALLED_ON_VALID_THREAD(checker_). The checker binds
// to the thread that constructs it; an object built on one thread and then
// handed to another calls DetachFromThread() once, and the checker binds to
// the next thread that asks.
//
// The checker itself may be queried from any thread. In release builds the
// macro compiles out, so the checks cost nothing there.
#ifndef TSQ_SHELL_CORE_THREAD_CHECKER_H_
#define TSQ_SHELL_CORE_THREAD_CHECKER_H_

#include <thread>

#include "shell/core/check.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::core {

class ThreadChecker {
 public:
  ThreadChecker();
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;
  ~ThreadChecker();

  // True on the bound thread. A detached checker binds to the calling thread
  // and returns true.
  bool CalledOnValidThread() const;

  // Forgets the bound thread; the next CalledOnValidThread() binds again.
  void DetachFromThread();

 private:
  mutable Mutex mutex_;
  mutable std::thread::id bound_thread_;  // Guarded by mutex_; empty: none.
};

}  // namespace tsq_shell::core

#define TSQ_DCHECK_CALLED_ON_VALID_THREAD(checker) \
  TSQ_DCHECK((checker).CalledOnValidThread())

#endif  // TSQ_SHELL_CORE_THREAD_CHECKER_H_
