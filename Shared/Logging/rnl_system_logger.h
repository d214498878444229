// The synchronous logger that writes structured messages to the system log.
#ifndef TSQ_SHARED_LOGGING_RNL_SYSTEM_LOGGER_H_
#define TSQ_SHARED_LOGGING_RNL_SYSTEM_LOGGER_H_

#include <memory>
#include <string>

#include "Shared/Logging/rnl_log_protocols.h"

namespace tsq_shared {

class SystemLogSink;

// "function: text", or the text alone when the message has no function.
class RNLSystemLoggerFormatter : public RNLLogFormatter {
 public:
  std::string FormattedLogMessage(const RNLLogMessage& message) override;
};

// Writes each message as one system-log line of the message's type (levels
// 1 debug, 2 info, 3 error, 4 fault; other levels are not written), under
// the subsystem "<bundle identifier>.<component>" (the bundle identifier
// alone without a component, nothing for an empty component) and the
// metadata's category. Keeps no state between messages, so several threads
// may log at once.
class RNLSystemLogger : public RNLSyncLogger {
 public:
  // `filter` may be null. A null formatter means a RNLSystemLoggerFormatter;
  // a null sink means the libraries' default sink at each message. The
  // bundle identifier is read now.
  explicit RNLSystemLogger(std::shared_ptr<const RNLLogFilter> filter,
                           std::shared_ptr<RNLLogFormatter> formatter = nullptr,
                           SystemLogSink* sink = nullptr);

  // The multiplexer has applied the filter already.
  void LogWithMessage(const RNLLogMessagePtr& message) override;
  std::shared_ptr<const RNLLogFilter> Filter() const override {
    return filter_;
  }

 private:
  const std::shared_ptr<const RNLLogFilter> filter_;
  const std::shared_ptr<RNLLogFormatter> formatter_;
  SystemLogSink* const sink_;
  const std::string bundle_identifier_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_SYSTEM_LOGGER_H_
