#include "shell/core/time_utils.h"
#include "shell/linux/preview_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/process/launch_process.h"
#include "shell/linux/desktop_entry.h"

namespace tsq_shell {

namespace {

constexpr char kDesktopSuffix[] = ".desktop";
constexpr char kDefaultOpener[] = "xdg-open";
// The search path of a process started without one.
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";
// How often a waiting opener is asked whether it has ended.
constexpr unsigned int kOpenerPollMs = 10;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- OSAccess ---------------------------------------------------------------

PreviewManager::OSAccess::OSAccess() = default;

PreviewManager::OSAccess::~OSAccess() {
  CollectEndedChildren();
}

std::string PreviewManager::OSAccess::FindApp(const std::string& app_id) {
  if (app_id.empty())
    return std::string();
  const std::string search_path = SearchPath();
  if (!EndsWith(app_id, kDesktopSuffix))
    return desktop_entry::FindProgram(app_id, search_path);
  // An entry is named by its id alone, never by a path.
  if (app_id.find('/') != std::string::npos)
    return std::string();

  for (const std::string& folder : ApplicationFolders()) {
    std::string path = folder + "/" + app_id;
    desktop_entry::DesktopEntry entry;
    if (access(path.c_str(), F_OK) != 0)
      continue;
    // The first entry of this name decides, as it masks the others.
    if (!desktop_entry::ReadDesktopEntry(path, &entry) ||
        entry.type != "Application" || entry.hidden) {
      return std::string();
    }
    if (!entry.try_exec.empty() &&
        desktop_entry::FindProgram(entry.try_exec, search_path).empty()) {
      return std::string();
    }
    std::vector<std::string> args;
    if (!desktop_entry::SplitExec(entry.exec, &args, nullptr) ||
        desktop_entry::FindProgram(args[0], search_path).empty()) {
      return std::string();
    }
    return path;
  }
  return std::string();
}

int PreviewManager::OSAccess::OpenUrl(const std::string& url,
                                      const std::string& app) {
  if (url.empty() || !IsWebUrl(url))
    return kOpenFailed;
  CollectEndedChildren();

  std::vector<std::string> argv;
  if (app.empty()) {
    std::string opener =
        desktop_entry::FindProgram(kDefaultOpener, SearchPath());
    if (opener.empty())
      return kOpenFailed;
    argv = {opener, url};
    pid_t pid = 0;
    if (!Launch(argv, &pid))
      return kOpenFailed;
    return WaitForOpener(pid);
  }

  if (EndsWith(app, kDesktopSuffix)) {
    if (!EntryArguments(app, url, &argv))
      return kOpenFailed;
  } else {
    argv = {app, url};
  }
  pid_t pid = 0;
  return Launch(argv, &pid) ? kOpened : kOpenFailed;
}

std::string PreviewManager::OSAccess::SearchPath() {
  std::string path = GetEnv("PATH");
  return path.empty() ? kDefaultSearchPath : path;
}

std::string PreviewManager::OSAccess::GetEnv(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

bool PreviewManager::OSAccess::SpawnProcess(
    const std::vector<std::string>& argv,
    pid_t* pid) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || !pid)
    return false;
  tsq_platform::process::LaunchOptions options;
  options.argv = argv;
  options.stdin_stream = tsq_platform::process::Stream::kNull;
  options.stdout_stream = tsq_platform::process::Stream::kNull;
  // A browser may outlive the shell: the launcher keeps the shell's sockets
  // (the preview servers' ports among them) and files from it. A session of
  // its own keeps signals meant for the shell's terminal or process group
  // from reaching the browser.
  options.new_session = true;
  tsq_platform::process::LaunchedProcess child;
  if (tsq_platform::process::LaunchProcess(options, &child) != 0)
    return false;
  *pid = child.pid;
  return true;
}

bool PreviewManager::OSAccess::Launch(const std::vector<std::string>& argv,
                                      pid_t* pid) {
  if (!SpawnProcess(argv, pid))
    return false;
  core::MutexLock lock(&children_lock_);
  children_.push_back(*pid);
  return true;
}

int PreviewManager::OSAccess::WaitForOpener(pid_t pid) {
  const int64_t deadline = core::GetTimeInMilliseconds() + opener_wait_ms_;
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      {
        core::MutexLock lock(&children_lock_);
        std::erase(children_, pid);
      }
      // A child that someone else collected gives no verdict; it started,
      // which is all the opener could tell.
      if (ended < 0)
        return kOpened;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kOpened
                                                           : kOpenFailed;
    }
    if (core::GetTimeInMilliseconds() >= deadline) {
      // An opener that runs the browser itself stays until the browser
      // ends; it has opened the page by then. It is collected later.
      return kOpened;
    }
    core::Sleep(kOpenerPollMs);
  }
}

void PreviewManager::OSAccess::CollectEndedChildren() {
  core::MutexLock lock(&children_lock_);
  std::erase_if(children_, [](pid_t pid) {
    pid_t ended = waitpid(pid, nullptr, WNOHANG);
    return ended == pid || (ended < 0 && errno == ECHILD);
  });
}

std::vector<std::string> PreviewManager::OSAccess::ApplicationFolders() {
  return desktop_entry::ApplicationFolders(
      GetEnv("XDG_DATA_HOME"), GetEnv("HOME"), GetEnv("XDG_DATA_DIRS"));
}

bool PreviewManager::OSAccess::EntryArguments(const std::string& path,
                                              const std::string& url,
                                              std::vector<std::string>* argv) {
  desktop_entry::DesktopEntry entry;
  if (!desktop_entry::ReadDesktopEntry(path, &entry) ||
      !desktop_entry::BuildExecArguments(entry.exec, url, argv)) {
    return false;
  }
  (*argv)[0] = desktop_entry::FindProgram((*argv)[0], SearchPath());
  return !(*argv)[0].empty();
}

// ---- PreviewManager ---------------------------------------------------------

PreviewManager::PreviewManager(const BrowserMap& browsers)
    : PreviewManager(browsers, nullptr) {}

PreviewManager::PreviewManager(const BrowserMap& browsers, OSAccess* os_access)
    : PreviewManagerBase(browsers),
      os_access_(os_access ? os_access : new OSAccess()) {}

PreviewManager::~PreviewManager() = default;

// static
PreviewManagerBase::BrowserMap PreviewManager::LinuxBrowsers() {
  return {
      {kOrvane, {"orvane", "com.vantor.Orvane.desktop", "orvane.desktop"}},
      {kFirefox,
       {"firefox", "firefox-esr", "firefox.desktop", "firefox-esr.desktop",
        "org.mozilla.firefox.desktop"}},
      {kOpera, {"opera", "opera.desktop", "com.opera.Opera.desktop"}},
      // No Linux build exists, so it is never installed; the key stays so
      // that asking for it answers "not installed" rather than "unknown".
      {kSafari, {}},
  };
}

std::string PreviewManager::GetBrowsers() {
  std::string list;
  std::string app;
  for (const BrowserEntry& browser : browsers()) {
    if (!GetBrowserUrl(browser.second, &app))
      continue;
    if (!list.empty())
      list += ",";
    list += "\"" + browser.first + "\"";
  }
  return list;
}

int PreviewManager::OpenUrlWithBrowser(const std::string& url,
                                       const std::string& browser_key) {
  const std::vector<std::string>* app_ids = FindBrowser(browser_key);
  std::string app;
  if (!app_ids || !GetBrowserUrl(*app_ids, &app))
    return kBrowserNotAvailable;
  if (url.empty() || !IsWebUrl(url))
    return kOpenFailed;
  return os_access_->OpenUrl(url, app);
}

int PreviewManager::OpenUrlWithDefaultAppInternal(const std::string& url) {
  if (url.empty() || !IsWebUrl(url))
    return kOpenFailed;
  return os_access_->OpenUrl(url, std::string());
}

bool PreviewManager::GetBrowserUrl(const std::vector<std::string>& app_ids,
                                   std::string* app_url) {
  if (!app_url)
    return false;
  for (const std::string& app_id : app_ids) {
    std::string found = os_access_->FindApp(app_id);
    if (!found.empty()) {
      *app_url = found;
      return true;
    }
  }
  return false;
}

}  // namespace tsq_shell
