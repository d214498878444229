// Starts a child process from an argument vector, the one way the shell and
// its libraries start programs.
//
// The child gets only what is asked for: its standard streams inherited,
// on /dev/null or on a pipe to this process; the descriptors the caller names
// at the numbers it names; every other descriptor from 3 up closed, whichever
// library opened it without close-on-exec; no blocked signals and every
// signal at its default action, whatever this process blocks, ignores or
// handles. Optionally it leads a session of its own (so a terminal's Ctrl-C
// and hang-up reach this process alone) and receives a signal when this
// process ends.
//
// There is no shell in between: every argument reaches the program as given.
//
// Threads: LaunchProcess() may be called from any thread. It blocks until the
// child has started the program or failed to (a few milliseconds). The
// caller reaps the child.
#ifndef TSQ_PLATFORM_PROCESS_LAUNCH_PROCESS_H_
#define TSQ_PLATFORM_PROCESS_LAUNCH_PROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsq_platform::process {

// What a standard stream of the child is connected to.
enum class Stream {
  // This process's own descriptor of that number.
  kInherit,
  // /dev/null, opened for reading (standard input) or writing.
  kNull,
  // A pipe whose other end LaunchedProcess hands to the caller.
  kPipe,
};

struct LaunchOptions {
  // The argument vector, argv[0] included. Must not be empty.
  std::vector<std::string> argv;
  // The program: a path, or with search_path a bare name looked up on PATH.
  // argv[0] when empty.
  std::string program;
  // Looks a program name without a slash up on PATH (the default
  // "/usr/local/bin:/usr/bin:/bin" without one), as a shell would.
  bool search_path = false;
  // The child's whole environment, "NAME=value" each; this process's when
  // unset.
  std::optional<std::vector<std::string>> environment;

  Stream stdin_stream = Stream::kInherit;
  Stream stdout_stream = Stream::kInherit;
  Stream stderr_stream = Stream::kInherit;
  // {descriptor of this process, number in the child}. Applied after the
  // streams, so a pair may also give a standard stream a file of the
  // caller's (leave that stream kInherit). The caller keeps and closes its
  // descriptors; they may be close-on-exec.
  std::vector<std::pair<int, int>> descriptors;

  // The child leads a new session and process group, away from this
  // process's terminal.
  bool new_session = false;
  // A signal the kernel sends the child when the thread that launched it
  // ends (and so when this process ends, however it ends); 0 for none.
  // Launch from a thread that lives as long as the child should.
  int parent_death_signal = 0;
};

// The started child. The pipe ends are this process's (close-on-exec, -1 for
// streams that are not kPipe); the caller closes them and reaps `pid`.
struct LaunchedProcess {
  pid_t pid = -1;
  // Write end of the child's standard input.
  int stdin_fd = -1;
  // Read ends of the child's standard output and error.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the program. Returns 0 with `launched` filled in, or the errno
// value of the failure: no program found or executable (ENOENT, EACCES),
// a pipe or a process that could not be made, a descriptor to pass that is
// not open (EBADF), an empty argv (EINVAL). Nothing is left running and no
// descriptor is left open after a failure.
int LaunchProcess(const LaunchOptions& options, LaunchedProcess* launched);

}  // namespace tsq_platform::process

#endif  // TSQ_PLATFORM_PROCESS_LAUNCH_PROCESS_H_
