// Test support: assertion handlers that record or throw instead of ending the
// process.
#ifndef TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_ASSERTION_HANDLER_H_
#define TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_ASSERTION_HANDLER_H_

#include <mutex>
#include <string>
#include <vector>

#include "Shared/ObjectModel/assertion_handler.h"

namespace tsq_shared::test {

struct AssertionReport {
  std::string function;
  std::string file;
  uint64_t line;
  std::string description;
};

// Keeps every report and returns, so the reporting code goes on. Any thread.
class RecordingAssertionHandler : public AssertionHandler {
 public:
  void HandleFailure(const std::string& function,
                     const std::string& file,
                     uint64_t line,
                     const std::string& description) override {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back({function, file, line, description});
  }

  std::vector<AssertionReport> reports() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  std::vector<std::string> descriptions() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> texts;
    for (const auto& report : reports_)
      texts.push_back(report.description);
    return texts;
  }

 private:
  mutable std::mutex lock_;
  std::vector<AssertionReport> reports_;
};

// Throws a NamedException named "AssertionFailure" with the description as
// its reason, so a test can see a report end the operation.
class ThrowingAssertionHandler : public AssertionHandler {
 public:
  static constexpr const char kName[] = "AssertionFailure";

  void HandleFailure(const std::string&,
                     const std::string&,
                     uint64_t,
                     const std::string& description) override {
    throw NamedException(kName, description);
  }
};

// Installs a recording handler for the calling thread while it lives.
class ScopedRecordingAssertions {
 public:
  ScopedRecordingAssertions() : scope_(&handler_) {}

  const RecordingAssertionHandler& handler() const { return handler_; }
  std::vector<std::string> descriptions() const {
    return handler_.descriptions();
  }

 private:
  RecordingAssertionHandler handler_;
  ScopedThreadAssertionHandler scope_;
};

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_ASSERTION_HANDLER_H_
