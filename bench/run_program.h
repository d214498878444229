// Starting the outside programs that benchmarks measure the shell against.
#ifndef TSQ_BENCH_RUN_PROGRAM_H_
#define TSQ_BENCH_RUN_PROGRAM_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tsq_bench {

// Runs a program, found on the PATH, with an argument vector (never through
// a shell) in the folder cwd (empty: this one); true when it exits with 0.
inline bool RunProgram(const std::vector<std::string>& argv,
                       const std::string& cwd = "") {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int spawned =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace tsq_bench

#endif  // TSQ_BENCH_RUN_PROGRAM_H_
