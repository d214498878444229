/*
 * Settles how a start of the shell goes on, from its arguments, its preferences and the state of
 * another process. The scan of the restart switches gives a process id of the kind the wait takes,
 * with 0 for no wait. The wait polls through two passed-in functions; the one-argument overload
 * binds them to the real process check and a real sleep. No function here keeps state between
 * calls, but ignoring the file-size signal changes the whole process.
 */
#include "shell/core/time_utils.h"
#include "shell/linux/startup.h"

#include <errno.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>

#include "shell/cef_objects/app_utilities.h"
#include "shell/core/command_line_utils.h"
#include "shell/core/dev_mode_check.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::startup {

namespace {

constexpr char kVerboseLoggingKey[] = "verbose-logging";

// The state letter of /proc/<pid>/stat: the field after the command name in
// brackets, which may itself hold ")".
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // In "7 (a) b) S 1" the last ")" is at 7 and the letter, after one space, at 9. A file that is
  // unreadable or too short gives '\0', which the caller does not take for an ended process.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return '\0';
  return text[close + 2];
}

}  // namespace

RestartRequest ScanRestartArguments(int argc, char** argv) {
  RestartRequest request;
  const size_t switch_length = std::strlen(kWaitForRunningInstanceSwitch);
  for (int i = 0; argv && i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument)
      continue;
    if (std::strcmp(argument, kDeleteCacheSwitch) == 0) {
      request.delete_cache = true;
      continue;
    }
    const char* found = std::strstr(argument, kWaitForRunningInstanceSwitch);
    if (!found)
      continue;
    // The value is read one character past the switch name, counted from
    // the argument's start; never past the argument's end.
    const size_t offset = switch_length + 1;
    request.pid = std::strlen(argument) > offset
                      ? core::StringToInt(argument + offset)
                      : 0;
  }
  return request;
}

bool ProcessIsRunning(int pid) {
  if (pid <= 0)
    return false;
  // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may
  // not be signalled, so it counts as running.
  if (kill(pid, 0) != 0 && errno != EPERM)
    return false;
  return ProcessState(pid) != 'Z';
}

RestartWaitResult WaitForPredecessor(int pid,
                                     const std::function<bool(int)>& is_running,
                                     const std::function<void(int)>& sleep_ms) {
  if (pid == 0)
    return RestartWaitResult::kNoWait;
  bool running = is_running(pid);
  // The first check is already made, so at most 21 sleeps and 21 more checks follow, about 2.1 s
  // in all.
  for (int check = 1; running && check < kRestartChecks; ++check) {
    sleep_ms(kRestartCheckIntervalMs);
    running = is_running(pid);
  }
  if (running)
    return RestartWaitResult::kPredecessorRunning;
  sleep_ms(kRestartSettleMs);
  return RestartWaitResult::kRestarted;
}

RestartWaitResult WaitForPredecessor(int pid) {
  return WaitForPredecessor(pid, &ProcessIsRunning, [](int ms) {
    core::Sleep(static_cast<unsigned>(ms));
  });
}

ModeChoice ChooseMode(const std::string& command_line,
                      preferences::PreferenceManagerBase* preferences,
                      core::PlatformUtilsBase* platform) {
  ModeChoice choice;
  int port = -1;
  // The port goes through a local, so a refused automation request leaves automation_port at -1.
  if (core::ShouldRunInAutomationMode(command_line.c_str(), port)) {
    choice.mode = kAutomationMode;
    choice.verbose_logging = true;
    choice.automation_port = port;
    return choice;
  }
  choice.mode =
      core::ShouldRunInDevMode(preferences, platform) ? kDevMode : kNormalMode;
  if (preferences) {
    preferences->GetBoolean(app_utilities::kSettingsSection, kVerboseLoggingKey,
                            &choice.verbose_logging, false);
  }
  choice.register_with_update_agent = choice.mode == kNormalMode;
  return choice;
}

std::vector<std::string> TemplateUrlsFromArguments(int argc, char** argv) {
  std::vector<std::string> urls;
  const std::string prefix = app_utilities::kTemplateArgumentPrefix;
  for (int i = 1; argv && i < argc; ++i) {
    if (!argv[i])
      continue;
    const std::string argument = argv[i];
    if (argument.rfind(app_utilities::kTemplateUrlScheme, 0) == 0) {
      urls.push_back(argument);
    } else if (argument.rfind(prefix, 0) == 0) {
      std::string url = argument.substr(prefix.size());
      // The size test comes first: front() needs a non-empty string, and a lone quote would match
      // itself as both ends.
      if (url.size() >= 2 && (url.front() == '"' || url.front() == '\'') &&
          url.back() == url.front()) {
        url = url.substr(1, url.size() - 2);
      }
      urls.push_back(url);
    }
  }
  return urls;
}

void IgnoreFileSizeLimitSignal() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace tsq_shell::startup
