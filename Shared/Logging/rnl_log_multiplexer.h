// The process-wide fan-out of structured logging.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_MULTIPLEXER_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_MULTIPLEXER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Shared/Logging/rnl_log_protocols.h"
#include "Shared/ObjectModel/serial_queue.h"

namespace tsq_shared {

class RNLSystemLogger;

// Applies its filters to each message, then calls its synchronous loggers on
// the caller's thread and hands the message to its asynchronous loggers on
// their own queues, through the serial queue "RNLLogMultiplexer", so that
// hand-offs keep the order of the log calls.
//
// Ownership: shared by pointer; SharedInstance() lives for the process.
// Threads: any thread may log and change the filters and loggers. The lock
// guards only the three sets and the system logger; each change installs a
// new set, so a log call that is running keeps the sets it started with.
// Filters and loggers are called without the lock.
class RNLLogMultiplexer : public RNLLogMultiplexing, public RNLLogAppControl {
 public:
  // The process's multiplexer, made on first use over a system logger whose
  // filter is a RNLDefaultMinimumLogLevelFilter. Never destroyed.
  static std::shared_ptr<RNLLogMultiplexer> SharedInstance();

  // Starts with the system logger as its one synchronous logger (none when
  // null), no filters and no asynchronous loggers, and capture switches on,
  // on and off.
  explicit RNLLogMultiplexer(std::shared_ptr<RNLSystemLogger> system_logger);
  // The same over a system logger filtered by the default minimum level.
  RNLLogMultiplexer();
  RNLLogMultiplexer(const RNLLogMultiplexer&) = delete;
  RNLLogMultiplexer& operator=(const RNLLogMultiplexer&) = delete;
  ~RNLLogMultiplexer() override;

  // RNLLogMultiplexing. A null message is ignored. An asynchronous logger
  // whose filter allows the message and that answers the waiting dispatch
  // mode is called on its queue before this returns; the others later.
  void LogWithMessage(const RNLLogMessagePtr& message) override;
  void AddLogFilter(std::shared_ptr<const RNLLogFilter> filter) override;
  void RemoveLogFilter(
      const std::shared_ptr<const RNLLogFilter>& filter) override;
  // Adding a RNLSystemLogger takes the multiplexer's own system logger out
  // the first time, so the new one replaces it; later ones are added.
  void AddSyncLogger(std::shared_ptr<RNLSyncLogger> logger) override;
  void RemoveSyncLogger(const std::shared_ptr<RNLSyncLogger>& logger) override;
  void AddAsyncLogger(std::shared_ptr<RNLAsyncLogger> logger) override;
  void RemoveAsyncLogger(
      const std::shared_ptr<RNLAsyncLogger>& logger) override;

  // RNLLogAppControl.
  bool CaptureCallStack() const override;
  void SetCaptureCallStack(bool capture) override;
  bool CaptureCallStackAddresses() const override;
  void SetCaptureCallStackAddresses(bool capture) override;
  bool CaptureCallStackForErrorsAndAbove() const override;
  void SetCaptureCallStackForErrorsAndAbove(bool capture) override;

  // Waits until every hand-off queued by earlier log calls has reached the
  // asynchronous loggers' queues; it does not wait for those queues.
  void WaitForLogging();
  SerialQueue& logging_queue() { return logging_queue_; }

 private:
  template <typename T>
  using Set = std::shared_ptr<const std::vector<std::shared_ptr<T>>>;

  template <typename T>
  static Set<T> Adding(const Set<T>& set, std::shared_ptr<T> item);
  template <typename T>
  static Set<T> Removing(const Set<T>& set, const std::shared_ptr<T>& item);

  mutable std::recursive_mutex lock_;
  // Guarded by lock_.
  Set<const RNLLogFilter> filters_;
  Set<RNLSyncLogger> sync_loggers_;
  Set<RNLAsyncLogger> async_loggers_;
  std::shared_ptr<RNLSystemLogger> system_logger_;

  // Read and written by any thread without the lock.
  std::atomic<bool> capture_call_stack_{true};
  std::atomic<bool> capture_call_stack_addresses_{true};
  std::atomic<bool> capture_call_stack_for_errors_{false};

  // Last, so it is destroyed first and its pending hand-offs still find the
  // members above.
  SerialQueue logging_queue_{"RNLLogMultiplexer"};
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_MULTIPLEXER_H_
