// The interchangeable parts of a toolbox logger: where lines go (writers),
// how they are made (formatters) and which are kept (filters).
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_PROTOCOLS_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_PROTOCOLS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/ObjectModel/format.h"

namespace tsq_shared {

// Levels of the four log calls; 0 is a valid level that none of them uses.
inline constexpr int32_t kPLXLogLevelDebug = 1;
inline constexpr int32_t kPLXLogLevelInfo = 2;
inline constexpr int32_t kPLXLogLevelError = 3;
inline constexpr int32_t kPLXLogLevelAssert = 4;

// Writes finished lines. May be called from several threads at once.
class PLXLogWriter {
 public:
  virtual ~PLXLogWriter() = default;
  virtual void LogMessage(const std::string& message, int32_t level) = 0;
};

// Makes a line from the calling function's name (null when unknown), a
// format and its arguments (either may be null), and the level; nothing
// when there is no line to write.
class PLXLogFormatter {
 public:
  virtual ~PLXLogFormatter() = default;
  virtual std::optional<std::string> StringForFunc(
      const std::optional<std::string>& function,
      const char* format,
      const FormatArgs* args,
      int32_t level) = 0;
};

// Decides which lines a logger writes. A logger tells its filter when it
// takes it on and when it lets it go.
class PLXLogFilter {
 public:
  virtual ~PLXLogFilter() = default;
  virtual bool FilterAllowsMessage(const std::string& message,
                                   int32_t level) = 0;
  virtual void DidAttachToLogger() {}
  virtual void WillDetachFromLogger() {}
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_PROTOCOLS_H_
