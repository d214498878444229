// Formatters of the toolbox logger.
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FORMATTERS_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FORMATTERS_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Shared/toolbox_logger/plx_log_protocols.h"

namespace tsq_shared {

// The format applied to its arguments, nothing more; nothing without a
// format or an argument list. Keeps no state; any thread.
class PLXLogBasicFormatter : public PLXLogFormatter {
 public:
  std::optional<std::string> StringForFunc(
      const std::optional<std::string>& function,
      const char* format,
      const FormatArgs* args,
      int32_t level) override;

  // A function name for a log line: trimmed; "(unknown)" when missing or
  // blank; method names in brackets and names that end in ")" as they are;
  // any other name with "()" after it.
  static std::string PrettyNameForFunc(
      const std::optional<std::string>& function);
};

// "<date> <process>[<pid>/<thread>] [lvl=<level>] <function> <text>", with
// the local date as "yyyy-MM-dd HH:mm:ss.SSS". Any thread; date formatting
// is serialised.
class PLXLogStandardFormatter : public PLXLogBasicFormatter {
 public:
  // Null when the process name cannot be had.
  static std::shared_ptr<PLXLogStandardFormatter> Create();

  PLXLogStandardFormatter(std::string process_name, pid_t pid);

  std::optional<std::string> StringForFunc(
      const std::optional<std::string>& function,
      const char* format,
      const FormatArgs* args,
      int32_t level) override;

  // The local time of now in the formatter's date format.
  std::string FormattedDate();

 private:
  const std::string process_name_;
  const pid_t pid_;
  std::mutex date_lock_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FORMATTERS_H_
