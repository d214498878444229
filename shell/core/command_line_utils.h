// Reading switches from the process's command line, kept as one string.
//
// The command line is the program's arguments joined with single blanks
// (GetCommandLineString); switches are found in it by plain text search, not
// by walking an argument list. Pure string work, safe on any thread.
#ifndef TSQ_SHELL_CORE_COMMAND_LINE_UTILS_H_
#define TSQ_SHELL_CORE_COMMAND_LINE_UTILS_H_

#include <string>

#include "shell/core/application_mode.h"

namespace tsq_shell::core {

// The non-empty arguments in order, joined with single blanks. Empty when
// argv is null or argc is 0 or less; null elements count as empty.
std::string GetCommandLineString(int argc, char** argv);

// Finds the first occurrence of |name| followed by "=" anywhere in
// |command_line| (case-sensitive) and sets *value to what follows: the text
// between a pair of matching single or double quotes, or else the text up to
// the next blank or the end. "name=" at the very end gives true and "". False
// when an argument is null or empty, the switch is absent, or an opening
// quote has no partner.
bool ParseCommandlineParameter(const char* command_line,
                               const char* name,
                               std::string* value);

// The value of "--type" when present and not empty, else "browser".
std::string GetCefProcessName(const char* command_line);

// The value of "--tsq-app-mode": exactly "dev" gives kDevMode, exactly
// "automation" kAutomationMode, anything else or no switch kNormalMode.
ApplicationMode GetAppMode(const char* command_line);

// True when "--automation-mode-enabled" has exactly the value "true" and
// "--automation-port" a value that reads (atoi rules) as a number above 0;
// then |port| receives that number. Otherwise false and |port| is unchanged.
bool ShouldRunInAutomationMode(const char* command_line, int& port);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_COMMAND_LINE_UTILS_H_
