// A plain, non-recursive lock that knows which thread holds it, so code can
// check that its caller holds it.
#ifndef TSQ_SHARED_OBJECTMODEL_UNFAIR_LOCK_H_
#define TSQ_SHARED_OBJECTMODEL_UNFAIR_LOCK_H_

#include <atomic>
#include <mutex>
#include <thread>

namespace tsq_shared {

// Owned by what it guards; any thread. Usable with std::lock_guard and
// std::unique_lock. Locking it again on the thread that holds it is a
// programming error, as with any non-recursive lock.
class UnfairLock {
 public:
  UnfairLock() = default;
  UnfairLock(const UnfairLock&) = delete;
  UnfairLock& operator=(const UnfairLock&) = delete;

  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

  // Whether the calling thread holds the lock.
  bool IsHeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // Reports an assertion failure (see assertion_handler.h) naming
  // `function` when the calling thread does not hold the lock.
  void AssertOwner(const char* function) const;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_UNFAIR_LOCK_H_
