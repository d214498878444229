// Threads, locks and signals of the shell.
//
// Every worker thread of the shell is an object of a class derived from
// Thread, a thin wrapper of a POSIX thread with a virtual body. Two
// refinements serve the common patterns:
//  - StoppableThread: a long-running loop that is asked to stop and then
//    joined (monitors, local servers, the folder eraser);
//  - AbandonableThread: one piece of work whose owner may wait for it for a
//    while and then walks away, leaving the thread to delete itself.
// Mutex (always recursive) and ConditionVariable are the shell's only lock and
// signal types.
//
// Misuse and failed system calls are logged at ERROR and reported through the
// result; nothing here aborts the process.
#ifndef TSQ_SHELL_CORE_SYNCHRONIZATION_H_
#define TSQ_SHELL_CORE_SYNCHRONIZATION_H_

#include <pthread.h>
#include <sys/time.h>

#include <ctime>

namespace tsq_shell::core {

// A recursive lock: the thread that holds it may lock it again and must unlock
// it as often as it locked it. Owned by whatever it guards; any thread.
class Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  void Lock();
  void Unlock();

 private:
  friend class ConditionVariable;

  pthread_mutex_t mutex_;
};

// Holds a Mutex for the lifetime of the object, so every return path unlocks.
// Lives on the stack of the thread that locked.
class MutexLock {
 public:
  // mutex is not owned and must outlive this object.
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_->Unlock(); }

 private:
  Mutex* const mutex_;
};

// A condition variable used together with a Mutex that the caller passes to
// each wait. The waiting thread must hold that mutex exactly once: a recursive
// lock held several times is not released by the wait. Waits may wake without
// a signal, so callers loop on their own condition. Any thread.
class ConditionVariable {
 public:
  ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  ~ConditionVariable();

  // Blocks until signalled. The caller holds mutex.
  void Wait(Mutex* mutex);

  // Blocks until signalled or until ms milliseconds from now have passed on
  // the wall clock. True when woken, false on time-out or error. The caller
  // holds mutex.
  bool WaitWithTimeout(Mutex* mutex, int ms);

  // Blocks until signalled or until the absolute wall-clock deadline (see
  // ComputeDeadline). For loops that wait several times for one deadline.
  bool WaitUntil(Mutex* mutex, const struct timespec& deadline);

  void SignalOne();
  void SignalAll();

 private:
  pthread_cond_t condition_;
};

// The absolute wall-clock deadline ms milliseconds after now. A negative ms
// counts as 0.
struct timespec ComputeDeadline(const struct timeval& now, int ms);

// Base of every worker thread. The owner calls Start() once; a joinable
// thread must then be joined with Join() before the object is destroyed. A
// detached thread deletes its own object when its body ends, so its owner must
// not touch it after Start() (AbandonableThread adds a handshake for that).
//
// Threads: Start(), Join() and destruction belong to the owner; Run() and
// PostRun() run on the new thread. The state is not locked.
class Thread {
 public:
  enum State {
    NOT_STARTED = 0,
    STARTED = 1,
    JOINED = 2,
  };

  // A joinable thread.
  Thread();
  // Joinable or detached by the argument.
  explicit Thread(bool joinable);

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A joinable thread that was started and not joined logs an error; the
  // system thread is neither joined nor detached.
  virtual ~Thread();

  // Starts the system thread. False, with an error line, when the thread was
  // started before or a system call failed; the state is STARTED in both
  // failure cases past the first check, so an object runs at most once.
  bool Start();

  // Waits for a started joinable thread to end. False, with an error line,
  // when the thread is not started, detached, already joined, or the wait
  // failed.
  bool Join();

  State state() const { return state_; }
  bool joinable() const { return joinable_; }

  // The thread's body; runs on the new thread.
  virtual void Run() = 0;
  // Runs on the new thread after Run(). Does nothing by default.
  virtual void PostRun();

 private:
  static void* ThreadBody(void* thread);

  State state_ = NOT_STARTED;
  pthread_t handle_ = {};
  // Whether handle_ names a system thread; a Start() that failed after its
  // first check leaves the state STARTED without one.
  bool has_handle_ = false;
  const bool joinable_;
};

// A joinable thread whose Run() polls stop_requested() and returns when it is
// true. The owner calls Stop(), which also joins; later calls do nothing.
// Stop() must not be called from the thread itself.
class StoppableThread : public Thread {
 public:
  StoppableThread();
  ~StoppableThread() override;

  // Sets the stop flag and, the first time only, joins the thread. The flag's
  // lock is released before the join, so stop_requested() never blocks behind
  // it.
  void Stop();

  // The stop flag. Any thread.
  bool stop_requested();

 private:
  Mutex mutex_;
  bool stop_requested_ = false;  // Guarded by mutex_.
};

// A detached thread for one piece of work. The owner starts it, may wait for
// it with WaitWithTimeout(), and must always end with SafeToDelete(), after
// which it never touches the object again. The thread deletes itself once Run()
// has ended and SafeToDelete() has been called, whichever comes last.
//
// After a timed-out wait the owner has let go, but the thread keeps running:
// Run() may still use whatever the subclass holds, so a subclass must own (or
// hold references to) everything its Run() touches.
//
// Two separate lock/signal pairs carry the handshake, so the owner's wait and
// the thread's wait never share a lock.
class AbandonableThread : public Thread {
 public:
  AbandonableThread();
  ~AbandonableThread() override;

  // Owner side: waits until Run() has ended or ms milliseconds have passed.
  // True when it has ended (also when it ended before the call).
  bool WaitWithTimeout(int ms);

  // Owner side: lets the thread delete itself. The owner must not touch the
  // object afterwards.
  void SafeToDelete();

  // Thread side: reports that Run() ended, then waits for SafeToDelete().
  void PostRun() override;

 private:
  Mutex finished_mutex_;
  ConditionVariable finished_signal_;
  bool finished_ = false;  // Guarded by finished_mutex_.

  bool safe_to_delete_ = false;  // Guarded by safe_to_delete_mutex_.
  Mutex safe_to_delete_mutex_;
  ConditionVariable safe_to_delete_signal_;
};

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_SYNCHRONIZATION_H_
