// The roles of structured logging: filters, loggers (synchronous and
// asynchronous), formatters, and the two faces of the multiplexer that fans
// messages out to loggers.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_PROTOCOLS_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_PROTOCOLS_H_

#include <cstdint>
#include <memory>
#include <string>

namespace tsq_shared {

class RNLLogMessage;
class SerialQueue;
using RNLLogMessagePtr = std::shared_ptr<const RNLLogMessage>;

// Levels of structured messages. Filters compare them as numbers; other
// values may occur and are passed on as they are.
inline constexpr uint64_t kRNLLogLevelDebug = 1;
inline constexpr uint64_t kRNLLogLevelInfo = 2;
inline constexpr uint64_t kRNLLogLevelError = 3;
inline constexpr uint64_t kRNLLogLevelFault = 4;

// Decides per message. Filters keep no changing state, so any thread may ask.
class RNLLogFilter {
 public:
  virtual ~RNLLogFilter() = default;
  virtual bool AllowLogMessage(const RNLLogMessage& message) const = 0;
};

// Receives messages. Filter() may be null, which allows everything.
class RNLLogger {
 public:
  virtual ~RNLLogger() = default;
  virtual void LogWithMessage(const RNLLogMessagePtr& message) = 0;
  virtual std::shared_ptr<const RNLLogFilter> Filter() const = 0;
};

// A logger that the multiplexer calls in place, on the logging thread; it may
// be called from several threads at once.
class RNLSyncLogger : public RNLLogger {};

// A logger that the multiplexer calls on its own operation queue.
class RNLAsyncLogger : public RNLLogger {
 public:
  // The dispatch mode in which the multiplexer hands the message over on
  // the logger's queue and waits for it before the log call returns; in any
  // other mode the log call does not wait.
  static constexpr int64_t kDispatchModeWait = 2;

  virtual int64_t DispatchModeForMessage(const RNLLogMessage& message) = 0;
  // The queue the logger is called on; owned by the logger. A logger
  // without one is never called.
  virtual SerialQueue* OperationQueue() = 0;
};

// Turns a message into one line of text.
class RNLLogFormatter {
 public:
  virtual ~RNLLogFormatter() = default;
  virtual std::string FormattedLogMessage(const RNLLogMessage& message) = 0;
};

// Accepts messages and the filters and loggers they go through. Null
// arguments are ignored.
class RNLLogMultiplexing {
 public:
  virtual ~RNLLogMultiplexing() = default;
  virtual void LogWithMessage(const RNLLogMessagePtr& message) = 0;
  virtual void AddLogFilter(std::shared_ptr<const RNLLogFilter> filter) = 0;
  virtual void RemoveLogFilter(
      const std::shared_ptr<const RNLLogFilter>& filter) = 0;
  virtual void AddSyncLogger(std::shared_ptr<RNLSyncLogger> logger) = 0;
  virtual void RemoveSyncLogger(
      const std::shared_ptr<RNLSyncLogger>& logger) = 0;
  virtual void AddAsyncLogger(std::shared_ptr<RNLAsyncLogger> logger) = 0;
  virtual void RemoveAsyncLogger(
      const std::shared_ptr<RNLAsyncLogger>& logger) = 0;
};

// The switches a program sets for call-stack capture. Any thread.
class RNLLogAppControl {
 public:
  virtual ~RNLLogAppControl() = default;
  // Whether errors and faults carry a call stack.
  virtual bool CaptureCallStack() const = 0;
  virtual void SetCaptureCallStack(bool capture) = 0;
  // Whether that call stack keeps raw return addresses rather than symbols.
  virtual bool CaptureCallStackAddresses() const = 0;
  virtual void SetCaptureCallStackAddresses(bool capture) = 0;
  // A third switch for errors and above, kept for programs that read it;
  // nothing in the library acts on it.
  virtual bool CaptureCallStackForErrorsAndAbove() const = 0;
  virtual void SetCaptureCallStackForErrorsAndAbove(bool capture) = 0;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_PROTOCOLS_H_
