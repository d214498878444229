// The platform layer's log lines.
//
// platform/ sits below the shell and cannot use its log, so its libraries
// write their lines through one process-wide sink, which the shell's logging
// installs at start-up. Without a sink a line goes to stderr unchanged, as a
// library's own would:
//
//   TSQ_PLATFORM_LOG(kError, "The browser was lost: " + why);
//
// Threads: every function here may be called from any thread; the sink is
// called on the thread that logs.
#ifndef TSQ_PLATFORM_LOG_H_
#define TSQ_PLATFORM_LOG_H_

#include <string>
#include <string_view>

namespace tsq_platform {

enum class LogLevel { kInfo, kWarning, kError };

// Takes one line (no trailing newline) with the source file, from the
// repository's root, and line that logged it. Must be safe to call from any
// thread, and must not log through the platform layer itself.
using LogSink = void (*)(LogLevel level,
                         const char* file,
                         int line,
                         const std::string& message);

// Installs `sink` for every later line; null goes back to stderr. The sink
// must stay callable until it is replaced.
void SetLogSink(LogSink sink);

// Hands the line to the sink, or writes it and a newline to stderr.
void LogLine(LogLevel level,
             const char* file,
             int line,
             const std::string& message);

namespace internal {

// The part of this header's path before the repository's root, so log lines
// name sources from the root ("platform/cef/...") wherever the tree lives.
consteval size_t SourceRootLength() {
  constexpr std::string_view kSelf = __FILE__;
  constexpr std::string_view kFromRoot = "platform/log.h";
  return kSelf.ends_with(kFromRoot) ? kSelf.size() - kFromRoot.size() : 0;
}

consteval const char* SourcePathFromRoot(const char* file) {
  const std::string_view root(__FILE__, SourceRootLength());
  return std::string_view(file).starts_with(root) ? file + root.size() : file;
}

}  // namespace internal

}  // namespace tsq_platform

// TSQ_PLATFORM_LOG(kInfo | kWarning | kError, std::string message);
#define TSQ_PLATFORM_LOG(level, message)                                \
  ::tsq_platform::LogLine(                                              \
      ::tsq_platform::LogLevel::level,                                  \
      ::tsq_platform::internal::SourcePathFromRoot(__FILE__), __LINE__, \
      (message))

#endif  // TSQ_PLATFORM_LOG_H_
