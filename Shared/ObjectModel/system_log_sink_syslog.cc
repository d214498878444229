/*
 * Hands log lines to the C library's syslog: the type picks a priority, which both the enabled
 * check and the write use, while subsystem and category become a text prefix. Write does not ask
 * IsTypeEnabled first; syslog applies the process mask itself.
 */
#include "Shared/ObjectModel/system_log_sink.h"

#include <syslog.h>

#include <string>

namespace tsq_shared {

int SyslogSink::PriorityForType(SystemLogType type) {
  switch (type) {
    case SystemLogType::kDebug:
      return LOG_DEBUG;
    case SystemLogType::kInfo:
      return LOG_INFO;
    case SystemLogType::kError:
      return LOG_ERR;
    case SystemLogType::kFault:
      return LOG_CRIT;
  }
  // Reached only for a value outside the four enumerators, such as a cast could produce.
  return LOG_CRIT;
}

std::string SyslogSink::LineFor(std::string_view subsystem,
                                std::string_view category,
                                std::string_view text) {
  if (subsystem.empty() && category.empty())
    return std::string(text);
  std::string line = "[";
  line.append(subsystem);
  // Written even when one side is empty, so subsystem "app" alone gives "[app/] x".
  line += '/';
  line.append(category);
  line += "] ";
  line.append(text);
  return line;
}

bool SyslogSink::IsTypeEnabled(std::string_view,
                               std::string_view,
                               SystemLogType type) {
  // A mask of 0 only reads the current mask.
  return (setlogmask(0) & LOG_MASK(PriorityForType(type))) != 0;
}

void SyslogSink::Write(std::string_view subsystem,
                       std::string_view category,
                       SystemLogType type,
                       std::string_view text) {
  std::string line = LineFor(subsystem, category, text);
  // The line is an argument, never the format: it may hold any text.
  syslog(LOG_USER | PriorityForType(type), "%s", line.c_str());
}

}  // namespace tsq_shared
