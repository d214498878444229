/*
 * Binds an object to one thread by remembering a thread id, with the empty id meaning unbound. A
 * query on a detached checker also writes, so test and bind share one lock: of two racing threads,
 * only the first gets true.
 */
#include "shell/core/thread_checker.h"

namespace tsq_shell::core {

ThreadChecker::ThreadChecker() : bound_thread_(std::this_thread::get_id()) {}

ThreadChecker::~ThreadChecker() = default;

bool ThreadChecker::CalledOnValidThread() const {
  MutexLock lock(&mutex_);
  if (bound_thread_ == std::thread::id())
    bound_thread_ = std::this_thread::get_id();
  return bound_thread_ == std::this_thread::get_id();
}

void ThreadChecker::DetachFromThread() {
  MutexLock lock(&mutex_);
  bound_thread_ = std::thread::id();
}

}  // namespace tsq_shell::core
