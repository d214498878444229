#include "platform/process/launch_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

extern char** environ;

namespace tsq_platform::process {

namespace {

constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

// One descriptor the child gets: `source` of this process at `target`.
struct Mapping {
  int source;
  int target;
};

// Everything the child needs, made before the fork: after it the child may
// only make calls that are safe after a fork in a threaded process (no
// allocation, no locks).
struct ChildPlan {
  std::vector<std::string> candidates;
  std::vector<const char*> candidate_pointers;
  std::vector<char*> argv;
  std::vector<std::string> environment_strings;
  std::vector<char*> environment;
  char** envp = nullptr;
  // Standard streams on /dev/null: {number, open flags}.
  std::vector<std::pair<int, int>> null_streams;
  // Pipe ends and passed descriptors, standard streams first.
  std::vector<Mapping> mappings;
  // Room for the child's copies of the sources, one per mapping.
  std::vector<int> copies;
  // Numbers from 3 up that stay open, sorted, without repeats.
  std::vector<int> kept;
  // The lowest number above every target: copies made there cannot be
  // overwritten by the moves to the targets.
  int high = 3;
  bool new_session = false;
  int parent_death_signal = 0;
  pid_t parent = 0;
};

std::vector<std::string> ProgramCandidates(const std::string& program,
                                           bool search_path) {
  if (!search_path || program.find('/') != std::string::npos)
    return {program};
  const char* path = getenv("PATH");
  const std::string folders = path && *path ? path : kDefaultSearchPath;
  std::vector<std::string> candidates;
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry is the current folder, as for a shell.
    candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" +
                         program);
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return candidates;
}

void CloseRange(int first, int last) {
  if (first > last)
    return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last),
                  0) == 0) {
    return;
  }
  // A kernel without close_range: close one by one up to the limit.
  struct rlimit limit;
  int end = last;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    end = static_cast<int>(
        std::min<rlim_t>(static_cast<rlim_t>(last), limit.rlim_cur - 1));
  else
    end = std::min(last, 65535);
  for (int fd = first; fd <= end; ++fd)
    close(fd);
}

// Reports `error` on `report` and ends the child.
[[noreturn]] void Fail(int report, int error) {
  while (write(report, &error, sizeof(error)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Runs in the child between fork and exec; see ChildPlan.
[[noreturn]] void RunChild(ChildPlan& plan, int report_fd) {
  // Out of the way of the targets, so no move below overwrites it.
  const int report = fcntl(report_fd, F_DUPFD_CLOEXEC, plan.high);
  if (report < 0)
    Fail(report_fd, errno);
  // Every source copied above the targets first, so that moving one to its
  // target can never overwrite another still to be moved, and a source that
  // already sits at its target loses its close-on-exec flag in the move.
  std::vector<int>& copies = plan.copies;
  for (size_t i = 0; i < plan.mappings.size(); ++i) {
    copies[i] = fcntl(plan.mappings[i].source, F_DUPFD_CLOEXEC, plan.high);
    if (copies[i] < 0)
      Fail(report, errno);
  }
  for (const auto& [number, flags] : plan.null_streams) {
    const int null_fd = open("/dev/null", flags | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, number) < 0)
      Fail(report, errno);
    close(null_fd);
  }
  for (size_t i = 0; i < plan.mappings.size(); ++i) {
    if (dup2(copies[i], plan.mappings[i].target) < 0)
      Fail(report, errno);
  }
  // Whatever other library of this process opened without close-on-exec.
  int next = 3;
  for (int fd : plan.kept) {
    CloseRange(next, fd - 1);
    next = fd + 1;
  }
  CloseRange(next, report - 1);
  CloseRange(report + 1, INT_MAX);

  // Handlers are reset by exec anyway; ignored signals would stay ignored.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.new_session && setsid() < 0)
    Fail(report, errno);
  if (plan.parent_death_signal != 0) {
    if (prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0)
      Fail(report, errno);
    // The parent may have ended before the request was made; then the
    // signal will never come, so it is taken now.
    if (getppid() != plan.parent) {
      kill(getpid(), plan.parent_death_signal);
      _exit(127);
    }
  }

  int error = ENOENT;
  bool denied = false;
  for (const char* candidate : plan.candidate_pointers) {
    execve(candidate, plan.argv.data(), plan.envp);
    error = errno;
    if (error == EACCES)
      denied = true;
    else if (error != ENOENT && error != ENOTDIR)
      break;
  }
  // As a shell reports it: a program found but not executable wins over
  // folders where it is missing.
  Fail(report,
       denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

void CloseAll(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

}  // namespace

int LaunchProcess(const LaunchOptions& options, LaunchedProcess* launched) {
  const std::string& program = options.program.empty() && !options.argv.empty()
                                   ? options.argv[0]
                                   : options.program;
  if (options.argv.empty() || program.empty() || !launched)
    return EINVAL;
  for (const auto& [source, target] : options.descriptors) {
    if (target < 0)
      return EINVAL;
    if (fcntl(source, F_GETFD) < 0)
      return EBADF;
  }

  ChildPlan plan;
  plan.candidates = ProgramCandidates(program, options.search_path);
  for (const std::string& candidate : plan.candidates)
    plan.candidate_pointers.push_back(candidate.c_str());
  std::vector<std::string> arguments = options.argv;
  for (std::string& argument : arguments)
    plan.argv.push_back(argument.data());
  plan.argv.push_back(nullptr);
  plan.envp = environ;
  if (options.environment) {
    plan.environment_strings = *options.environment;
    for (std::string& entry : plan.environment_strings)
      plan.environment.push_back(entry.data());
    plan.environment.push_back(nullptr);
    plan.envp = plan.environment.data();
  }
  plan.new_session = options.new_session;
  plan.parent_death_signal = options.parent_death_signal;
  plan.parent = getpid();

  // [stream][0] is the child's end, [stream][1] this process's.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int report[2] = {-1, -1};
  const Stream streams[3] = {options.stdin_stream, options.stdout_stream,
                             options.stderr_stream};
  auto close_everything = [&] {
    for (auto& ends : pipes)
      CloseAll({&ends[0], &ends[1]});
    CloseAll({&report[0], &report[1]});
  };
  for (int number = 0; number < 3; ++number) {
    if (streams[number] == Stream::kNull) {
      plan.null_streams.emplace_back(number, number == 0 ? O_RDONLY : O_WRONLY);
    } else if (streams[number] == Stream::kPipe) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        close_everything();
        return error;
      }
      // Standard input reads from the pipe; the others write into it.
      pipes[number][0] = number == 0 ? ends[0] : ends[1];
      pipes[number][1] = number == 0 ? ends[1] : ends[0];
      plan.mappings.push_back({pipes[number][0], number});
    }
  }
  for (const auto& [source, target] : options.descriptors)
    plan.mappings.push_back({source, target});
  for (const Mapping& mapping : plan.mappings) {
    plan.high = std::max(plan.high, mapping.target + 1);
    if (mapping.target >= 3)
      plan.kept.push_back(mapping.target);
  }
  plan.copies.resize(plan.mappings.size());
  std::sort(plan.kept.begin(), plan.kept.end());
  plan.kept.erase(std::unique(plan.kept.begin(), plan.kept.end()),
                  plan.kept.end());
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    close_everything();
    return error;
  }

  // No handler of this process may run in the child before the reset.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0)
    RunChild(plan, report[1]);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (auto& ends : pipes)
    CloseAll({&ends[0]});
  CloseAll({&report[1]});
  if (pid < 0) {
    close_everything();
    return fork_error;
  }

  // The report end closes at the exec; a value before that is the failure.
  int child_error = 0;
  ssize_t got;
  while ((got = read(report[0], &child_error, sizeof(child_error))) < 0 &&
         errno == EINTR) {
  }
  CloseAll({&report[0]});
  if (got == static_cast<ssize_t>(sizeof(child_error))) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_everything();
    return child_error != 0 ? child_error : ECHILD;
  }
  launched->pid = pid;
  launched->stdin_fd = pipes[0][1];
  launched->stdout_fd = pipes[1][1];
  launched->stderr_fd = pipes[2][1];
  return 0;
}

}  // namespace tsq_platform::process
