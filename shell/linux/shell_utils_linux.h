// The operating-system side of the CEF client's restart and window hooks on
// Linux: starting a successor process, measuring the main screen, and bringing
// the main window to the front.
#ifndef TSQ_SHELL_LINUX_SHELL_UTILS_LINUX_H_
#define TSQ_SHELL_LINUX_SHELL_UTILS_LINUX_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"

namespace tsq_platform::screen {
class ScreenInfoProvider;
}  // namespace tsq_platform::screen

namespace tsq_shell::shell_utils {

// Starts programs without waiting for them. Owned by its user; stateless, so
// any thread may call it.
class ProcessLauncher {
 public:
  ProcessLauncher() = default;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;
  virtual ~ProcessLauncher() = default;

  // Starts the program at |path| with the argument vector |argv| (argv[0]
  // included) and returns its process id, or -1 when it could not be
  // started. The caller decides whether to reap it.
  virtual pid_t Launch(const std::string& path,
                       const std::vector<std::string>& argv) = 0;
};

// Launches through posix_spawn: no shell, the environment of this process, a
// new session so the child outlives this one, default signal handling and an
// empty signal mask, and only the standard input, output and error kept open
// (a successor must not hold pipes to this process's helpers).
class PosixSpawnLauncher : public ProcessLauncher {
 public:
  PosixSpawnLauncher() = default;
  PosixSpawnLauncher(const PosixSpawnLauncher&) = delete;
  PosixSpawnLauncher& operator=(const PosixSpawnLauncher&) = delete;
  ~PosixSpawnLauncher() override = default;

  pid_t Launch(const std::string& path,
               const std::vector<std::string>& argv) override;
};

// The switches a successor gets: "--wait_for_running_instance=<pid>" and,
// when |delete_cache| is set, "--delete_cache".
std::vector<std::string> BuildRestartArguments(bool delete_cache, pid_t pid);

// Starts a new instance of this executable with BuildRestartArguments for
// this process and returns at once; the caller then closes this instance,
// which the successor waits for. A launch that fails leaves this process as
// it was. Runs on the UI thread.
void RestartShell(bool delete_cache);
// As above, through |launcher| (not owned, not null).
void RestartShell(bool delete_cache, ProcessLauncher* launcher);

// The DPI class of a screen that shows |ratio| pixels per physical inch
// across: 96, 120, 144 or 192. A ratio that is not a number (a screen of
// unknown width) gives 192.
int DpiClassForRatio(double ratio);

// The main screen's diagonal in inches and its DPI class, from the screen
// provider of this machine (the X server, else the virtual screen). Logs the
// screen's size at INFO. May block briefly on the display server.
std::pair<double, double> GetSystemDPI();
// As above, from |provider| (not owned; null measures nothing and gives a
// diagonal of 0 and the class 192).
std::pair<double, double> GetSystemDPI(
    tsq_platform::screen::ScreenInfoProvider* provider);

// Brings the window of |main_browser| to the front with the keyboard focus.
// On Linux the browser engine owns the window, so the engine raises it; null
// does nothing. UI thread.
void BringMainWindowToFront(CefRefPtr<CefBrowser> main_browser);

}  // namespace tsq_shell::shell_utils

#endif  // TSQ_SHELL_LINUX_SHELL_UTILS_LINUX_H_
