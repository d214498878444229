// Test support: toolbox-logger writers and filters that record what reaches
// them.
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_TEST_RECORDING_LOG_PARTS_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_TEST_RECORDING_LOG_PARTS_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Shared/toolbox_logger/plx_log_protocols.h"

namespace tsq_shared::test {

// Keeps each line with its level. Any thread.
class RecordingLogWriter : public PLXLogWriter {
 public:
  void LogMessage(const std::string& message, int32_t level) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(message, level);
  }
  std::vector<std::pair<std::string, int32_t>> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, int32_t>> lines_;
};

// Keeps everything and records how a logger takes it on and lets it go.
class AttachRecordingFilter : public PLXLogFilter {
 public:
  bool FilterAllowsMessage(const std::string&, int32_t) override {
    return true;
  }
  void DidAttachToLogger() override { events_.push_back("attach"); }
  void WillDetachFromLogger() override { events_.push_back("detach"); }
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::vector<std::string> events_;
};

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_TEST_RECORDING_LOG_PARTS_H_
