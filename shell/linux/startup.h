// The steps of the shell's start-up that decide something: the restart
// switches, the wait for a predecessor, the mode, and the arguments that name
// templates; and the signal set-up that comes first. RunShell (main.cc's body)
// puts them together.
#ifndef TSQ_SHELL_LINUX_STARTUP_H_
#define TSQ_SHELL_LINUX_STARTUP_H_

#include <functional>
#include <string>
#include <vector>

#include "shell/core/application_mode.h"

namespace tsq_shell {
namespace core {
class PlatformUtilsBase;
}  // namespace core
namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

namespace startup {

inline constexpr char kWaitForRunningInstanceSwitch[] =
    "--wait_for_running_instance";
inline constexpr char kDeleteCacheSwitch[] = "--delete_cache";

// What the restart switches of the arguments ask for.
struct RestartRequest {
  bool delete_cache = false;
  // The predecessor's process id; 0 for none.
  int pid = 0;
};

// Scans every argument, argv[0] included; a later one overrides an earlier
// one. "--delete_cache" counts only as a whole argument. An argument that
// holds "--wait_for_running_instance" gives the number read (atoi rules)
// from one character past the switch name, "=" being that character; an
// argument that ends at the switch name or its "=" gives 0. Null arguments
// are skipped.
RestartRequest ScanRestartArguments(int argc, char** argv);

// Whether a process with |pid| exists and has not ended. Ids of 0 or less
// name no process here (kill() would read them as process groups), and a
// process that has ended but not been collected counts as gone.
bool ProcessIsRunning(int pid);

enum class RestartWaitResult {
  // No predecessor was named.
  kNoWait,
  // The predecessor is gone; the successor waited the settling time.
  kRestarted,
  // The predecessor was still there at the last check.
  kPredecessorRunning,
};

inline constexpr int kRestartChecks = 22;
inline constexpr int kRestartCheckIntervalMs = 100;
inline constexpr int kRestartSettleMs = 2000;

// Waits for the predecessor |pid|: up to kRestartChecks checks, one at once
// and kRestartCheckIntervalMs apart, then kRestartSettleMs once it is gone.
// |is_running| and |sleep_ms| stand for the system in tests. Blocks the
// calling thread.
RestartWaitResult WaitForPredecessor(int pid,
                                     const std::function<bool(int)>& is_running,
                                     const std::function<void(int)>& sleep_ms);
RestartWaitResult WaitForPredecessor(int pid);

// The mode of this run and what follows from it.
struct ModeChoice {
  ApplicationMode mode = kNormalMode;
  bool verbose_logging = false;
  // The remote debugging port of automation mode; -1 otherwise.
  int automation_port = -1;
  bool register_with_update_agent = false;
};

// Automation mode when the command line asks for it with a port; otherwise
// developer mode when its preference and the machine allow it, else normal
// mode. Verbose logging is on in automation mode and otherwise follows the
// "verbose-logging" preference. Collaborators are borrowed for the call.
ModeChoice ChooseMode(const std::string& command_line,
                      preferences::PreferenceManagerBase* preferences,
                      core::PlatformUtilsBase* platform);

// The arguments (argv[0] excluded) that name a template: a "tsq-template://"
// URL, or "--template=" with one (optionally quoted, the quotes removed).
// Not yet checked: whoever opens them checks and logs them as a template URL
// from the system would be.
std::vector<std::string> TemplateUrlsFromArguments(int argc, char** argv);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, which
// every save and export already meets as it meets a full disk, instead of
// ending the process in the middle of the write with SIGXFSZ. Process-wide;
// children started through the process launcher get the default back.
void IgnoreFileSizeLimitSignal();

}  // namespace startup
}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_STARTUP_H_
