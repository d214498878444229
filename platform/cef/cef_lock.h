// The engine layer's lock: a plain (non-recursive) mutex with the names the
// shell's engine-facing classes use, and a scoped holder.
#ifndef TSQ_PLATFORM_CEF_CEF_LOCK_H_
#define TSQ_PLATFORM_CEF_CEF_LOCK_H_

#include <mutex>

namespace base {

// A non-recursive mutex. Owned by the object it guards; any thread.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  // Returns true when the lock was free and is now held.
  bool Try() { return mutex_.try_lock(); }

  // For std::lock_guard and friends.
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::mutex mutex_;
};

// Holds |lock| for the holder's scope. The lock must outlive the holder.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { lock_.Release(); }

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // TSQ_PLATFORM_CEF_CEF_LOCK_H_
