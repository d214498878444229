/*
 * Starts real programs through LaunchProcess and judges the result mostly by what the child prints
 * about itself: its descriptors, signals, session and environment. The fixture first puts this
 * process in a state that a plain fork and exec would pass on, so that a child without it proves
 * the launch removed it. The first test is a table, each row going through build, launch, feed,
 * read, reap and check in that order. The second compares this process before and after failed
 * launches. The last forks a parent that can die, to watch what becomes of its child.
 */
#include "platform/process/launch_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_platform::process {
namespace {

// Returns once the last copy of the write end is closed, which for a child's pipe is normally when
// the child exits. A read error ends the text just as end of file does.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Gives the raw status for WIFEXITED and its kin. A wait cut short by a signal is repeated; after
// any other failure the result is 0.
int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The listing holds a descriptor of its own while it runs, so the count is one too high. Compare
// it only with another count from here.
int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status text.
std::string StatusField(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // The colon makes the whole name match. For "SigIgn:\t00" the search for the value starts at
    // index 7, the tab, and stops at 8.
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  // No signal mask looks like this, so an absent field fails the comparison.
  return "(missing)";
}

// Fields of /proc/<pid>/stat text: 1 is the pid, 5 the process group, 6 the
// session (the name in field 2 has no spaces for the programs used here).
std::vector<std::string> StatFields(const std::string& stat) {
  // One empty entry at index 0 lets the indices follow the numbering of the fields from 1.
  std::vector<std::string> fields(1);
  std::istringstream words(stat);
  for (std::string word; words >> word;)
    fields.push_back(word);
  return fields;
}

// A parent in the state a long-running shell is in when it starts a child:
// a descriptor some library opened without close-on-exec, one with it, a
// signal ignored and one blocked on the launching thread.
class LaunchProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    leaked_fd_ = open("/dev/null", O_RDONLY);
    kept_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A number below 3 would be a standard stream, which the child has open anyway.
    ASSERT_GE(leaked_fd_, 3);
    ASSERT_GE(kept_fd_, 3);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, unlike one with a handler, which goes back to
    // the default.
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous_usr1_), 0);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    // The mask belongs to the thread, and a child inherits it from the thread that forks.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous_mask_), 0);
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    sigaction(SIGUSR1, &previous_usr1_, nullptr);
    close(leaked_fd_);
    close(kept_fd_);
  }

  // Exec alone would leave this one open in the child.
  int leaked_fd_ = -1;
  // Exec alone would close this one, so passing it on takes more than leaving it be.
  int kept_fd_ = -1;
  struct sigaction previous_usr1_ = {};
  sigset_t previous_mask_;
};

// One row of the table. The input is unused unless standard input is a pipe, and a stream that is
// not on a pipe reaches the check as empty text.
struct Case {
  const char* name;
  // The options, given the fixture's descriptors (leaked, kept).
  std::function<LaunchOptions(int leaked, int kept)> options;
  // Written to the child's standard input when that is a pipe.
  std::string input;
  int exit_code;
  // Checks what the child wrote on its standard output and error pipes,
  // given its pid.
  std::function<void(const std::string& out, const std::string& err, pid_t pid)>
      check;
};

// Puts standard output on a pipe, which the table's checks read and the failure test expects not
// to be handed back.
LaunchOptions Args(std::vector<std::string> argv) {
  LaunchOptions options;
  options.argv = std::move(argv);
  options.stdout_stream = Stream::kPipe;
  return options;
}

// For 7 this gives "test -e /proc/self/fd/7 && echo 7 open || echo 7 closed". An echo comes last
// either way, so the shell exits with 0 for both answers.
std::string ShowFd(int fd) {
  const std::string n = std::to_string(fd);
  return "test -e /proc/self/fd/" + n + " && echo " + n + " open || echo " + n +
         " closed";
}

TEST_F(LaunchProcessTest, GivesTheChildOnlyWhatIsAsked) {
  const Case cases[] = {
      {"a descriptor opened without close-on-exec is closed",
       [](int leaked, int) {
         return Args({"/bin/sh", "-c", ShowFd(leaked)});
       },
       "", 0,
       [&](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, std::to_string(leaked_fd_) + " closed\n");
       }},
      {"a passed descriptor is open at its number, close-on-exec or not",
       [](int leaked, int kept) {
         LaunchOptions options =
             Args({"/bin/sh", "-c",
                   ShowFd(7) + "; " + ShowFd(kept) + "; " + ShowFd(leaked)});
         // Pairs of the number here and the number in the child. The leaked one shows up at 7 and
         // no longer at its old number. The kept one maps to itself, the special case: dup2 onto
         // the same number does nothing and leaves close-on-exec set.
         options.descriptors = {{leaked, 7}, {kept, kept}};
         return options;
       },
       "", 0,
       [&](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "7 open\n" + std::to_string(kept_fd_) + " open\n" +
                            std::to_string(leaked_fd_) + " closed\n");
       }},
      {"no signal is blocked or ignored",
       [](int, int) {
         return Args({"/bin/cat", "/proc/self/status"});
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         // Signal n is bit n - 1. An inherited SIGUSR2, 12 on x86 and ARM Linux, would show as
         // 0000000000000800.
         EXPECT_EQ(StatusField(out, "SigBlk"), "0000000000000000");
         EXPECT_EQ(StatusField(out, "SigIgn"), "0000000000000000");
       }},
      {"a new session leads its own process group",
       [](int, int) {
         LaunchOptions options = Args({"/bin/cat", "/proc/self/stat"});
         // setsid makes its caller the leader of both a new session and a new process group, so
         // both ids equal the pid.
         options.new_session = true;
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t pid) {
         const std::vector<std::string> fields = StatFields(out);
         // Leaves only this lambda when it fails, so the loop still closes the pipes.
         ASSERT_GT(fields.size(), 6u) << out;
         // The pid handed back must be that of the program itself, not of some process in between.
         EXPECT_EQ(fields[1], std::to_string(pid));
         EXPECT_EQ(fields[5], std::to_string(pid)) << "process group";
         EXPECT_EQ(fields[6], std::to_string(pid)) << "session";
       }},
      {"without one the child stays in this process group",
       [](int, int) {
         return Args({"/bin/cat", "/proc/self/stat"});
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         const std::vector<std::string> fields = StatFields(out);
         ASSERT_GT(fields.size(), 6u) << out;
         EXPECT_EQ(fields[5], std::to_string(getpgrp()));
         EXPECT_EQ(fields[6], std::to_string(getsid(0)));
       }},
      {"standard input and output on pipes",
       [](int, int) {
         LaunchOptions options = Args({"/bin/cat"});
         options.stdin_stream = Stream::kPipe;
         return options;
       },
       "through the child\n", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "through the child\n");
       }},
      {"standard input on /dev/null ends at once",
       [](int, int) {
         LaunchOptions options = Args({"/bin/cat"});
         // An inherited standard input could keep cat waiting on a terminal.
         options.stdin_stream = Stream::kNull;
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "");
       }},
      {"standard error on its own pipe, output on /dev/null",
       [](int, int) {
         LaunchOptions options;
         // Exit code 3 shows that a program's own failure arrives in its wait status, while the
         // launch itself still returns 0.
         options.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"};
         options.stdout_stream = Stream::kNull;
         options.stderr_stream = Stream::kPipe;
         return options;
       },
       "", 3,
       [](const std::string& out, const std::string& err, pid_t) {
         EXPECT_EQ(out, "");
         EXPECT_EQ(err, "err\n");
       }},
      {"a passed descriptor may be a standard stream",
       [](int, int kept) {
         LaunchOptions options = Args({"/bin/readlink", "/proc/self/fd/2"});
         // The kept descriptor is open on /dev/null, so the link behind descriptor 2 tells whether
         // it was put there.
         options.descriptors = {{kept, STDERR_FILENO}};
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "/dev/null\n");
       }},
      {"the environment is the one given",
       [](int, int) {
         LaunchOptions options = Args({"/usr/bin/env"});
         // The exact match below also rules out inherited variables. The program is given by its
         // full path, so it needs no PATH.
         options.environment = std::vector<std::string>{"ONLY=this"};
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "ONLY=this\n");
       }},
      {"arguments reach the program as given, never through a shell",
       [](int, int) {
         // A shell would join the two spaces, expand the variable, run id and stumble over the
         // bar.
         return Args({"/bin/echo", "a  b;$HOME `id` |"});
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "a  b;$HOME `id` |\n");
       }},
      {"the program may be named apart from argv[0]",
       [](int, int) {
         // With -c and no further operands, sh sets $0 to its own argv[0], which shows the name it
         // was given.
         LaunchOptions options = Args({"given-name", "-c", "echo $0"});
         options.program = "/bin/sh";
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "given-name\n");
       }},
      {"a bare name is found on PATH when asked",
       [](int, int) {
         LaunchOptions options = Args({"echo", "found"});
         options.search_path = true;
         return options;
       },
       "", 0,
       [](const std::string& out, const std::string&, pid_t) {
         EXPECT_EQ(out, "found\n");
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const LaunchOptions options = test.options(leaked_fd_, kept_fd_);
    LaunchedProcess child;
    ASSERT_EQ(LaunchProcess(options, &child), 0);
    ASSERT_GT(child.pid, 0);
    if (child.stdin_fd >= 0) {
      // Nothing reads the child's output yet, so the input must fit in the pipes; otherwise cat
      // and this test would block on each other. The longest input here is 18 bytes.
      ASSERT_EQ(write(child.stdin_fd, test.input.data(), test.input.size()),
                static_cast<ssize_t>(test.input.size()));
      // Must come before the reads below: cat ends only at the end of its input, and ReadAll waits
      // for cat.
      close(child.stdin_fd);
    }
    const std::string out =
        child.stdout_fd >= 0 ? ReadAll(child.stdout_fd) : "";
    // Read only after standard output has ended, so a case must not write more to standard error
    // than a pipe holds.
    const std::string err =
        child.stderr_fd >= 0 ? ReadAll(child.stderr_fd) : "";
    // Reaped after the reads, since a child stuck on a full pipe would never exit.
    const int status = WaitStatus(child.pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), test.exit_code) << out << err;
    test.check(out, err, child.pid);
    for (int fd : {child.stdout_fd, child.stderr_fd}) {
      if (fd >= 0)
        close(fd);
    }
  }
}

TEST_F(LaunchProcessTest, ReportsFailuresAndLeavesNothingBehind) {
  tsq_testing::TemporaryFolder folder;
  const std::string not_executable = folder.Write("data.txt", "text");
  // With no execute bit at all, exec is refused even for root.
  chmod(not_executable.c_str(), 0644);
  const std::string empty_folder = folder.Path("bin");
  mkdir(empty_folder.c_str(), 0700);
  int closed_fd = open("/dev/null", O_RDONLY);
  // Leaves a number that was valid a moment ago and now names nothing.
  close(closed_fd);
  struct Failure {
    const char* name;
    LaunchOptions options;
    int error;
  };
  LaunchOptions missing = Args({"/nonexistent/program"});
  LaunchOptions denied = Args({not_executable});
  LaunchOptions not_on_path = Args({"tsq-no-such-program"});
  not_on_path.search_path = true;
  LaunchOptions empty = Args({});
  LaunchOptions bad_descriptor = Args({"/bin/true"});
  bad_descriptor.descriptors = {{closed_fd, 3}};
  const Failure failures[] = {
      {"a missing program", missing, ENOENT},
      {"a file that is not executable", denied, EACCES},
      {"a name on no folder of PATH", not_on_path, ENOENT},
      {"no program at all", empty, EINVAL},
      {"a descriptor to pass that is not open", bad_descriptor, EBADF},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const int descriptors = OpenDescriptorCount();
    LaunchedProcess child;
    // The result is an errno value, also when it is the exec in the child that fails.
    EXPECT_EQ(LaunchProcess(failure.options, &child), failure.error);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.stdout_fd, -1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // The child that failed to start the program was reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // A child still running would make waitpid return 0, so -1 with ECHILD means there is none,
    // neither running nor waiting to be reaped.
    EXPECT_EQ(errno, ECHILD);
  }
}

// The child's parent dies; a grandchild asked for a parent-death signal then
// ends, one not asked for keeps running. Each grandchild holds the write end
// of a pipe as its standard output, so its end shows as the end of the pipe.
TEST(LaunchProcessParentDeathTest, SignalEndsTheChildWhenItsParentEnds) {
  // The run with 0 is the control: it shows that the parent's end alone does not stop the
  // grandchild.
  for (const int signal_number : {SIGKILL, 0}) {
    SCOPED_TRACE(signal_number);
    int watch[2];
    // Close-on-exec leaves sleep with just the one copy of the write end that is passed as its
    // standard output.
    ASSERT_EQ(pipe2(watch, O_CLOEXEC), 0);
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      LaunchOptions options;
      // Sleeps far longer than the test should take, so an early end has another cause than the
      // time running out.
      options.argv = {"/bin/sleep", "600"};
      // A session of its own keeps hangup and terminal signals for the test's session away from
      // the sleep.
      options.new_session = true;
      options.parent_death_signal = signal_number;
      options.descriptors = {{watch[1], STDOUT_FILENO}};
      LaunchedProcess child;
      // A failed launch travels as -1 and is asserted on in the test process, where a failure gets
      // reported.
      const pid_t pid = LaunchProcess(options, &child) == 0 ? child.pid : -1;
      static_cast<void>(write(report[1], &pid, sizeof(pid)));
      // Skips exit handlers and the flushing of buffers copied from the test process. This exit is
      // the parent's death under test.
      _exit(0);
    }
    // As long as this copy stayed open, the pipe could not end whatever the grandchild did.
    close(watch[1]);
    // Lets the read below return 0 instead of hanging if the parent dies before it writes.
    close(report[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(read(report[0], &grandchild, sizeof(grandchild)),
              static_cast<ssize_t>(sizeof(grandchild)));
    close(report[0]);
    // Makes sure the parent is dead before the checks; otherwise the control run could pass merely
    // because it was still alive.
    WaitStatus(parent);
    ASSERT_GT(grandchild, 0);
    auto pipe_ended = [&] {
      struct pollfd poll_fd = {watch[0], POLLIN, 0};
      // Does not wait. Nobody writes to this pipe, so being ready can only mean a hang-up, which
      // poll reports without being asked.
      return poll(&poll_fd, 1, 0) == 1;
    };
    if (signal_number != 0) {
      EXPECT_TRUE(tsq_testing::WaitUntil(pipe_ended));
      EXPECT_EQ(ReadAll(watch[0]), "");
    } else {
      // Still there: no signal was asked for. Ended here so nothing stays.
      EXPECT_FALSE(pipe_ended());
      // Signal 0 delivers nothing and only tests that the process exists.
      EXPECT_EQ(kill(grandchild, 0), 0);
      kill(grandchild, SIGKILL);
      // The grandchild is not a child of this process and cannot be waited for, so its end is seen
      // through the pipe.
      EXPECT_TRUE(tsq_testing::WaitUntil(pipe_ended));
    }
    close(watch[0]);
  }
}

}  // namespace
}  // namespace tsq_platform::process
