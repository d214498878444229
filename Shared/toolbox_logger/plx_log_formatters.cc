/*
 * Turns a calling function's name, a format with its arguments and a level into the text of one
 * log line. The basic formatter answers the formatted text by itself; the standard one asks it for
 * that text and sets date, process, thread, level and function in front. The process name and pid
 * are fixed when the standard formatter is made, so calls on several threads share them without a
 * lock.
 */
#include "Shared/toolbox_logger/plx_log_formatters.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "Shared/ObjectModel/process_info.h"

namespace tsq_shared {
namespace {

// White space and line breaks, as trimming a function name removes them.
constexpr char kBlanks[] = " \t\n\r\v\f";

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(kBlanks);
  // Blank text ends here, since substr with npos as its start would throw.
  if (start == std::string::npos)
    return std::string();
  size_t end = text.find_last_not_of(kBlanks);
  // "  DoWork\n" gives start 2 and end 7, so 6 characters are kept.
  return text.substr(start, end - start + 1);
}

}  // namespace

std::optional<std::string> PLXLogBasicFormatter::StringForFunc(
    const std::optional<std::string>&,
    const char* format,
    const FormatArgs* args,
    int32_t) {
  if (!format || !args)
    return std::nullopt;
  return FormatString(format, *args);
}

std::string PLXLogBasicFormatter::PrettyNameForFunc(
    const std::optional<std::string>& function) {
  std::string name = Trimmed(function.value_or(""));
  if (name.empty())
    return "(unknown)";
  if (name.starts_with("-[") || name.starts_with("+[") || name.ends_with(")"))
    return name;
  return name + "()";
}

std::shared_ptr<PLXLogStandardFormatter> PLXLogStandardFormatter::Create() {
  std::string name = ProcessName();
  // PLXLogger replaces a null formatter with a basic one, so a logger made without a process name
  // still writes, but its lines have no prefix.
  if (name.empty())
    return nullptr;
  return std::make_shared<PLXLogStandardFormatter>(std::move(name), getpid());
}

PLXLogStandardFormatter::PLXLogStandardFormatter(std::string process_name,
                                                 pid_t pid)
    : process_name_(std::move(process_name)), pid_(pid) {}

std::string PLXLogStandardFormatter::FormattedDate() {
  std::lock_guard<std::mutex> hold(date_lock_);
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch())
                          .count() %
                      1000;
  // The remainder keeps the sign of the count, so a clock set before 1970 can give a negative one:
  // -250 becomes 750.
  if (milliseconds < 0)
    milliseconds += 1000;
  struct tm local;
  localtime_r(&seconds, &local);
  char date[32];
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  char with_milliseconds[48];
  snprintf(with_milliseconds, sizeof(with_milliseconds), "%s.%03d", date,
           static_cast<int>(milliseconds));
  return with_milliseconds;
}

std::optional<std::string> PLXLogStandardFormatter::StringForFunc(
    const std::optional<std::string>& function,
    const char* format,
    const FormatArgs* args,
    int32_t level) {
  std::optional<std::string> text =
      PLXLogBasicFormatter::StringForFunc(function, format, args, level);
  // A null text does not stop the line: it goes in as a null argument, which prints as "(null)".
  return Format("%@ %@[%d/%p] [lvl=%d] %@ %@", FormattedDate(), process_name_,
                pid_, reinterpret_cast<const void*>(pthread_self()), level,
                PrettyNameForFunc(function),
                text ? FormatArg(*text) : FormatArg(nullptr));
}

}  // namespace tsq_shared
