// Test support: the tessary program as a user starts it, in a profile of the
// test's own (HOME, the XDG folders and TMPDIR in a fresh temporary folder,
// removed afterwards), with the sample app of examples/sample_app as its
// page, headless or in a window on the test's own display.
#ifndef TSQ_TESTING_TESSARY_PROCESS_H_
#define TSQ_TESTING_TESSARY_PROCESS_H_

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

extern char** environ;

namespace tsq_testing {

// One profile and at most one running tessary at a time (a later Launch
// replaces the process the object waits for). Used on the test's thread.
class TessaryProcess {
 public:
  // `program` is the tessary binary, `source_dir` the repository's root.
  TessaryProcess(std::string program, std::string source_dir)
      : program_(std::move(program)), source_dir_(std::move(source_dir)) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_tessary_XXXXXX";
    profile_ = mkdtemp(pattern.data());
    for (const char* folder : {"/config", "/config/Vantor",
                               "/config/Vantor/Tessary", "/run", "/tmp"}) {
      mkdir((profile_ + folder).c_str(), 0700);
    }
  }
  TessaryProcess(const TessaryProcess&) = delete;
  TessaryProcess& operator=(const TessaryProcess&) = delete;
  ~TessaryProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The browser's own helpers may still be leaving the profile, so a
    // removal that meets their last files is tried again.
    WaitUntil([&] {
      std::error_code error;
      std::filesystem::remove_all(profile_, error);
      return !error;
    });
  }

  // The sample app's page.
  std::string app_url() const {
    return "file://" + source_dir_ + "/examples/sample_app/index.html";
  }

  // Developer mode, verbose logging and the sample app with `query` as the
  // start page; the settings in `more` are added, or replace those.
  void WriteSettings(const std::string& query,
                     const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json settings = {{"enable_dev_mode_7E19F4A6", true},
                               {"verbose-logging", true},
                               {"url", app_url() + query}};
    settings.update(more);
    std::ofstream(profile_ + "/config/Vantor/Tessary/settings.json")
        << settings.dump();
  }

  // The X display later launches show their window on; none by default, and
  // then the shell runs headless.
  void set_display(const std::string& display) { display_ = display; }

  // Later launches lead a process group of their own, as a terminal's shell
  // starts a job: a signal to the group is then what the terminal's Ctrl-C
  // or hang-up sends. Off by default: the test's own group.
  void set_own_process_group(bool own) { own_process_group_ = own; }

  // Starts tessary with `args`; PATH is `path_variable` when given. False
  // when it cannot be started.
  bool Launch(std::vector<std::string> args,
              const std::string& path_variable = std::string()) {
    std::vector<std::string> env = {
        "HOME=" + profile_,
        "XDG_CONFIG_HOME=" + profile_ + "/config",
        "XDG_DATA_HOME=" + profile_ + "/data",
        "XDG_CACHE_HOME=" + profile_ + "/cache",
        "XDG_RUNTIME_DIR=" + profile_ + "/run",
        "TMPDIR=" + profile_ + "/tmp",
        "DISPLAY=" + display_,
        "PATH=" + (!path_variable.empty() ? path_variable
                   : getenv("PATH")       ? std::string(getenv("PATH"))
                                          : std::string("/usr/bin")),
    };
    args.insert(args.begin(), program_);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& var : env)
      envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_process_group_) {
      posix_spawnattr_setpgroup(&attributes, 0);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    const bool started =
        posix_spawn(&pid_, program_.c_str(), nullptr, &attributes, argv.data(),
                    envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    return started;
  }

  // The exit status, or -1 when the process did not end in `seconds`.
  int WaitForExit(int seconds) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                   std::chrono::seconds(seconds))) {
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Log() const {
    return ReadFile(profile_ + "/data/Vantor/Tessary/logs/browser.log");
  }

  // Whether the file at `path` holds `text` within `seconds`.
  bool WaitForFile(const std::string& path,
                   const std::string& text,
                   int seconds) {
    return WaitUntil(
        [&] { return ReadFile(path).find(text) != std::string::npos; },
        std::chrono::seconds(seconds));
  }

  const std::string& profile() const { return profile_; }
  pid_t pid() const { return pid_; }
  void set_pid(pid_t pid) { pid_ = pid; }

 private:
  const std::string program_;
  const std::string source_dir_;
  std::string profile_;
  std::string display_;
  bool own_process_group_ = false;
  pid_t pid_ = -1;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_TESSARY_PROCESS_H_
