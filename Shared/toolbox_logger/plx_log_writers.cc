/*
 * Sends finished log lines to file descriptors, or to a list of other writers. The path factory
 * makes a writer that owns and later closes its descriptor, while the two standard streams are
 * borrowed and each has one writer for the whole process.
 */
#include "Shared/toolbox_logger/plx_log_writers.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tsq_shared {

std::shared_ptr<PLXFileHandleLogWriter>
PLXFileHandleLogWriter::FileHandleForLoggingAtPath(const std::string& path,
                                                   mode_t mode) {
  if (path.empty())
    return nullptr;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0)
    return nullptr;
  return std::make_shared<PLXFileHandleLogWriter>(fd, true);
}

std::shared_ptr<PLXFileHandleLogWriter>
PLXFileHandleLogWriter::StandardOutput() {
  // The pointer is never deleted, so code that logs while statics are destroyed at exit still
  // finds its writer.
  static std::shared_ptr<PLXFileHandleLogWriter>* const writer =
      new std::shared_ptr<PLXFileHandleLogWriter>(
          std::make_shared<PLXFileHandleLogWriter>(STDOUT_FILENO, false));
  return *writer;
}

std::shared_ptr<PLXFileHandleLogWriter>
PLXFileHandleLogWriter::StandardError() {
  static std::shared_ptr<PLXFileHandleLogWriter>* const writer =
      new std::shared_ptr<PLXFileHandleLogWriter>(
          std::make_shared<PLXFileHandleLogWriter>(STDERR_FILENO, false));
  return *writer;
}

PLXFileHandleLogWriter::~PLXFileHandleLogWriter() {
  if (owns_fd_ && fd_ >= 0)
    close(fd_);
}

void PLXFileHandleLogWriter::LogMessage(const std::string& message, int32_t) {
  std::string line = message + "\n";
  std::lock_guard<std::mutex> hold(lock_);
  size_t written = 0;
  while (written < line.size()) {
    // A write may take just part of the line; the next one goes on after the bytes already
    // written.
    ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    written += static_cast<size_t>(n);
  }
}

void PLXArrayCompositeLogWriter::LogMessage(const std::string& message,
                                            int32_t level) {
  // The lock is held while the writers run and is not recursive, so none of them may log back into
  // this list.
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& writer : writers_) {
    if (writer)
      writer->LogMessage(message, level);
  }
}

}  // namespace tsq_shared
