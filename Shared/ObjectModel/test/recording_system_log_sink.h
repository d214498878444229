// Test support: a system-log sink that keeps every line, and a guard that
// makes one the libraries' default sink for the life of a test.
#ifndef TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_SYSTEM_LOG_SINK_H_
#define TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_SYSTEM_LOG_SINK_H_

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Shared/ObjectModel/system_log_sink.h"

namespace tsq_shared::test {

struct SystemLogLine {
  std::string subsystem;
  std::string category;
  SystemLogType type;
  std::string text;
};

// Keeps the lines it is given; every type is enabled unless a test turns it
// off. Any thread.
class RecordingSystemLogSink : public SystemLogSink {
 public:
  bool IsTypeEnabled(std::string_view,
                     std::string_view,
                     SystemLogType type) override {
    std::lock_guard<std::mutex> hold(lock_);
    return !disabled_.count(type);
  }
  void Write(std::string_view subsystem,
             std::string_view category,
             SystemLogType type,
             std::string_view text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back({std::string(subsystem), std::string(category), type,
                      std::string(text)});
  }

  void SetTypeEnabled(SystemLogType type, bool enabled) {
    std::lock_guard<std::mutex> hold(lock_);
    if (enabled)
      disabled_.erase(type);
    else
      disabled_.insert(type);
  }
  std::vector<SystemLogLine> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<SystemLogLine> lines_;
  std::set<SystemLogType> disabled_;
};

// Sends the libraries' system-log lines to a recording sink while it lives,
// so no test writes to the machine's log. Lives on the test's stack.
class ScopedRecordingSystemLog {
 public:
  ScopedRecordingSystemLog()
      : previous_(SetDefaultSystemLogSinkForTesting(&sink_)) {}
  ScopedRecordingSystemLog(const ScopedRecordingSystemLog&) = delete;
  ScopedRecordingSystemLog& operator=(const ScopedRecordingSystemLog&) = delete;
  ~ScopedRecordingSystemLog() { SetDefaultSystemLogSinkForTesting(previous_); }

  RecordingSystemLogSink& sink() { return sink_; }

 private:
  RecordingSystemLogSink sink_;
  SystemLogSink* const previous_;
};

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_OBJECTMODEL_TEST_RECORDING_SYSTEM_LOG_SINK_H_
