// Test support: loggers and filters that record what reaches them.
#ifndef TSQ_SHARED_LOGGING_TEST_RECORDING_LOGGERS_H_
#define TSQ_SHARED_LOGGING_TEST_RECORDING_LOGGERS_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/Logging/rnl_log_protocols.h"
#include "Shared/ObjectModel/serial_queue.h"

namespace tsq_shared::test {

// Where and how a message reached a logger.
struct Delivery {
  RNLLogMessagePtr message;
  std::string queue_label;  // Of the queue the logger ran on; "" if none.
  std::string logger;       // The logger's name.
};

// A journal that several loggers of a test write to, so the order across
// loggers shows. Any thread.
class DeliveryJournal {
 public:
  void Add(Delivery delivery) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      deliveries_.push_back(std::move(delivery));
    }
    changed_.notify_all();
  }
  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return deliveries_;
  }
  // The formatted texts, in the order they arrived.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& delivery : deliveries())
      texts.push_back(delivery.message->formatted_string().value_or(""));
    return texts;
  }
  // Waits until `count` deliveries have arrived; false after 30 s.
  bool WaitForCount(size_t count) const {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30),
                             [&] { return deliveries_.size() >= count; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

// Allows messages as told and counts the questions.
class RecordingFilter : public RNLLogFilter {
 public:
  explicit RecordingFilter(bool allow) : allow_(allow) {}
  bool AllowLogMessage(const RNLLogMessage&) const override {
    asked_.fetch_add(1);
    return allow_.load();
  }
  void set_allow(bool allow) { allow_ = allow; }
  int asked() const { return asked_.load(); }

 private:
  std::atomic<bool> allow_;
  mutable std::atomic<int> asked_{0};
};

class RecordingSyncLogger : public RNLSyncLogger {
 public:
  RecordingSyncLogger(std::string name,
                      std::shared_ptr<DeliveryJournal> journal,
                      std::shared_ptr<const RNLLogFilter> filter = nullptr)
      : name_(std::move(name)),
        journal_(std::move(journal)),
        filter_(std::move(filter)) {}

  void LogWithMessage(const RNLLogMessagePtr& message) override {
    journal_->Add({message, SerialQueue::CurrentLabel(), name_});
  }
  std::shared_ptr<const RNLLogFilter> Filter() const override {
    return filter_;
  }

 private:
  const std::string name_;
  const std::shared_ptr<DeliveryJournal> journal_;
  const std::shared_ptr<const RNLLogFilter> filter_;
};

// An asynchronous logger on a queue named after it (or on none), answering
// one dispatch mode for every message.
class RecordingAsyncLogger : public RNLAsyncLogger {
 public:
  RecordingAsyncLogger(std::string name,
                       std::shared_ptr<DeliveryJournal> journal,
                       int64_t dispatch_mode,
                       bool has_queue = true,
                       std::shared_ptr<const RNLLogFilter> filter = nullptr)
      : name_(std::move(name)),
        journal_(std::move(journal)),
        dispatch_mode_(dispatch_mode),
        filter_(std::move(filter)),
        queue_(has_queue ? std::make_unique<SerialQueue>(name_) : nullptr) {}

  void LogWithMessage(const RNLLogMessagePtr& message) override {
    journal_->Add({message, SerialQueue::CurrentLabel(), name_});
  }
  std::shared_ptr<const RNLLogFilter> Filter() const override {
    return filter_;
  }
  int64_t DispatchModeForMessage(const RNLLogMessage&) override {
    return dispatch_mode_;
  }
  SerialQueue* OperationQueue() override { return queue_.get(); }

 private:
  const std::string name_;
  const std::shared_ptr<DeliveryJournal> journal_;
  const int64_t dispatch_mode_;
  const std::shared_ptr<const RNLLogFilter> filter_;
  const std::unique_ptr<SerialQueue> queue_;
};

// Adds a recording synchronous logger to the shared multiplexer while it
// lives. Lives on the test's stack.
class ScopedSharedMultiplexerRecorder {
 public:
  explicit ScopedSharedMultiplexerRecorder(
      std::shared_ptr<const RNLLogFilter> filter = nullptr)
      : journal_(std::make_shared<DeliveryJournal>()),
        logger_(std::make_shared<RecordingSyncLogger>("shared",
                                                      journal_,
                                                      std::move(filter))) {
    RNLLogMultiplexer::SharedInstance()->AddSyncLogger(logger_);
  }
  ScopedSharedMultiplexerRecorder(const ScopedSharedMultiplexerRecorder&) =
      delete;
  ScopedSharedMultiplexerRecorder& operator=(
      const ScopedSharedMultiplexerRecorder&) = delete;
  ~ScopedSharedMultiplexerRecorder() {
    RNLLogMultiplexer::SharedInstance()->RemoveSyncLogger(logger_);
  }

  const DeliveryJournal& journal() const { return *journal_; }
  std::vector<RNLLogMessagePtr> messages() const {
    std::vector<RNLLogMessagePtr> messages;
    for (const auto& delivery : journal_->deliveries())
      messages.push_back(delivery.message);
    return messages;
  }

 private:
  const std::shared_ptr<DeliveryJournal> journal_;
  const std::shared_ptr<RNLSyncLogger> logger_;
};

// Sets the shared multiplexer's capture switches while it lives and puts
// the old values back afterwards.
class ScopedCaptureSwitches {
 public:
  ScopedCaptureSwitches(bool capture, bool by_addresses)
      : multiplexer_(RNLLogMultiplexer::SharedInstance()),
        capture_(multiplexer_->CaptureCallStack()),
        by_addresses_(multiplexer_->CaptureCallStackAddresses()) {
    multiplexer_->SetCaptureCallStack(capture);
    multiplexer_->SetCaptureCallStackAddresses(by_addresses);
  }
  ScopedCaptureSwitches(const ScopedCaptureSwitches&) = delete;
  ScopedCaptureSwitches& operator=(const ScopedCaptureSwitches&) = delete;
  ~ScopedCaptureSwitches() {
    multiplexer_->SetCaptureCallStack(capture_);
    multiplexer_->SetCaptureCallStackAddresses(by_addresses_);
  }

 private:
  const std::shared_ptr<RNLLogMultiplexer> multiplexer_;
  const bool capture_;
  const bool by_addresses_;
};

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_LOGGING_TEST_RECORDING_LOGGERS_H_
