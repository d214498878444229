#include "shell/linux/shell_utils_linux.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/process/launch_process.h"
#include "platform/screen/screen_info_provider.h"
#include "shell/core/logging.h"

namespace tsq_shell::shell_utils {

namespace {

constexpr char kWaitForRunningInstanceSwitch[] = "--wait_for_running_instance";
constexpr char kDeleteCacheSwitch[] = "--delete_cache";
// The kernel's name for the running executable. Spawning it rather than a
// path read earlier still starts this very program if its file was replaced
// or renamed since.
constexpr char kSelfExecutable[] = "/proc/self/exe";
constexpr double kMillimetresPerInch = 25.4;

// The executable's own path, for the successor's argv[0].
std::string SelfExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink(kSelfExecutable, path, sizeof(path) - 1);
  if (length <= 0)
    return kSelfExecutable;
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

pid_t PosixSpawnLauncher::Launch(const std::string& path,
                                 const std::vector<std::string>& argv) {
  if (path.empty() || argv.empty())
    return -1;
  tsq_platform::process::LaunchOptions options;
  options.program = path;
  options.argv = argv;
  // Whatever this process blocks or handles for itself (a signal pipe, a
  // blocked SIGTERM) is no business of the new instance, which leads a
  // session of its own.
  options.new_session = true;
  tsq_platform::process::LaunchedProcess child;
  if (tsq_platform::process::LaunchProcess(options, &child) != 0)
    return -1;
  return child.pid;
}

std::vector<std::string> BuildRestartArguments(bool delete_cache, pid_t pid) {
  char wait_switch[64];
  std::snprintf(wait_switch, sizeof(wait_switch), "%s=%d",
                kWaitForRunningInstanceSwitch, static_cast<int>(pid));
  std::vector<std::string> arguments = {wait_switch};
  if (delete_cache)
    arguments.push_back(kDeleteCacheSwitch);
  return arguments;
}

void RestartShell(bool delete_cache) {
  PosixSpawnLauncher launcher;
  RestartShell(delete_cache, &launcher);
}

void RestartShell(bool delete_cache, ProcessLauncher* launcher) {
  std::vector<std::string> argv = {SelfExecutablePath()};
  for (std::string& argument : BuildRestartArguments(delete_cache, getpid()))
    argv.push_back(std::move(argument));
  // Nothing is reported: the caller closes this instance either way, and the
  // successor, if it started, waits for that.
  launcher->Launch(kSelfExecutable, argv);
}

int DpiClassForRatio(double ratio) {
  if (ratio < 120.0)
    return 96;
  if (ratio < 144.0)
    return 120;
  if (ratio < 192.0)
    return 144;
  return 192;
}

std::pair<double, double> GetSystemDPI() {
  std::unique_ptr<tsq_platform::screen::ScreenInfoProvider> provider =
      tsq_platform::screen::CreateScreenInfoProvider();
  return GetSystemDPI(provider.get());
}

std::pair<double, double> GetSystemDPI(
    tsq_platform::screen::ScreenInfoProvider* provider) {
  tsq_platform::screen::ScreenSize size;
  if (provider)
    provider->GetMainScreenSize(&size);
  const double width_inches = size.width_mm / kMillimetresPerInch;
  const double height_inches = size.height_mm / kMillimetresPerInch;
  const double diagonal_inches = std::sqrt(size.width_mm * size.width_mm +
                                           size.height_mm * size.height_mm) /
                                 kMillimetresPerInch;
  TSQ_LOG(INFO) << "Screen Dimensions: " << width_inches << " in. x "
                << height_inches << " in.";
  TSQ_LOG(INFO) << "Screen Resolution: " << size.width_pixels << " px x "
                << size.height_pixels << " px.";
  TSQ_LOG(INFO) << "Screen Size: " << diagonal_inches << " in.";
  // A screen of unknown physical width falls in the top class.
  const double ratio = width_inches > 0.0
                           ? size.width_pixels / width_inches
                           : std::numeric_limits<double>::infinity();
  return {diagonal_inches, static_cast<double>(DpiClassForRatio(ratio))};
}

void BringMainWindowToFront(CefRefPtr<CefBrowser> main_browser) {
  if (!main_browser)
    return;
  if (CefRefPtr<CefBrowserHost> host = main_browser->GetHost())
    host->SetFocus(true);
}

}  // namespace tsq_shell::shell_utils
