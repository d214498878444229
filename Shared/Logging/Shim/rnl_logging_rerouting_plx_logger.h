// Sends toolbox-logger calls into structured logging, so that code written
// against the toolbox logger logs through the multiplexer.
#ifndef TSQ_SHARED_LOGGING_SHIM_RNL_LOGGING_REROUTING_PLX_LOGGER_H_
#define TSQ_SHARED_LOGGING_SHIM_RNL_LOGGING_REROUTING_PLX_LOGGER_H_

#include <memory>

#include "Shared/toolbox_logger/plx_logger.h"

namespace tsq_shared {

class RNLLogMultiplexer;

// A toolbox logger without writer, formatter or filter of its own: every
// call becomes one structured message (levels 1 to 3 as they are, any other
// as a fault) sent to its multiplexer, whose filters decide. Errors that its
// stack-trace filter allows carry a call stack while the multiplexer's
// switch asks for one. Any thread.
class RNLLoggingReroutingPLXLogger : public PLXLogger {
 public:
  // Null without a multiplexer. `stack_trace_filter` may be null (no call
  // stacks).
  static std::shared_ptr<RNLLoggingReroutingPLXLogger> Create(
      std::shared_ptr<RNLLogMultiplexer> multiplexer,
      std::shared_ptr<PLXLogFilter> stack_trace_filter);
  // Call stacks for levels 3 and 4.
  static std::shared_ptr<RNLLoggingReroutingPLXLogger> Create(
      std::shared_ptr<RNLLogMultiplexer> multiplexer);

  RNLLoggingReroutingPLXLogger(
      std::shared_ptr<RNLLogMultiplexer> multiplexer,
      std::shared_ptr<PLXLogFilter> stack_trace_filter);
  ~RNLLoggingReroutingPLXLogger() override;

  // Always null. Setting a part other than null is reported as an assertion
  // failure; null is ignored.
  std::shared_ptr<PLXLogWriter> Writer() const override;
  void SetWriter(std::shared_ptr<PLXLogWriter> writer) override;
  std::shared_ptr<PLXLogFormatter> Formatter() const override;
  void SetFormatter(std::shared_ptr<PLXLogFormatter> formatter) override;
  std::shared_ptr<PLXLogFilter> Filter() const override;
  void SetFilter(std::shared_ptr<PLXLogFilter> filter) override;

  void LogInternalFunc(const char* function,
                       const char* format,
                       const FormatArgs* args,
                       int32_t level) override;

 private:
  const std::shared_ptr<RNLLogMultiplexer> multiplexer_;
  const std::shared_ptr<PLXLogFilter> stack_trace_filter_;
};

// Makes a rerouting logger over the shared multiplexer the shared toolbox
// logger, with call stacks for levels 3 and 4, or as the given filter says.
void RNLAppSwitchFromPLXLoggerToRNLLogger();
void RNLAppSwitchFromPLXLoggerToRNLLoggerWithStackTraceFilter(
    std::shared_ptr<PLXLogFilter> stack_trace_filter);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_SHIM_RNL_LOGGING_REROUTING_PLX_LOGGER_H_
