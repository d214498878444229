/*
 * Turns a structured message into one system-log line. LogWithMessage() maps the level to a log
 * type, derives subsystem and category from the metadata, has the formatter build the text and
 * writes it if the sink accepts that type. A null message, an unknown level or an empty text ends
 * the call without a line.
 */
#include "Shared/Logging/rnl_system_logger.h"

#include "Shared/Logging/rnl_log_message.h"
#include "Shared/ObjectModel/process_info.h"
#include "Shared/ObjectModel/system_log_sink.h"

namespace tsq_shared {

std::string RNLSystemLoggerFormatter::FormattedLogMessage(
    const RNLLogMessage& message) {
  std::string text = message.formatted_string().value_or("");
  // A missing function and an empty one count the same, so no line starts with a bare ": ".
  const std::string function = message.function().value_or("");
  if (function.empty())
    return text;
  return function + ": " + text;
}

RNLSystemLogger::RNLSystemLogger(std::shared_ptr<const RNLLogFilter> filter,
                                 std::shared_ptr<RNLLogFormatter> formatter,
                                 SystemLogSink* sink)
    : filter_(std::move(filter)),
      formatter_(formatter ? std::move(formatter)
                           : std::make_shared<RNLSystemLoggerFormatter>()),
      sink_(sink),
      bundle_identifier_(MainBundleIdentifier()) {}

void RNLSystemLogger::LogWithMessage(const RNLLogMessagePtr& message) {
  if (!message)
    return;
  SystemLogType type;
  switch (message->level()) {
    case kRNLLogLevelDebug:
      type = SystemLogType::kDebug;
      break;
    case kRNLLogLevelInfo:
      type = SystemLogType::kInfo;
      break;
    case kRNLLogLevelError:
      type = SystemLogType::kError;
      break;
    case kRNLLogLevelFault:
      type = SystemLogType::kFault;
      break;
    // Returning here also ensures that `type` has a value in the code below.
    default:
      return;
  }
  std::string subsystem = bundle_identifier_;
  std::string category;
  if (const auto& metadata = message->log_metadata()) {
    // With the bundle identifier "app", component "net" gives "app.net", a missing component
    // leaves "app", and an empty one clears the subsystem.
    if (std::optional<std::string> component = metadata->Component()) {
      subsystem =
          component->empty() ? std::string() : subsystem + "." + *component;
    }
    category = metadata->Category().value_or("");
  }
  std::string text = formatter_->FormattedLogMessage(*message);
  if (text.empty())
    return;
  // Looked up for each message, so a default sink that is changed later takes effect.
  SystemLogSink* sink = sink_ ? sink_ : DefaultSystemLogSink();
  if (sink->IsTypeEnabled(subsystem, category, type))
    sink->Write(subsystem, category, type, text);
}

}  // namespace tsq_shared
