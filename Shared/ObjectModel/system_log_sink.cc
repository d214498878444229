/*
 * Chooses where system-log lines go by default: an atomically stored test override if one is
 * installed, otherwise a single syslog sink created on first use and never freed.
 */
#include "Shared/ObjectModel/system_log_sink.h"

#include <atomic>

namespace tsq_shared {
namespace {

constinit std::atomic<SystemLogSink*> g_sink_for_testing{nullptr};

SystemLogSink* TheSyslogSink() {
  static SyslogSink* const sink = new SyslogSink;
  return sink;
}

}  // namespace

SystemLogSink* DefaultSystemLogSink() {
  if (SystemLogSink* sink = g_sink_for_testing.load())
    return sink;
  return TheSyslogSink();
}

SystemLogSink* SetDefaultSystemLogSinkForTesting(SystemLogSink* sink) {
  SystemLogSink* previous = g_sink_for_testing.exchange(sink);
  // Null is translated to the syslog sink, so the result can be used or passed back as it is.
  return previous ? previous : TheSyslogSink();
}

}  // namespace tsq_shared
