// Runs an outside program to its end, for tests and benchmarks that check
// their work against another tool or start one of the project's programs.
#ifndef TSQ_TESTING_RUN_PROGRAM_H_
#define TSQ_TESTING_RUN_PROGRAM_H_

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tsq_testing {

// How RunProgram starts a program beyond its argument vector. Every field
// left as it is keeps what the test process has. (Each has an initializer
// so that designated initializers may leave it out.)
struct ProgramOptions {
  // The folder it runs in.
  std::string cwd = {};
  // Its whole environment, "NAME=value" each.
  std::optional<std::vector<std::string>> environment = {};
  // Receives its standard output when set; not owned.
  std::string* output = nullptr;
  // A file its standard error goes to, created or emptied first.
  std::string stderr_path = {};
  // Signals blocked in it from its start, and descriptors it finds open on
  // /dev/null: what a careless parent leaves, for tests of what a program
  // hands on to its own children.
  std::vector<int> blocked_signals = {};
  std::vector<int> null_descriptors = {};
};

// Runs `argv` (argv[0] found on the PATH unless it holds a slash; never
// through a shell) and waits for its end. Returns its exit status, or -1 when
// it could not start or a signal ended it. Blocks the calling thread.
inline int RunProgram(const std::vector<std::string>& argv,
                      const ProgramOptions& options = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  if (options.environment) {
    for (const std::string& variable : *options.environment)
      environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
  }
  // Close-on-exec, so that no other child started meanwhile keeps the write
  // end and holds back the end of the output.
  int pipe_fds[2] = {-1, -1};
  if (options.output && pipe2(pipe_fds, O_CLOEXEC) != 0)
    return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (options.output)
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  for (int fd : options.null_descriptors)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (!options.blocked_signals.empty()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : options.blocked_signals)
      sigaddset(&blocked, signal);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, args[0], &actions, &attributes, args.data(),
                   options.environment ? environment.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  if (options.output) {
    close(pipe_fds[1]);
    options.output->clear();
    char block[4096];
    ssize_t count;
    while ((count = read(pipe_fds[0], block, sizeof(block))) != 0) {
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0)
        break;
      options.output->append(block, static_cast<size_t>(count));
    }
    close(pipe_fds[0]);
  }
  if (spawned != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_RUN_PROGRAM_H_
