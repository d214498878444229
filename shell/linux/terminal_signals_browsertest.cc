// The tessary program as a terminal runs it: the leader of a process group
// that the terminal's Ctrl-C and hang-up are sent to. The browsers it starts
// are in sessions of their own, so those signals reach the shell alone, and
// they end with the shell however it ends.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/tessary_process.h"
#include "testing/wait_until.h"

namespace {

using ::testing::HasSubstr;

// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The processes that exist and have not ended (an ended one waits only for
// its reaper, which need not be the test).
std::vector<ProcessEntry> LiveProcesses() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream file(entry.path() / "stat");
    std::string text;
    std::getline(file, text);
    // The name in parentheses may hold spaces; the fields after it do not.
    const size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
      continue;
    ProcessEntry process;
    process.pid = std::stoi(name);
    if (sscanf(text.c_str() + end_of_name + 1, " %c %d %d %d", &process.state,
               &process.parent, &process.group, &process.session) != 4) {
      continue;
    }
    if (process.state != 'Z' && process.state != 'X')
      processes.push_back(process);
  }
  return processes;
}

// The ids of the live processes that descend from `ancestor`.
std::set<pid_t> DescendantsOf(pid_t ancestor) {
  const std::vector<ProcessEntry> processes = LiveProcesses();
  std::set<pid_t> found = {ancestor};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessEntry& process : processes) {
      if (found.count(process.parent) && found.insert(process.pid).second)
        grew = true;
    }
  }
  found.erase(ancestor);
  return found;
}

// The ids of the live processes among `pids`, or in `groups` or `sessions`.
std::set<pid_t> StillRunning(const std::set<pid_t>& pids,
                             const std::set<pid_t>& groups,
                             const std::set<pid_t>& sessions) {
  std::set<pid_t> found;
  for (const ProcessEntry& process : LiveProcesses()) {
    if (pids.count(process.pid) || groups.count(process.group) ||
        sessions.count(process.session)) {
      found.insert(process.pid);
    }
  }
  return found;
}

class TerminalSignalsTest : public ::testing::Test {
 protected:
  // Starts the sample app in a process group of the shell's own and waits
  // until the page has loaded (it notes the time it was opened). Sets the
  // browsers the shell started.
  void StartAsATerminalJob() {
    tessary_.WriteSettings("");
    tessary_.set_own_process_group(true);
    ASSERT_TRUE(tessary_.Launch({}));
    ASSERT_TRUE(tessary_.WaitForFile(
        tessary_.profile() + "/config/Vantor/Tessary/settings.json",
        "sample-app-last-opened", 60));
    for (const ProcessEntry& process : LiveProcesses()) {
      if (process.parent == tessary_.pid())
        browsers_.push_back(process);
    }
    ASSERT_FALSE(browsers_.empty()) << "the shell started no browser";
    // Each browser leads a session and a process group of its own. Checked
    // here, before a test goes by sessions and groups, so that none of them
    // can be the test's own.
    for (const ProcessEntry& browser : browsers_) {
      ASSERT_EQ(browser.session, browser.pid);
      ASSERT_EQ(browser.group, browser.pid);
      ASSERT_NE(browser.session, getsid(0));
    }
  }

  tsq_testing::TessaryProcess tessary_{TSQ_TESSARY_PATH, TSQ_SOURCE_DIR};
  std::vector<ProcessEntry> browsers_;
};

TEST_F(TerminalSignalsTest,
       CtrlCReachesTheShellAloneWhichRunsTheCloseHandshake) {
  ASSERT_NO_FATAL_FAILURE(StartAsATerminalJob());
  const pid_t shell = tessary_.pid();
  // Nothing of the browsers is in the shell's group.
  std::set<pid_t> in_group;
  for (const ProcessEntry& process : LiveProcesses()) {
    if (process.group == shell)
      in_group.insert(process.pid);
  }
  EXPECT_EQ(in_group, std::set<pid_t>{shell});

  // The terminal's Ctrl-C: SIGINT to the whole group.
  ASSERT_EQ(kill(-shell, SIGINT), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("Termination requested by signal 2"));
  EXPECT_THAT(log, HasSubstr("V8 Execute called with method=closeShell"));
  EXPECT_THAT(log, HasSubstr("Application shutdown. Exit code = 0"));
}

TEST_F(TerminalSignalsTest, AKilledShellLeavesNoBrowserBehind) {
  ASSERT_NO_FATAL_FAILURE(StartAsATerminalJob());
  const pid_t shell = tessary_.pid();
  std::set<pid_t> groups;
  std::set<pid_t> sessions;
  for (const ProcessEntry& browser : browsers_) {
    // Never the test's own (StartAsATerminalJob checked that already).
    if (browser.session != getsid(0) && browser.group != getpgrp()) {
      groups.insert(browser.group);
      sessions.insert(browser.session);
    }
  }
  // The browsers and their helpers.
  const std::set<pid_t> descendants = DescendantsOf(shell);
  EXPECT_GT(descendants.size(), browsers_.size());

  ASSERT_EQ(kill(shell, SIGKILL), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 128 + SIGKILL);
  std::set<pid_t> left;
  EXPECT_TRUE(tsq_testing::WaitUntil([&] {
    left = StillRunning(descendants, groups, sessions);
    return left.empty();
  })) << "still running: "
      << ::testing::PrintToString(left);
  // Nothing of a failed run stays behind for the next test.
  for (pid_t pid : left) {
    if (pid != getpid())
      kill(pid, SIGKILL);
  }
}

}  // namespace
