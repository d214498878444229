#include "shell/core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "shell/core/string_utils.h"
#include "shell/core/synchronization.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::core {

const char* const LogSeverityNames[4] = {"INFO", "WARNING", "ERROR", "FATAL"};

namespace {

constexpr int kDefaultLogSizeLimit = 4096000;
constexpr unsigned int kLogLinePrefixBufferSize = 1074;
constexpr const char* kLoggingProcessTypes[] = {
    "browser", "tsq-browser", "tsq-renderer", "renderer", "zygote"};

// The one log file of the process. Used only under global_logger_access_mu_.
class Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  virtual ~Logger() {
    if (file_)
      std::fclose(file_);
  }

  // Opens path, emptying an existing file that is larger than size_limit and
  // appending to it otherwise. False when the file cannot be opened.
  bool Open(const std::string& path, LogSeverity min_severity, int size_limit) {
    path_ = path;
    bytes_ = MeasureFile(path);
    min_severity_ = min_severity;
    size_limit_ = size_limit;
    const bool empty_first = bytes_ > size_limit_;
    if (empty_first)
      bytes_ = 0;
    file_ = OpenPrivate(path_, empty_first);
    return file_ != nullptr;
  }

  void Write(LogSeverity severity, std::string_view line) {
    if (severity < min_severity_)
      return;
    const int64_t n = static_cast<int64_t>(line.size()) + 1;
    if (bytes_ + n > size_limit_)
      Restart();
    if (!file_)
      return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    if (severity >= ERROR)
      std::fflush(file_);
    ++severity_counts_[severity];
    bytes_ += n;
  }

  void Flush() {
    if (file_)
      std::fflush(file_);
  }

  uint32_t reset_count() const { return reset_count_; }
  uint32_t severity_count(LogSeverity severity) const {
    return severity_counts_[severity];
  }

 private:
  static int64_t MeasureFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
      return 0;
    int64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long position = std::ftell(file);
      size = position > 0 ? position : 0;
    }
    std::fclose(file);
    return size;
  }

  // Opens the log for appending, emptied first when `empty`. In verbose mode
  // it holds every URL the user visits, so only the user may read it, and
  // no program the shell starts inherits it. A file that an older version
  // made readable by everyone is narrowed too.
  static FILE* OpenPrivate(const std::string& path, bool empty) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (empty)
      flags |= O_TRUNC;
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0)
      return nullptr;
    struct stat info;
    if (fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
      fchmod(fd, info.st_mode & 0700);
    FILE* file = fdopen(fd, "a");
    if (!file)
      close(fd);
    return file;
  }

  // Empties the file and starts again from the top.
  void Restart() {
    ++reset_count_;
    if (file_)
      std::fclose(file_);
    file_ = path_.empty() ? nullptr : OpenPrivate(path_, /*empty=*/true);
    bytes_ = 0;
    for (uint32_t& count : severity_counts_)
      count = 0;
  }

  FILE* file_ = nullptr;
  int size_limit_ = kDefaultLogSizeLimit;
  std::string path_;
  int64_t bytes_ = 0;
  LogSeverity min_severity_ = ERROR;
  uint32_t reset_count_ = 0;
  uint32_t severity_counts_[4] = {};
};

// Never destroyed, so threads that log while the process exits still find a
// valid lock.
Mutex& LoggerMutex() {
  static Mutex* const global_logger_access_mu_ = new Mutex();
  return *global_logger_access_mu_;
}

Logger* global_logger_ = nullptr;  // Guarded by LoggerMutex().

bool IsLoggingProcessType(const char* process_type) {
  for (const char* type : kLoggingProcessTypes) {
    if (CompareStrings(process_type, type) == 0)
      return true;
  }
  return false;
}

// The log folder is the user's alone: the names of the files in it, and
// which of them a session wrote last, are nobody else's business either.
// Only a real folder owned by this user is changed.
void NarrowFolderToOwner(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
      (info.st_mode & 077) != 0) {
    fchmod(fd, info.st_mode & 0700);
  }
  close(fd);
}

bool IsValidSeverity(LogSeverity severity) {
  return severity >= INFO && severity <= FATAL;
}

}  // namespace

// ---- LogMessage ------------------------------------------------------------

LogMessage::LogMessage(const char* file, int line)
    : LogMessage(file, line, INFO) {}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(IsValidSeverity(severity) ? severity : FATAL) {
  GetCurrentTimeStruct(&time_);
  InitializeStream(file, line);
}

LogMessage::~LogMessage() {
  // The text is taken out of the stream before the lock, so other threads
  // wait only for the write itself.
  const std::string text = stream_.str();
  std::string_view line(text);
  line = line.substr(0, line.find('\0'));
  MutexLock lock(&LoggerMutex());
  if (global_logger_)
    global_logger_->Write(severity_, line);
}

void LogMessage::InitializeStream(const char* file, int line) {
  char prefix[kLogLinePrefixBufferSize];
  prefix[0] = '\0';
  // A prefix longer than the buffer is cut; the cut text is still used.
  PrintString(prefix, sizeof(prefix), GetLogLineStartFormat(),
              LogSeverityNames[severity_][0], time_.tm_mon + 1, time_.tm_mday,
              time_.tm_hour, time_.tm_min, time_.tm_sec, file ? file : "",
              line);
  stream_ << prefix;
}

// ---- Module functions ------------------------------------------------------

namespace {

// The platform layer's lines join the shell's own while a logger exists.
void LogPlatformLine(tsq_platform::LogLevel level,
                     const char* file,
                     int line,
                     const std::string& message) {
  const LogSeverity severity = level == tsq_platform::LogLevel::kError ? ERROR
                               : level == tsq_platform::LogLevel::kWarning
                                   ? WARNING
                                   : INFO;
  LogMessage(file, line, severity) << message;
}

}  // namespace

bool InitLogging(const char* process_type,
                 LogSeverity min_severity,
                 int size_limit,
                 const char* folder) {
  if (StringIsEmpty(process_type) || size_limit == 0)
    return false;
  if (!IsLoggingProcessType(process_type))
    return false;

  MutexLock lock(&LoggerMutex());
  if (global_logger_)
    return false;
  global_logger_ = new Logger();
  tsq_platform::SetLogSink(&LogPlatformLine);
  if (StringIsEmpty(folder))
    return false;

  std::string path = folder;
  NarrowFolderToOwner(path);
  if (path.back() != '/')
    path += '/';
  path += process_type;
  path += ".log";
  if (!global_logger_->Open(path, min_severity, size_limit))
    return false;

  // The lock is recursive, so the marker line is written while it is held.
  TSQ_LOG(INFO) << GetSessionStartMarker();
  return true;
}

void ShutdownLogging() {
  MutexLock lock(&LoggerMutex());
  if (!global_logger_)
    return;
  TSQ_LOG(INFO) << GetSessionEndMarker();
  tsq_platform::SetLogSink(nullptr);
  delete global_logger_;
  global_logger_ = nullptr;
}

void FlushLog() {
  MutexLock lock(&LoggerMutex());
  if (global_logger_)
    global_logger_->Flush();
}

int DefaultLogSizeLimit() {
  return kDefaultLogSizeLimit;
}

uint32_t GetLogResetCount() {
  MutexLock lock(&LoggerMutex());
  return global_logger_ ? global_logger_->reset_count() : 0;
}

uint32_t GetLogSeverityCount(LogSeverity severity) {
  MutexLock lock(&LoggerMutex());
  if (!global_logger_ || !IsValidSeverity(severity))
    return 0;
  return global_logger_->severity_count(severity);
}

const char* GetSessionStartMarker() {
  return "Session start Mac";
}

const char* GetSessionEndMarker() {
  return "Session end";
}

const char* GetLogLineStartFormat() {
  return "%c%02d%02d %02d:%02d:%02d %s:%d] ";
}

}  // namespace tsq_shell::core
