/*
 * Wraps pthread mutexes, condition variables and threads, and builds two kinds of thread on them.
 * Start() launches ThreadBody(), which calls Run() and then PostRun() and deletes the object if it
 * is not joinable. StoppableThread is joinable and ends through a flag that its work can poll,
 * followed by a join. AbandonableThread is detached: its PostRun() announces the end and then
 * holds the object alive until SafeToDelete() is called. Timed waits use absolute deadlines on the
 * wall clock.
 */
#include "shell/core/synchronization.h"

#include <cerrno>
#include <cstdint>

#include "shell/core/logging.h"

namespace tsq_shell::core {

// ---- Mutex -----------------------------------------------------------------

Mutex::Mutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so a thread holding the lock may take it again, but it must unlock as many times as
  // it locked.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&mutex_);
}

void Mutex::Lock() {
  pthread_mutex_lock(&mutex_);
}

void Mutex::Unlock() {
  pthread_mutex_unlock(&mutex_);
}

// ---- ConditionVariable -----------------------------------------------------

struct timespec ComputeDeadline(const struct timeval& now, int ms) {
  // A negative time becomes a deadline of now; its negative remainder would otherwise wrap around
  // in the unsigned arithmetic below.
  if (ms < 0)
    ms = 0;
  // At most 999000000 + 999999000, so 32 unsigned bits hold the sum.
  uint32_t nanoseconds = static_cast<uint32_t>(ms % 1000) * 1000000u +
                         static_cast<uint32_t>(now.tv_usec) * 1000u;
  time_t seconds = now.tv_sec + ms / 1000;
  // The sum stays below two seconds, so one carry is enough. With now at 10.7 s and ms = 1500,
  // 500000000 + 700000000 = 1200000000 becomes 200000000, and the seconds go from 11 to 12.
  if (nanoseconds >= 1000000000u) {
    nanoseconds -= 1000000000u;
    ++seconds;
  }
  struct timespec deadline = {};
  deadline.tv_sec = seconds;
  deadline.tv_nsec = static_cast<long>(nanoseconds);
  return deadline;
}

ConditionVariable::ConditionVariable() {
  // Default attributes select the realtime clock, which matches the gettimeofday() time that the
  // deadlines are built from.
  pthread_cond_init(&condition_, nullptr);
}

ConditionVariable::~ConditionVariable() {
  pthread_cond_destroy(&condition_);
}

void ConditionVariable::Wait(Mutex* mutex) {
  // The caller must hold the mutex exactly once: the wait undoes a single lock, so a nested one
  // would keep other threads out.
  pthread_cond_wait(&condition_, &mutex->mutex_);
}

bool ConditionVariable::WaitWithTimeout(Mutex* mutex, int ms) {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  return WaitUntil(mutex, ComputeDeadline(now, ms));
}

bool ConditionVariable::WaitUntil(Mutex* mutex,
                                  const struct timespec& deadline) {
  // False covers a timeout and any other error. True may be a spurious wakeup, so callers have to
  // test their condition again.
  return pthread_cond_timedwait(&condition_, &mutex->mutex_, &deadline) == 0;
}

void ConditionVariable::SignalOne() {
  pthread_cond_signal(&condition_);
}

void ConditionVariable::SignalAll() {
  pthread_cond_broadcast(&condition_);
}

// ---- Thread ----------------------------------------------------------------

Thread::Thread() : Thread(true) {}

Thread::Thread(bool joinable) : joinable_(joinable) {}

Thread::~Thread() {
  if (joinable_ && state_ == STARTED)
    TSQ_LOG(ERROR) << "Joinable thread destroyed without a call to join().";
}

bool Thread::Start() {
  if (state_ != NOT_STARTED) {
    TSQ_LOG(ERROR)
        << "Thread Start() called for thread that is not in a NOT_STARTED "
           "state.";
    return false;
  }
  // Set before the thread exists, as a detached object may be gone afterwards. The failure paths
  // below do not reset it, so an object gets only one attempt to start.
  state_ = STARTED;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    TSQ_LOG(ERROR) << "Call to pthread_attr_init() failed.";
    return false;
  }
  // A detached thread may finish and delete this object before
  // pthread_create() returns, so nothing below may touch a member of a
  // detached thread once it exists: read the flag first and keep the handle
  // in a local.
  const bool joinable = joinable_;
  if (pthread_attr_setdetachstate(
          &attributes,
          joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED) != 0) {
    TSQ_LOG(ERROR) << "Call to pthread_attr_setdetachstate() failed.";
    pthread_attr_destroy(&attributes);
    return false;
  }
  pthread_t handle;
  if (pthread_create(&handle, &attributes, &Thread::ThreadBody, this) != 0) {
    TSQ_LOG(ERROR) << "Call to pthread_create() failed.";
    pthread_attr_destroy(&attributes);
    return false;
  }
  if (joinable) {
    handle_ = handle;
    has_handle_ = true;
  }
  if (pthread_attr_destroy(&attributes) != 0)
    TSQ_LOG(ERROR) << "Call to pthread_attr_destroy() failed.";
  return true;
}

bool Thread::Join() {
  // A Start() that failed after its first check leaves the state STARTED
  // without a system thread; there is nothing to wait for then.
  if (state_ != STARTED || (joinable_ && !has_handle_)) {
    TSQ_LOG(ERROR) << "Thread Join() call made to thread that was not started.";
    return false;
  }
  if (!joinable_) {
    TSQ_LOG(ERROR) << "Thread Join() call made to thread that is not joinable.";
    return false;
  }
  // Changed before the wait, so a second Join() is refused even if pthread_join() fails.
  state_ = JOINED;
  if (pthread_join(handle_, nullptr) != 0) {
    TSQ_LOG(ERROR) << "Call to pthread_join() failed.";
    return false;
  }
  return true;
}

void Thread::PostRun() {}

// static
void* Thread::ThreadBody(void* thread) {
  Thread* self = static_cast<Thread*>(thread);
  self->Run();
  self->PostRun();
  // Detached objects must therefore be created with new, and PostRun() is the last point at which
  // their deletion can be held back.
  if (!self->joinable_)
    delete self;
  return nullptr;
}

// ---- StoppableThread -------------------------------------------------------

StoppableThread::StoppableThread() : Thread(true) {}

StoppableThread::~StoppableThread() = default;

void StoppableThread::Stop() {
  bool was_requested;
  {
    MutexLock lock(&mutex_);
    was_requested = stop_requested_;
    stop_requested_ = true;
  }
  // Joining happens outside the lock, because a Run() that polls stop_requested() needs the same
  // mutex to see the request. Only the first caller joins; later ones return at once, perhaps
  // before the thread has ended.
  if (!was_requested)
    Join();
}

bool StoppableThread::stop_requested() {
  MutexLock lock(&mutex_);
  return stop_requested_;
}

// ---- AbandonableThread -----------------------------------------------------

AbandonableThread::AbandonableThread() : Thread(false) {}

AbandonableThread::~AbandonableThread() = default;

bool AbandonableThread::WaitWithTimeout(int ms) {
  MutexLock lock(&finished_mutex_);
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  // Computed once, so that spurious wakeups do not extend the total wait.
  const struct timespec deadline = ComputeDeadline(now, ms);
  while (!finished_) {
    if (!finished_signal_.WaitUntil(&finished_mutex_, deadline))
      break;
  }
  return finished_;
}

void AbandonableThread::SafeToDelete() {
  MutexLock lock(&safe_to_delete_mutex_);
  safe_to_delete_ = true;
  // Signalled under the lock: PostRun() cannot return, and the object cannot be deleted, before
  // the mutex is released. After this call the owner must not use the object.
  safe_to_delete_signal_.SignalAll();
}

void AbandonableThread::PostRun() {
  {
    // Released before the second wait, since WaitWithTimeout() needs this mutex to return.
    MutexLock lock(&finished_mutex_);
    finished_ = true;
    finished_signal_.SignalAll();
  }
  MutexLock lock(&safe_to_delete_mutex_);
  // The flag covers a SafeToDelete() that came before this point, whose signal alone would be
  // lost.
  while (!safe_to_delete_)
    safe_to_delete_signal_.Wait(&safe_to_delete_mutex_);
}

}  // namespace tsq_shell::core
