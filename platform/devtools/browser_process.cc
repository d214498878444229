#include "platform/devtools/browser_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/devtools/json_fields.h"
#include "platform/devtools/pipe_io.h"
#include "platform/process/launch_process.h"
#include "platform/temp_files/owned_temp_names.h"

extern char** environ;

namespace tsq_platform::devtools {

namespace {

constexpr int kPipeSize = 1 << 20;
// Chromium keeps shared memory for rendering in /dev/shm; container defaults
// (64 MiB) are too small for it, and it crashes rather than fall back.
constexpr unsigned long long kMinDevShmBytes = 1ull << 30;
// The pipe ends the browser reads from and writes to.
constexpr int kBrowserInputFd = 3;
constexpr int kBrowserOutputFd = 4;
// The shell's ends of the pipes sit above the browser's numbers.
constexpr int kHighFd = 10;

bool IsDevShmSmall() {
  struct statvfs info;
  if (statvfs("/dev/shm", &info) != 0)
    return true;
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize <
         kMinDevShmBytes;
}

// A temporary profile is ".tsq-browser.tsq-PID-N-NS.profile".
constexpr char kProfileBase[] = "tsq-browser";
constexpr char kProfileExtension[] = ".profile";

std::string TemporaryFolderBase() {
  const char* tmp = getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

// A new private profile folder in the temporary folder, named after this
// process so that the profiles of browsers whose shell was killed can be told
// and removed; that happens here, at the next start.
bool MakeTemporaryProfile(std::string* profile) {
  const std::string base = TemporaryFolderBase();
  tsq_temp_files::RemoveStaleOwnedTemps(
      base, tsq_temp_files::StaleItems::kFolders, kProfileExtension);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate =
        base + "/" +
        tsq_temp_files::OwnedTempName(kProfileBase, kProfileExtension);
    if (mkdir(candidate.c_str(), 0700) == 0) {
      *profile = std::move(candidate);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// The shell's environment with DISPLAY replaced by `display` (if not empty).
std::vector<std::string> ChildEnvironment(const std::string& display) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!display.empty() && text.starts_with("DISPLAY="))
      continue;
    env.emplace_back(text);
  }
  if (!display.empty())
    env.push_back("DISPLAY=" + display);
  return env;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status))
    return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::Launch(
    const LaunchOptions& options,
    std::string* error) {
  LaunchEnvironment environment;
  const char* path = getenv("PATH");
  environment.binary =
      FindBrowserBinary(options.kind, options.binary_path,
                        path ? path : "/usr/local/bin:/usr/bin:/bin",
                        DefaultBrowserLibraryDirs(), error);
  if (environment.binary.empty())
    return nullptr;
  const char* display = getenv("DISPLAY");
  environment.display_available = display && display[0] != '\0';
  environment.running_as_root = geteuid() == 0;
  environment.small_dev_shm = IsDevShmSmall();

  std::unique_ptr<BrowserProcess> process(new BrowserProcess());
  if (options.user_data_dir.empty()) {
    std::string profile;
    if (!MakeTemporaryProfile(&profile)) {
      *error = "cannot create a temporary browser profile: " +
               std::string(strerror(errno));
      return nullptr;
    }
    process->user_data_dir_ = profile;
    process->owns_user_data_dir_ = true;
  } else {
    process->user_data_dir_ = options.user_data_dir;
    std::error_code ignored;
    std::filesystem::create_directories(options.user_data_dir, ignored);
  }
  environment.user_data_dir = process->user_data_dir_;
  process->argv_ = BuildBrowserArgv(options, environment);
  process->headed_ = IsHeaded(options, environment);
  process->display_ = options.display;

  int to_browser[2];
  int from_browser[2];
  if (!MakePipe(to_browser, kHighFd)) {
    *error =
        "cannot create the browser's pipe: " + std::string(strerror(errno));
    process->RemoveTemporaryProfile();
    return nullptr;
  }
  if (!MakePipe(from_browser, kHighFd)) {
    *error =
        "cannot create the browser's pipe: " + std::string(strerror(errno));
    close(to_browser[0]);
    close(to_browser[1]);
    process->RemoveTemporaryProfile();
    return nullptr;
  }
  // Large messages (request bodies, screenshots) then move in fewer, larger
  // pieces. Either end sets the size of its pipe.
  SetPipeSize(to_browser[1], kPipeSize);
  SetPipeSize(from_browser[0], kPipeSize);

  const std::string log_path =
      options.log_path.empty() ? std::string("/dev/null") : options.log_path;
  const int log_fd =
      open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int log_error = errno;
  process::LaunchOptions spawn;
  spawn.argv = process->argv_;
  spawn.environment =
      ChildEnvironment(process->headed_ ? options.display : std::string());
  spawn.stdin_stream = process::Stream::kNull;
  spawn.descriptors = {{to_browser[0], kBrowserInputFd},
                       {from_browser[1], kBrowserOutputFd},
                       {log_fd, STDOUT_FILENO},
                       {log_fd, STDERR_FILENO}};
  // A session of its own keeps a terminal's Ctrl-C and hang-up away from the
  // browser: they are the shell's, which closes its window as the user asks
  // it to. The browser still ends with the shell, whichever way the shell
  // ends: by this signal, or by reading the end of its pipe.
  spawn.new_session = true;
  spawn.parent_death_signal = SIGTERM;
  process::LaunchedProcess launched;
  const int spawn_error =
      log_fd < 0 ? log_error : process::LaunchProcess(spawn, &launched);
  if (log_fd >= 0)
    close(log_fd);
  close(to_browser[0]);
  close(from_browser[1]);
  if (spawn_error != 0) {
    close(to_browser[1]);
    close(from_browser[0]);
    *error = "cannot start " + environment.binary + ": " +
             std::string(strerror(spawn_error));
    process->RemoveTemporaryProfile();
    return nullptr;
  }
  const pid_t pid = launched.pid;
  process->pid_ = pid;
  DevToolsClient::Options client_options;
  if (options.max_message_size)
    client_options.max_message_size = *options.max_message_size;
  process->client_ = std::make_unique<DevToolsClient>(
      from_browser[0], to_browser[1], client_options);
  if (!process->client_->Start()) {
    *error = "cannot start the protocol reader for " + environment.binary;
    process->Shutdown(std::chrono::milliseconds(0));
    return nullptr;
  }

  Reply version =
      process->client_->Call("", "Browser.getVersion", nlohmann::json::object(),
                             options.startup_timeout);
  if (!version.ok()) {
    if (version.error_code == kErrorTimedOut) {
      *error = environment.binary + " did not answer within " +
               std::to_string(options.startup_timeout.count()) + " ms";
    } else {
      int status = -1;
      // The process is exiting; give it a moment so that its status can be
      // reported.
      process->WaitForExit(std::chrono::seconds(2));
      process->HasExited(&status);
      *error = environment.binary + " ended during start-up (" +
               (status == -1 ? version.error_message : DescribeStatus(status)) +
               ")";
    }
    process->Shutdown(std::chrono::milliseconds(0));
    return nullptr;
  }
  process->product_ = StringField(version.result, "product");
  return process;
}

BrowserProcess::~BrowserProcess() {
  Shutdown();
}

int BrowserProcess::Shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_)
      return exit_status_;
    shut_down_ = true;
  }
  if (pid_ > 0) {
    if (!HasExited() && client_ && client_->IsConnected() &&
        grace.count() > 0) {
      client_->Call("", "Browser.close", nlohmann::json::object(), grace);
    }
    if (!WaitForExit(grace)) {
      kill(pid_, SIGTERM);
      if (!WaitForExit(std::chrono::seconds(2))) {
        kill(pid_, SIGKILL);
        WaitForExit(std::chrono::seconds(30));
      }
    }
  }
  if (client_)
    client_->Close();
  RemoveTemporaryProfile();
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_status_;
}

bool BrowserProcess::OpenAppWindow(const std::string& url, std::string* error) {
  if (!headed_ || argv_.empty()) {
    *error = "the browser has no windows";
    return false;
  }
  // The profile and the switches that let the hand-over start at all; none
  // of the debugging pipe, which belongs to this browser.
  std::vector<std::string> args = {argv_[0]};
  for (const std::string& arg : argv_) {
    if (arg.starts_with("--user-data-dir=") || arg == "--no-sandbox" ||
        arg == "--test-type" || arg == "--disable-gpu" ||
        arg == "--disable-dev-shm-usage") {
      args.push_back(arg);
    }
  }
  args.push_back("--app=" + url);
  process::LaunchOptions spawn;
  spawn.argv = std::move(args);
  spawn.environment = ChildEnvironment(display_);
  spawn.stdin_stream = process::Stream::kNull;
  spawn.stdout_stream = process::Stream::kNull;
  spawn.stderr_stream = process::Stream::kNull;
  // Away from the terminal, as the browser it hands over to.
  spawn.new_session = true;
  process::LaunchedProcess launched;
  const int spawn_error = process::LaunchProcess(spawn, &launched);
  if (spawn_error != 0) {
    *error = "cannot start " + spawn.argv[0] + ": " + strerror(spawn_error);
    return false;
  }
  const pid_t pid = launched.pid;
  // The hand-over ends by itself within seconds; nobody waits for it.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool BrowserProcess::HasExited(int* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reaped_ && pid_ > 0) {
    int raw = 0;
    pid_t result = waitpid(pid_, &raw, WNOHANG);
    if (result == pid_) {
      reaped_ = true;
      exit_status_ = raw;
    } else if (result < 0 && errno == ECHILD) {
      // Someone else reaped it (a SIGCHLD handler of the shell).
      reaped_ = true;
    }
  }
  if (status)
    *status = exit_status_;
  return reaped_;
}

std::string BrowserProcess::DescribeEnd(std::chrono::milliseconds wait) {
  int status = -1;
  if (!WaitForExit(wait))
    return "still running";
  HasExited(&status);
  // Reaped by someone else, its status is unknown.
  return status == -1 ? "ended" : DescribeStatus(status);
}

bool BrowserProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (HasExited())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BrowserProcess::RemoveTemporaryProfile() {
  if (!owns_user_data_dir_)
    return;
  std::error_code error;
  std::filesystem::remove_all(user_data_dir_, error);
  // Helper processes of the browser may still be writing as they exit; one
  // retry catches files created during the first pass.
  if (error)
    std::filesystem::remove_all(user_data_dir_, error);
  owns_user_data_dir_ = false;
}

}  // namespace tsq_platform::devtools
