// The system log as the shared libraries write to it: a message type, a
// subsystem and a category per line. On Linux the backend is syslog(3).
#ifndef TSQ_SHARED_OBJECTMODEL_SYSTEM_LOG_SINK_H_
#define TSQ_SHARED_OBJECTMODEL_SYSTEM_LOG_SINK_H_

#include <string>
#include <string_view>

namespace tsq_shared {

enum class SystemLogType { kDebug, kInfo, kError, kFault };

// A destination of system-log lines. Implementations may be called from
// several threads at once.
class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;

  // Whether lines of the type would be kept at all, so that callers can skip
  // building them.
  virtual bool IsTypeEnabled(std::string_view subsystem,
                             std::string_view category,
                             SystemLogType type) = 0;
  // Writes one line. The text is written as it is, never redacted and never
  // read as a format.
  virtual void Write(std::string_view subsystem,
                     std::string_view category,
                     SystemLogType type,
                     std::string_view text) = 0;
};

// The syslog(3) backend. Types map to priorities of the user facility:
// debug to LOG_DEBUG, info to LOG_INFO, error to LOG_ERR and fault to
// LOG_CRIT; a type is enabled when the process's log mask (setlogmask(3))
// lets its priority through. Subsystem and category go in front of the text
// as "[subsystem/category] " when either is set. It calls no openlog(3), so
// the program's own syslog identity and options stay as the program set
// them.
class SyslogSink : public SystemLogSink {
 public:
  static int PriorityForType(SystemLogType type);
  // The line as it is handed to syslog(3).
  static std::string LineFor(std::string_view subsystem,
                             std::string_view category,
                             std::string_view text);

  bool IsTypeEnabled(std::string_view subsystem,
                     std::string_view category,
                     SystemLogType type) override;
  void Write(std::string_view subsystem,
             std::string_view category,
             SystemLogType type,
             std::string_view text) override;
};

// The sink that the libraries write to unless told otherwise: the syslog
// sink, or the one a test installed. Never null.
SystemLogSink* DefaultSystemLogSink();

// Replaces the default sink (null restores syslog) and returns the previous
// one, so that a test's system-log lines go to a recording sink. The sink is
// not owned and must outlive its use.
SystemLogSink* SetDefaultSystemLogSinkForTesting(SystemLogSink* sink);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_SYSTEM_LOG_SINK_H_
