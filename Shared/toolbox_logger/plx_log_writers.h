// Writers of the toolbox logger: file descriptors and fan-out lists. (A
// logger is a writer too; see plx_logger.h.)
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_WRITERS_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_WRITERS_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/toolbox_logger/plx_log_protocols.h"

namespace tsq_shared {

// Writes each line, followed by "\n", with one write call under its lock,
// so lines from several threads stay whole. Closes the descriptor when
// destroyed if it owns it.
class PLXFileHandleLogWriter : public PLXLogWriter {
 public:
  // The path opened for writing, appending and creating with `mode` (and
  // close-on-exec); null for an empty path or a failed open.
  static std::shared_ptr<PLXFileHandleLogWriter> FileHandleForLoggingAtPath(
      const std::string& path,
      mode_t mode);
  // Process-wide writers of standard output and standard error; never
  // closed.
  static std::shared_ptr<PLXFileHandleLogWriter> StandardOutput();
  static std::shared_ptr<PLXFileHandleLogWriter> StandardError();

  PLXFileHandleLogWriter(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}
  PLXFileHandleLogWriter(const PLXFileHandleLogWriter&) = delete;
  PLXFileHandleLogWriter& operator=(const PLXFileHandleLogWriter&) = delete;
  ~PLXFileHandleLogWriter() override;

  // Failures to write are dropped: logging never fails its caller.
  void LogMessage(const std::string& message, int32_t level) override;
  int fd() const { return fd_; }

 private:
  const int fd_;
  const bool owns_fd_;
  std::mutex lock_;
};

// Passes each line on to every writer of its list, in order, under its own
// lock. Null entries are skipped.
class PLXArrayCompositeLogWriter : public PLXLogWriter {
 public:
  explicit PLXArrayCompositeLogWriter(
      std::vector<std::shared_ptr<PLXLogWriter>> writers)
      : writers_(std::move(writers)) {}

  void LogMessage(const std::string& message, int32_t level) override;

 private:
  const std::vector<std::shared_ptr<PLXLogWriter>> writers_;
  std::mutex lock_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_WRITERS_H_
