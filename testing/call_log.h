#ifndef TSQ_TESTING_CALL_LOG_H_
#define TSQ_TESTING_CALL_LOG_H_

#include <mutex>
#include <string>
#include <vector>

namespace tsq_testing {

// What a test's fakes were asked to do, one line a call in the order the
// calls came, from any thread.
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(call);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_CALL_LOG_H_
