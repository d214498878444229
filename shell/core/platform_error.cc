#include "shell/core/platform_error.h"

#include <string>

namespace tsq_shell::core {

namespace {

// The text on one line: a message that spans lines would break the log's
// one-line-per-entry form.
std::string OneLineOrQuestionMark(const std::optional<std::string>& text) {
  if (!text) {
    return "?";
  }
  std::string line = *text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

}  // namespace

std::string NSErrorToString(const PlatformError* error) {
  if (error == nullptr) {
    return "Unknown error";
  }
  return "Error code: " + std::to_string(error->code) +
         "; domain: " + OneLineOrQuestionMark(error->domain) +
         "; description: " + OneLineOrQuestionMark(error->description) +
         "; reason: " + OneLineOrQuestionMark(error->failure_reason);
}

}  // namespace tsq_shell::core
