// The shell's log file.
//
// Each process that logs writes one plain-text file, "<process type>.log" in
// the log folder. A line is built by streaming values into a LogMessage; its
// destructor appends the finished line to the file:
//
//   TSQ_LOG(ERROR) << "Failed to open " << path;
//
// One process-wide logger owns the file. InitLogging() creates it at start-up
// and ShutdownLogging() removes it; lines logged while there is no logger are
// dropped, never buffered for later. When a line would take the file past its
// size limit the file is emptied and writing starts again from the top.
//
// Every line begins with a prefix in the form of GetLogLineStartFormat(): the
// first letter of the severity, month and day, the local time, then the
// caller's source file and line:
//
//   E0314 09:05:07 shell/core/file_io.cc:42] Failed to open ...
//
// FATAL lines are written like ERROR lines; they do not end the process.
//
// Threads: every function here may be called from any thread. One recursive
// lock guards the logger, so lines of different threads never interleave
// inside the file.
#ifndef TSQ_SHELL_CORE_LOGGING_H_
#define TSQ_SHELL_CORE_LOGGING_H_

#include <cstdint>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string_view>

#include "platform/log.h"

namespace tsq_shell::core {

enum LogSeverity : int {
  INFO = 0,
  WARNING = 1,
  ERROR = 2,
  FATAL = 3,
};

// The names of the severities, indexed by LogSeverity. A line shows only the
// first letter.
extern const char* const LogSeverityNames[4];

// One log line being built. Create it for a single statement, stream text and
// numbers into it, and let it go: the destructor writes the line. Never copied
// or kept. Any thread.
class LogMessage {
 public:
  // A line of severity INFO. file is the caller's source path, printed
  // unchanged; it must not be null.
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, LogSeverity severity);

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  LogMessage(LogMessage&&) = delete;
  LogMessage& operator=(LogMessage&&) = delete;

  // Writes the line when a logger exists and the severity is at or above its
  // minimum. May block on the log lock and on the disk.
  virtual ~LogMessage();

  std::ostream& stream() { return stream_; }

  // Streaming straight into a temporary LogMessage.
  template <typename T>
  LogMessage& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    stream_ << manipulator;
    return *this;
  }

 protected:
  // Appends the prefix for the stored severity and time to the stream. The
  // constructors have done so already.
  void InitializeStream(const char* file, int line);

 private:
  std::ostringstream stream_;
  const LogSeverity severity_;
  struct tm time_ = {};
};

// Creates the process's logger and opens "<folder>/<process_type>.log". A file
// larger than size_limit is emptied first, otherwise appended to. Returns true
// when the file is open and the session start line has been logged.
//
// Fails for an empty process type, a size limit of 0, and a process type that
// does not log (anything but "browser", "tsq-browser", "tsq-renderer",
// "renderer" and "zygote"). Fails when a logger exists already, leaving it
// unchanged. An empty folder or a file that cannot be opened also fails, but
// leaves a logger without a file installed: lines are dropped and every later
// call fails until ShutdownLogging().
bool InitLogging(const char* process_type,
                 LogSeverity min_severity,
                 int size_limit,
                 const char* folder);

// Logs the session end line, flushes and closes the file and removes the
// logger. Does nothing without a logger.
void ShutdownLogging();

// Flushes the file's buffered lines to disk when a file is open.
void FlushLog();

// 4096000 bytes.
int DefaultLogSizeLimit();

// For inspection: how often the file was emptied because of its limit, and
// the lines of a severity written since the file was last opened or emptied.
// 0 without a logger.
uint32_t GetLogResetCount();
uint32_t GetLogSeverityCount(LogSeverity severity);

// "Session start Mac" and "Session end".
const char* GetSessionStartMarker();
const char* GetSessionEndMarker();
// "%c%02d%02d %02d:%02d:%02d %s:%d] "
const char* GetLogLineStartFormat();

namespace internal {

// Log lines name sources from the repository's root, as the platform's do.
using ::tsq_platform::internal::SourcePathFromRoot;

}  // namespace internal

}  // namespace tsq_shell::core

// TSQ_LOG(INFO | WARNING | ERROR | FATAL) << ...;
#define TSQ_LOG(severity)                                                  \
  ::tsq_shell::core::LogMessage(                                           \
      ::tsq_shell::core::internal::SourcePathFromRoot(__FILE__), __LINE__, \
      ::tsq_shell::core::severity)

#endif  // TSQ_SHELL_CORE_LOGGING_H_
