/*
 * Keeps the sink in an atomic pointer, which LogLine reads afresh for each line.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdio>

namespace tsq_platform {

namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void SetLogSink(LogSink sink) {
  g_sink.store(sink, std::memory_order_release);
}

void LogLine(LogLevel level,
             const char* file,
             int line,
             const std::string& message) {
  // One load, so the test and the call use the same pointer even while SetLogSink runs.
  if (LogSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(level, file, line, message);
    return;
  }
  fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace tsq_platform
