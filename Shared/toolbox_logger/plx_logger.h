// The toolbox logger: a writer, a formatter and a filter, with one
// process-wide shared logger that writes formatted lines to standard output
// unless a program replaces it.
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOGGER_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOGGER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Shared/ObjectModel/format.h"
#include "Shared/toolbox_logger/plx_log_protocols.h"

namespace tsq_shared {

// A logger is itself a writer, so loggers can be chained and fanned out.
//
// Ownership: shared by pointer; the shared logger lives until it is
// replaced. Threads: any thread may log; logging copies the three parts
// under the logger's lock and works without it, so a writer may be called
// from several threads at once. The setters hold the lock while they
// install a part and tell the filters.
class PLXLogger : public PLXLogWriter {
 public:
  // The shared logger, made with StandardLogger() on first use or after it
  // was set to null.
  static std::shared_ptr<PLXLogger> SharedLogger();
  static void SetSharedLogger(std::shared_ptr<PLXLogger> logger);

  // Writes to standard output through a standard formatter and a level
  // filter.
  static std::shared_ptr<PLXLogger> StandardLogger();
  // The same on standard error.
  static std::shared_ptr<PLXLogger> StandardLoggerWithStderr();
  // Formats and filters as the standard logger, then writes levels 0 to 2
  // to standard output and levels 3 and 4 to standard error.
  static std::shared_ptr<PLXLogger> StandardLoggerWithStdoutAndStderr();
  // Appends to the file at the path (made with mode 0644); null when it
  // cannot be opened.
  static std::shared_ptr<PLXLogger> StandardLoggerWithPath(
      const std::string& path);
  // Missing parts take the setters' defaults.
  static std::shared_ptr<PLXLogger> LoggerWithWriter(
      std::shared_ptr<PLXLogWriter> writer,
      std::shared_ptr<PLXLogFormatter> formatter,
      std::shared_ptr<PLXLogFilter> filter);
  // Unfiltered, unadorned text on standard output.
  static std::shared_ptr<PLXLogger> Logger();

  PLXLogger();
  PLXLogger(std::shared_ptr<PLXLogWriter> writer,
            std::shared_ptr<PLXLogFormatter> formatter,
            std::shared_ptr<PLXLogFilter> filter);
  PLXLogger(const PLXLogger&) = delete;
  PLXLogger& operator=(const PLXLogger&) = delete;
  // Tells the filter it is let go.
  ~PLXLogger() override;

  virtual std::shared_ptr<PLXLogWriter> Writer() const;
  // Null means standard output.
  virtual void SetWriter(std::shared_ptr<PLXLogWriter> writer);
  virtual std::shared_ptr<PLXLogFormatter> Formatter() const;
  // Null means a basic formatter.
  virtual void SetFormatter(std::shared_ptr<PLXLogFormatter> formatter);
  virtual std::shared_ptr<PLXLogFilter> Filter() const;
  // Null means a filter that keeps everything. The old filter is told it is
  // let go, the new one that it is taken on.
  virtual void SetFilter(std::shared_ptr<PLXLogFilter> filter);

  template <typename... Args>
  void LogDebug(const char* format, Args&&... args) {
    LogWithLevel(nullptr, kPLXLogLevelDebug, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogInfo(const char* format, Args&&... args) {
    LogWithLevel(nullptr, kPLXLogLevelInfo, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogError(const char* format, Args&&... args) {
    LogWithLevel(nullptr, kPLXLogLevelError, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogAssert(const char* format, Args&&... args) {
    LogWithLevel(nullptr, kPLXLogLevelAssert, format,
                 std::forward<Args>(args)...);
  }
  // The same with the calling function's name.
  template <typename... Args>
  void LogFuncDebug(const char* function, const char* format, Args&&... args) {
    LogWithLevel(function, kPLXLogLevelDebug, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogFuncInfo(const char* function, const char* format, Args&&... args) {
    LogWithLevel(function, kPLXLogLevelInfo, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogFuncError(const char* function, const char* format, Args&&... args) {
    LogWithLevel(function, kPLXLogLevelError, format,
                 std::forward<Args>(args)...);
  }
  template <typename... Args>
  void LogFuncAssert(const char* function, const char* format, Args&&... args) {
    LogWithLevel(function, kPLXLogLevelAssert, format,
                 std::forward<Args>(args)...);
  }

  // Formats, filters and writes one line. `function` and `args` may be
  // null. Exceptions of the parts are dropped.
  virtual void LogInternalFunc(const char* function,
                               const char* format,
                               const FormatArgs* args,
                               int32_t level);

  // PLXLogWriter: logs the text again at the same level (1 to 4) through
  // this logger's own formatter and filter; other levels are dropped.
  void LogMessage(const std::string& message, int32_t level) override;

 private:
  template <typename... Args>
  void LogWithLevel(const char* function,
                    int32_t level,
                    const char* format,
                    Args&&... args) {
    const FormatArgs list{FormatArg(std::forward<Args>(args))...};
    LogInternalFunc(function, format, &list, level);
  }

  void InstallWriter(std::shared_ptr<PLXLogWriter> writer);
  void InstallFormatter(std::shared_ptr<PLXLogFormatter> formatter);
  void InstallFilter(std::shared_ptr<PLXLogFilter> filter);

  mutable std::recursive_mutex lock_;
  // Guarded by lock_; never null.
  std::shared_ptr<PLXLogWriter> writer_;
  std::shared_ptr<PLXLogFormatter> formatter_;
  std::shared_ptr<PLXLogFilter> filter_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOGGER_H_
