// Collects replies that arrive on another thread, for the tests to wait on.
#ifndef TSQ_UPDATER_CLIENT_TEST_REPLY_RECORDER_H_
#define TSQ_UPDATER_CLIENT_TEST_REPLY_RECORDER_H_

#include <mutex>
#include <vector>

#include "testing/wait_until.h"

namespace lpx_testing {

// Holds the values handed to Add in order of arrival. Add may be called from
// any thread; the rest from the test's thread.
template <typename T>
class ReplyRecorder {
 public:
  void Add(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    values_.push_back(std::move(value));
  }
  // Waits until `count` values have arrived; false after the deadline.
  bool WaitFor(size_t count) {
    return tsq_testing::WaitUntil([&] { return size() >= count; });
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock_);
    return values_.size();
  }
  T at(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    return values_.at(index);
  }

 private:
  std::mutex lock_;
  std::vector<T> values_;
};

}  // namespace lpx_testing

#endif  // TSQ_UPDATER_CLIENT_TEST_REPLY_RECORDER_H_
