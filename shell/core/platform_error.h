// A system error as the shell reports it: a code, the area it comes from and
// texts for people.
#ifndef TSQ_SHELL_CORE_PLATFORM_ERROR_H_
#define TSQ_SHELL_CORE_PLATFORM_ERROR_H_

#include <optional>
#include <string>

namespace tsq_shell::core {

// What a failed system or media-library call says about itself. Plain value;
// any thread. A text the system did not give stays empty (nullopt).
struct PlatformError {
  long code = 0;
  std::optional<std::string> domain;
  std::optional<std::string> description;
  std::optional<std::string> failure_reason;
};

// One line for the log: "Error code: <code>; domain: <domain>; description:
// <description>; reason: <reason>", each missing text shown as "?";
// "Unknown error" for null. No trailing newline.
std::string NSErrorToString(const PlatformError* error);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_PLATFORM_ERROR_H_
