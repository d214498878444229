/*
 * Reads switches by searching the joined command line as text. The process name, mode and
 * automation helpers all go through ParseCommandlineParameter and treat a missing or unrecognised
 * value as the default case.
 */
#include "shell/core/command_line_utils.h"

#include <cstring>

#include "shell/core/string_utils.h"

namespace tsq_shell::core {

std::string GetCommandLineString(int argc, char** argv) {
  std::string line;
  if (!argv)
    return line;
  for (int i = 0; i < argc; ++i) {
    if (StringIsEmpty(argv[i]))
      continue;
    // Testing the line rather than the index keeps skipped arguments from leaving a leading or
    // doubled blank.
    if (!line.empty())
      line.push_back(' ');
    line += argv[i];
  }
  return line;
}

bool ParseCommandlineParameter(const char* command_line,
                               const char* name,
                               std::string* value) {
  if (StringIsEmpty(command_line) || StringIsEmpty(name) || !value)
    return false;
  // With "=" in the pattern, "--type" does not match "--type-x=1", but it does match the tail of
  // "--sub--type=1".
  std::string pattern = std::string(name) + "=";
  const char* found = std::strstr(command_line, pattern.c_str());
  if (!found)
    return false;
  const char* start = found + pattern.size();
  if (*start == '"' || *start == '\'') {
    const char* close = std::strchr(start + 1, *start);
    if (!close)
      return false;
    // The range stops before the closing quote, so neither quote reaches the value and blanks
    // inside it survive.
    value->assign(start + 1, close);
    return true;
  }
  const char* end = std::strchr(start, ' ');
  if (end)
    value->assign(start, end);
  else
    value->assign(start);
  return true;
}

std::string GetCefProcessName(const char* command_line) {
  std::string type;
  if (ParseCommandlineParameter(command_line, "--type", &type) && !type.empty())
    return type;
  return "browser";
}

ApplicationMode GetAppMode(const char* command_line) {
  std::string mode;
  if (!ParseCommandlineParameter(command_line, "--tsq-app-mode", &mode))
    return kNormalMode;
  if (mode == "dev")
    return kDevMode;
  if (mode == "automation")
    return kAutomationMode;
  return kNormalMode;
}

bool ShouldRunInAutomationMode(const char* command_line, int& port) {
  std::string enabled;
  std::string port_text;
  if (!ParseCommandlineParameter(command_line, "--automation-mode-enabled",
                                 &enabled) ||
      enabled != "true" ||
      !ParseCommandlineParameter(command_line, "--automation-port",
                                 &port_text)) {
    return false;
  }
  // Text without leading digits reads as 0, so the test below refuses it together with zero and
  // negative numbers.
  int number = StringToInt(port_text.c_str());
  if (number <= 0)
    return false;
  port = number;
  return true;
}

}  // namespace tsq_shell::core
