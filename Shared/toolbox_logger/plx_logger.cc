/*
 * Joins a formatter, a filter and a writer into a logger, and keeps the shared one. A log call
 * packs its arguments and reaches LogInternalFunc, which formats the line, shows the finished text
 * to the filter and hands it to the writer if allowed. Because a logger is a writer too,
 * LogMessage sends text from an outer logger through the same path again. The install methods put
 * a default in place of a null part, so logging needs no null checks; the setters call them with
 * the lock held.
 */
#include "Shared/toolbox_logger/plx_logger.h"

#include <utility>

#include "Shared/toolbox_logger/plx_log_filters.h"
#include "Shared/toolbox_logger/plx_log_formatters.h"
#include "Shared/toolbox_logger/plx_log_writers.h"

namespace tsq_shared {
namespace {

constexpr mode_t kLogFileMode = 0644;

std::mutex& SharedLoggerLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

std::shared_ptr<PLXLogger>& SharedLoggerSlot() {
  static std::shared_ptr<PLXLogger>* const slot =
      new std::shared_ptr<PLXLogger>;
  return *slot;
}

// Builds a logger, answering null when building throws.
template <typename Build>
std::shared_ptr<PLXLogger> Guarded(Build build) {
  try {
    return build();
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<PLXLogger> StandardLoggerWith(
    std::shared_ptr<PLXLogWriter> writer) {
  return PLXLogger::LoggerWithWriter(std::move(writer),
                                     PLXLogStandardFormatter::Create(),
                                     std::make_shared<PLXLogLevelFilter>());
}

}  // namespace

std::shared_ptr<PLXLogger> PLXLogger::SharedLogger() {
  std::lock_guard<std::mutex> hold(SharedLoggerLock());
  std::shared_ptr<PLXLogger>& shared = SharedLoggerSlot();
  // Creation happens under the lock, so threads that race for the first call get the same logger.
  // If building fails, the slot stays null and the next call tries again.
  if (!shared)
    shared = StandardLogger();
  return shared;
}

void PLXLogger::SetSharedLogger(std::shared_ptr<PLXLogger> logger) {
  // Declared outside the block so that it outlives the lock: ending a logger calls its filter's
  // WillDetachFromLogger, and a filter that asked for SharedLogger there would otherwise deadlock.
  std::shared_ptr<PLXLogger> previous;
  {
    std::lock_guard<std::mutex> hold(SharedLoggerLock());
    previous = std::exchange(SharedLoggerSlot(), std::move(logger));
  }
  // The old logger, if this was its last reference, ends outside the lock.
}

std::shared_ptr<PLXLogger> PLXLogger::StandardLogger() {
  return Guarded([] {
    return StandardLoggerWith(PLXFileHandleLogWriter::StandardOutput());
  });
}

std::shared_ptr<PLXLogger> PLXLogger::StandardLoggerWithStderr() {
  return Guarded([] {
    return StandardLoggerWith(PLXFileHandleLogWriter::StandardError());
  });
}

std::shared_ptr<PLXLogger> PLXLogger::StandardLoggerWithStdoutAndStderr() {
  return Guarded([] {
    // The lines are formatted and filtered once, by the outer logger; the
    // inner ones pass them on unchanged and only split them by level.
    auto plain = std::make_shared<PLXLogBasicFormatter>();
    // The two limits meet without overlap: an info line, level 2, passes this filter, and an error
    // line, level 3, passes the one below.
    auto to_stdout =
        LoggerWithWriter(PLXFileHandleLogWriter::StandardOutput(), plain,
                         PLXLogMaximumLevelFilter::Create(2));
    auto to_stderr =
        LoggerWithWriter(PLXFileHandleLogWriter::StandardError(), plain,
                         PLXLogMininumLevelFilter::Create(3));
    auto both = LoggerWithWriter(
        std::make_shared<PLXArrayCompositeLogWriter>(
            std::vector<std::shared_ptr<PLXLogWriter>>{to_stdout, to_stderr}),
        plain, std::make_shared<PLXLogNoFilter>());
    return StandardLoggerWith(both);
  });
}

std::shared_ptr<PLXLogger> PLXLogger::StandardLoggerWithPath(
    const std::string& path) {
  return Guarded([&]() -> std::shared_ptr<PLXLogger> {
    auto writer =
        PLXFileHandleLogWriter::FileHandleForLoggingAtPath(path, kLogFileMode);
    // LoggerWithWriter would take a null writer to mean standard output, so a failed open has to
    // end here.
    if (!writer)
      return nullptr;
    return StandardLoggerWith(std::move(writer));
  });
}

std::shared_ptr<PLXLogger> PLXLogger::LoggerWithWriter(
    std::shared_ptr<PLXLogWriter> writer,
    std::shared_ptr<PLXLogFormatter> formatter,
    std::shared_ptr<PLXLogFilter> filter) {
  return std::make_shared<PLXLogger>(std::move(writer), std::move(formatter),
                                     std::move(filter));
}

std::shared_ptr<PLXLogger> PLXLogger::Logger() {
  return std::make_shared<PLXLogger>();
}

PLXLogger::PLXLogger() : PLXLogger(nullptr, nullptr, nullptr) {}

PLXLogger::PLXLogger(std::shared_ptr<PLXLogWriter> writer,
                     std::shared_ptr<PLXLogFormatter> formatter,
                     std::shared_ptr<PLXLogFilter> filter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  InstallWriter(std::move(writer));
  InstallFormatter(std::move(formatter));
  InstallFilter(std::move(filter));
}

PLXLogger::~PLXLogger() {
  // An exception that left the destructor would end the program.
  try {
    if (filter_)
      filter_->WillDetachFromLogger();
  } catch (...) {
  }
}

std::shared_ptr<PLXLogWriter> PLXLogger::Writer() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return writer_;
}

void PLXLogger::SetWriter(std::shared_ptr<PLXLogWriter> writer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  InstallWriter(std::move(writer));
}

std::shared_ptr<PLXLogFormatter> PLXLogger::Formatter() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return formatter_;
}

void PLXLogger::SetFormatter(std::shared_ptr<PLXLogFormatter> formatter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  InstallFormatter(std::move(formatter));
}

std::shared_ptr<PLXLogFilter> PLXLogger::Filter() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return filter_;
}

void PLXLogger::SetFilter(std::shared_ptr<PLXLogFilter> filter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  InstallFilter(std::move(filter));
}

void PLXLogger::InstallWriter(std::shared_ptr<PLXLogWriter> writer) {
  writer_ =
      writer ? std::move(writer) : PLXFileHandleLogWriter::StandardOutput();
}

void PLXLogger::InstallFormatter(std::shared_ptr<PLXLogFormatter> formatter) {
  formatter_ = formatter ? std::move(formatter)
                         : std::make_shared<PLXLogBasicFormatter>();
}

void PLXLogger::InstallFilter(std::shared_ptr<PLXLogFilter> filter) {
  // A part that throws is dropped, as the setters promise.
  try {
    // At construction no filter is installed yet, so nobody is told. Setting the same filter again
    // tells it to detach and then to attach, so it ends up attached. The recursive lock lets a
    // filter call this logger's getters while it is being set; in this callback Filter() still
    // answers the old filter.
    if (filter_)
      filter_->WillDetachFromLogger();
  } catch (...) {
  }
  filter_ = filter ? std::move(filter) : std::make_shared<PLXLogNoFilter>();
  try {
    // If this throws, the new filter stays installed; just the exception is lost.
    filter_->DidAttachToLogger();
  } catch (...) {
  }
}

void PLXLogger::LogInternalFunc(const char* function,
                                const char* format,
                                const FormatArgs* args,
                                int32_t level) {
  // These copies keep the parts alive if a setter replaces them meanwhile; such a line still
  // finishes with the old parts.
  std::shared_ptr<PLXLogWriter> writer;
  std::shared_ptr<PLXLogFormatter> formatter;
  std::shared_ptr<PLXLogFilter> filter;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    writer = writer_;
    formatter = formatter_;
    filter = filter_;
  }
  try {
    std::optional<std::string> name;
    if (function)
      name = function;
    std::optional<std::string> text =
        formatter->StringForFunc(name, format, args, level);
    if (!text)
      return;
    // The filter judges the finished text, so a line is formatted even when it is then dropped.
    if (filter->FilterAllowsMessage(*text, level))
      writer->LogMessage(*text, level);
  } catch (...) {
  }
}

void PLXLogger::LogMessage(const std::string& message, int32_t level) {
  // The text goes in as an argument, not as the format, so a percent sign in it is left alone. The
  // function name is not passed on: a standard formatter in this logger would print "(unknown)".
  switch (level) {
    case kPLXLogLevelDebug:
      LogDebug("%@", message);
      break;
    case kPLXLogLevelInfo:
      LogInfo("%@", message);
      break;
    case kPLXLogLevelError:
      LogError("%@", message);
      break;
    case kPLXLogLevelAssert:
      LogAssert("%@", message);
      break;
    default:
      break;
  }
}

}  // namespace tsq_shared
