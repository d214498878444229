/*
 * Turns each toolbox-logger call into one structured message and hands it to a multiplexer.
 * LogInternalFunc formats the text, asks the stack-trace filter and then the multiplexer's
 * switches whether to capture a call stack, maps the level and sends the message. The stack-trace
 * filter never stops a message; it only decides about the stack. The functions at the end install
 * such a logger as the shared toolbox logger.
 */
#include "Shared/Logging/Shim/rnl_logging_rerouting_plx_logger.h"

#include "Shared/Logging/rnl_log_callstack.h"
#include "Shared/Logging/rnl_log_internal.h"
#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/ObjectModel/assertion_handler.h"
#include "Shared/toolbox_logger/plx_log_filters.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/Logging/Shim/Classes/RNLLoggingReroutingPLXLogger";

// An empty asm statement that counts as touching memory. Placed after a function's last call, it
// keeps the compiler from making that call a tail jump, which would remove the function's frame.
#define TSQ_KEEP_FRAME() __asm__ __volatile__("" ::: "memory")

// Levels are compared as unsigned numbers later on, so a plain cast would turn -1 into a huge
// level and leave 0 below every real one. Both become faults instead, as do 4 and above.
uint64_t StructuredLevel(int32_t level) {
  if (level == kPLXLogLevelDebug || level == kPLXLogLevelInfo ||
      level == kPLXLogLevelError) {
    return static_cast<uint64_t>(level);
  }
  return kRNLLogLevelFault;
}

}  // namespace

std::shared_ptr<RNLLoggingReroutingPLXLogger>
RNLLoggingReroutingPLXLogger::Create(
    std::shared_ptr<RNLLogMultiplexer> multiplexer,
    std::shared_ptr<PLXLogFilter> stack_trace_filter) {
  if (!multiplexer)
    return nullptr;
  return std::make_shared<RNLLoggingReroutingPLXLogger>(
      std::move(multiplexer), std::move(stack_trace_filter));
}

std::shared_ptr<RNLLoggingReroutingPLXLogger>
RNLLoggingReroutingPLXLogger::Create(
    std::shared_ptr<RNLLogMultiplexer> multiplexer) {
  return Create(std::move(multiplexer),
                PLXLogMininumLevelFilter::Create(kPLXLogLevelError));
}

RNLLoggingReroutingPLXLogger::RNLLoggingReroutingPLXLogger(
    std::shared_ptr<RNLLogMultiplexer> multiplexer,
    std::shared_ptr<PLXLogFilter> stack_trace_filter)
    : multiplexer_(std::move(multiplexer)),
      stack_trace_filter_(std::move(stack_trace_filter)) {}

RNLLoggingReroutingPLXLogger::~RNLLoggingReroutingPLXLogger() = default;

std::shared_ptr<PLXLogWriter> RNLLoggingReroutingPLXLogger::Writer() const {
  return nullptr;
}

void RNLLoggingReroutingPLXLogger::SetWriter(
    std::shared_ptr<PLXLogWriter> writer) {
  if (writer) {
    ReportAssertionFailure(
        "RNLLoggingReroutingPLXLogger::SetWriter", kSourceFile, __LINE__,
        "PLXLogWriter won't be used by RNLLoggingReroutingPLXLogger.");
  }
}

std::shared_ptr<PLXLogFormatter> RNLLoggingReroutingPLXLogger::Formatter()
    const {
  return nullptr;
}

void RNLLoggingReroutingPLXLogger::SetFormatter(
    std::shared_ptr<PLXLogFormatter> formatter) {
  if (formatter) {
    ReportAssertionFailure(
        "RNLLoggingReroutingPLXLogger::SetFormatter", kSourceFile, __LINE__,
        "PLXLogFormatter won't be used by RNLLoggingReroutingPLXLogger.");
  }
}

std::shared_ptr<PLXLogFilter> RNLLoggingReroutingPLXLogger::Filter() const {
  return nullptr;
}

void RNLLoggingReroutingPLXLogger::SetFilter(
    std::shared_ptr<PLXLogFilter> filter) {
  if (filter) {
    ReportAssertionFailure(
        "RNLLoggingReroutingPLXLogger::SetFilter", kSourceFile, __LINE__,
        "PLXLogFilter won't be used by RNLLoggingReroutingPLXLogger.");
  }
}

// Must stay out of line: the frame counts passed below rely on this function having a frame of its
// own.
__attribute__((noinline)) void RNLLoggingReroutingPLXLogger::LogInternalFunc(
    const char* function,
    const char* format,
    const FormatArgs* args,
    int32_t level) {
  // Stays unset for a null format, so the message can tell no text from empty text; the filter
  // sees "" in that case.
  std::optional<std::string> text;
  if (format)
    text = FormatString(format, args ? *args : FormatArgs());

  std::shared_ptr<const RNLLogCallstack> callstack;
  // The capture comes last because it walks the stack; a refusal by the filter or the switch
  // avoids that cost.
  if (stack_trace_filter_ &&
      stack_trace_filter_->FilterAllowsMessage(text.value_or(""), level) &&
      multiplexer_->CaptureCallStack()) {
    // Skipping two frames drops this function and its direct caller, so the stack begins with the
    // caller of the logging method.
    if (multiplexer_->CaptureCallStackAddresses())
      callstack = RNLLogAddressCallstack::AddressCallstackIgnoringFrameCount(2);
    else
      callstack = RNLLogSymbolCallstack::SymbolCallstackIgnoringFrameCount(2);
  }

  RNLLogMessage::Fields fields;
  fields.level = StructuredLevel(level);
  if (format)
    fields.format = format;
  // The text is moved away here, so the stack-trace filter has to see it earlier.
  fields.formatted_string = std::move(text);
  if (function)
    fields.function = function;
  fields.line = 0;
  fields.dispatch_queue_label = RNLCurrentDispatchQueueLabel();
  fields.callstack = std::move(callstack);
  multiplexer_->LogWithMessage(RNLLogMessage::Make(std::move(fields)));
  TSQ_KEEP_FRAME();
}

// Only the shared pointer is exchanged. A caller that wants the earlier logger back must keep a
// reference to it and set it again.
void RNLAppSwitchFromPLXLoggerToRNLLogger() {
  PLXLogger::SetSharedLogger(RNLLoggingReroutingPLXLogger::Create(
      RNLLogMultiplexer::SharedInstance()));
}

void RNLAppSwitchFromPLXLoggerToRNLLoggerWithStackTraceFilter(
    std::shared_ptr<PLXLogFilter> stack_trace_filter) {
  PLXLogger::SetSharedLogger(RNLLoggingReroutingPLXLogger::Create(
      RNLLogMultiplexer::SharedInstance(), std::move(stack_trace_filter)));
}

}  // namespace tsq_shared
