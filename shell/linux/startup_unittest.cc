/*
 * Checks the start-up decisions mostly with tables of inputs and expected results, and the process
 * check with real children. The wait is tested twice: once with a scripted predecessor and
 * recorded sleeps, so that the exact schedule shows without any time passing, and once with a real
 * process that ends during the polling. The tests that spawn a child collect it themselves,
 * because an ended but uncollected child is one of the states under test.
 */
#include "shell/linux/startup.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "testing/wait_until.h"

extern char** environ;

namespace tsq_shell::startup {
namespace {

// The pointers lead into the strings of |args|, which must outlive the result and stay unchanged.
// No closing null is added, so callers pass the size as argc.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  return argv;
}

TEST(ScanRestartArgumentsTest, ReadsThePidAndTheCacheSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool delete_cache;
    int pid;
  } cases[] = {
      {{"tessary"}, false, 0},
      {{"tessary", "--delete_cache"}, true, 0},
      {{"tessary", "--delete_cache=1"}, false, 0},
      {{"tessary", "x--delete_cache"}, false, 0},
      {{"tessary", "--wait_for_running_instance=1234"}, false, 1234},
      {{"tessary", "--wait_for_running_instance=77", "--delete_cache"},
       true,
       77},
      // Found anywhere in the argument; read from one character past the
      // switch, counted from the argument's start.
      {{"tessary", "--wait_for_running_instance=12x"}, false, 12},
      {{"tessary", "--wait_for_running_instance=abc"}, false, 0},
      // Nothing after the switch: never read past the argument's end.
      {{"tessary", "--wait_for_running_instance"}, false, 0},
      {{"tessary", "--wait_for_running_instance="}, false, 0},
      {{"tessary", "--wait_for_running_instance=-5"}, false, -5},
      // The last one wins.
      {{"tessary", "--wait_for_running_instance=1",
        "--wait_for_running_instance=2"},
       false,
       2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::vector<char*> argv = Argv(cases[i].args);
    const RestartRequest request =
        ScanRestartArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(request.delete_cache, cases[i].delete_cache);
    EXPECT_EQ(request.pid, cases[i].pid);
  }
  // A null argv with a count of 0 gives the defaults.
  const RestartRequest none = ScanRestartArguments(0, nullptr);
  EXPECT_FALSE(none.delete_cache);
  EXPECT_EQ(none.pid, 0);
}

TEST(WaitForPredecessorTest, ChecksTwentyTwoTimesThenGivesUp) {
  struct Case {
    int pid;
    // The predecessor is gone from this check on (1-based); 0: never.
    int gone_at_check;
    // With pid 0 neither function is called, hence no checks and no sleeps.
    RestartWaitResult result;
    int checks;
    // Every sleep in order, the settling time included. A predecessor gone at check 6 costs five
    // intervals and then 2000 ms; one that stays costs the 21 intervals between 22 checks and no
    // settling time.
    std::vector<int> sleeps;
  } cases[] = {
      {0, 1, RestartWaitResult::kNoWait, 0, {}},
      {42, 1, RestartWaitResult::kRestarted, 1, {2000}},
      {42,
       6,
       RestartWaitResult::kRestarted,
       6,
       {100, 100, 100, 100, 100, 2000}},
      {42, 0, RestartWaitResult::kPredecessorRunning, 22,
       std::vector<int>(21, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone_at_check);
    int checks = 0;
    std::vector<int> sleeps;
    const RestartWaitResult result = WaitForPredecessor(
        c.pid,
        [&](int pid) {
          EXPECT_EQ(pid, c.pid);
          ++checks;
          // The counter is raised before this test, so with gone_at_check 6 the checks one to five
          // report a running process and the sixth reports it gone.
          return c.gone_at_check == 0 || checks < c.gone_at_check;
        },
        [&](int ms) { sleeps.push_back(ms); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

TEST(ProcessIsRunningTest, NoProcessGroupsAndNoEndedChildren) {
  EXPECT_TRUE(ProcessIsRunning(getpid()));
  // kill() reads these as process groups, where they would "exist".
  EXPECT_FALSE(ProcessIsRunning(0));
  EXPECT_FALSE(ProcessIsRunning(-1));
  // This test's own process group does exist, so kill() would succeed on it; only the range check
  // makes the answer false.
  EXPECT_FALSE(ProcessIsRunning(-getpgrp()));

  // The argument strings are arrays because posix_spawn takes pointers to non-const char. Thirty
  // seconds keeps the child alive well past the first check; the kill below ends it early.
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ),
            0);
  EXPECT_TRUE(ProcessIsRunning(child));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // Ended but not yet collected: gone all the same. A loaded machine may
  // take a while to end it; the wait is bounded at about 20 s.
  EXPECT_TRUE(tsq_testing::WaitUntil([&] { return !ProcessIsRunning(child); },
                                     std::chrono::seconds(20)));
  // Up to here the ended child still holds its id and kill() finds it, so the state letter decided
  // the answer. Once it is collected, kill() itself fails.
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(ProcessIsRunning(child));
}

// Joins the real process check to the polling loop. The child lives for about five check
// intervals, so the loop has to see it running first and gone later.
TEST(WaitForPredecessorTest, RealPredecessorThatEndsHalfASecondLater) {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "0.5";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ),
            0);
  int checks = 0;
  std::vector<int> sleeps;
  const RestartWaitResult result = WaitForPredecessor(
      child,
      [&](int pid) {
        ++checks;
        return ProcessIsRunning(pid);
      },
      [&](int ms) {
        // Recorded before the early return below, so that the settling time appears as the last
        // entry.
        sleeps.push_back(ms);
        // The settling time is not waited here.
        if (ms >= kRestartSettleMs)
          return;
        usleep(static_cast<useconds_t>(ms) * 1000);
        // A loaded machine may keep the predecessor from ending for longer
        // than the checks last; before the last but one check, this sleep
        // lasts until it has ended by itself (it stays uncollected).
        if (static_cast<int>(sleeps.size()) == kRestartChecks - 2) {
          siginfo_t info = {};
          // WNOWAIT leaves the child uncollected, so the next check meets it as an ended process
          // and the waitpid() at the end can still collect it.
          waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        }
      });
  EXPECT_EQ(result, RestartWaitResult::kRestarted);
  // More than one check shows that the child was seen running at first; a single check would mean
  // that the loop never had to wait.
  EXPECT_GT(checks, 1);
  EXPECT_LT(checks, kRestartChecks);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.back(), kRestartSettleMs);
  int status = 0;
  waitpid(child, &status, 0);
}

// Automation needs the exact value "true" and a usable port: "TRUE", port 0 or no port at all
// falls back to the preference. The port 0 row has the developer preference set, so it ends in
// developer mode with port -1. That preference has no effect when corp_machine is false. Only the
// normal mode rows register with the update agent.
TEST(ChooseModeTest, AutomationNeedsBothSwitchesOtherwiseThePreference) {
  struct Case {
    const char* command_line;
    bool dev_preference;
    bool corp_machine;
    bool verbose_preference;
    ApplicationMode mode;
    bool verbose;
    int port;
    bool registers;
  } cases[] = {
      {"tessary", false, true, false, kNormalMode, false, -1, true},
      {"tessary", false, true, true, kNormalMode, true, -1, true},
      {"tessary", true, true, false, kDevMode, false, -1, false},
      {"tessary", true, false, false, kNormalMode, false, -1, true},
      {"tessary --automation-mode-enabled=true --automation-port=9222", false,
       true, false, kAutomationMode, true, 9222, false},
      {"tessary --automation-mode-enabled=TRUE --automation-port=9222", false,
       true, false, kNormalMode, false, -1, true},
      {"tessary --automation-mode-enabled=true --automation-port=0", true, true,
       true, kDevMode, true, -1, false},
      {"tessary --automation-mode-enabled=true", false, true, false,
       kNormalMode, false, -1, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << i << " " << c.command_line);
    // Fresh fakes for each row, so a preference set for one cannot reach the next.
    preferences::test::FakePreferenceManager preferences;
    core::test::FakePlatformUtils platform;
    platform.corp_machine = c.corp_machine;
    if (c.dev_preference)
      preferences.SetBoolean("Settings", "enable_dev_mode_7E19F4A6", true);
    // Left unset rather than set to false, so these rows also cover the default that ChooseMode
    // passes.
    if (c.verbose_preference)
      preferences.SetBoolean("Settings", "verbose-logging", true);
    const ModeChoice choice =
        ChooseMode(c.command_line, &preferences, &platform);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.verbose_logging, c.verbose);
    EXPECT_EQ(choice.automation_port, c.port);
    EXPECT_EQ(choice.register_with_update_agent, c.registers);
  }
}

// The first entry is a well-formed URL, yet it is skipped because it stands in the place of
// argv[0]. "--other=" matches neither accepted prefix, since the scheme counts only at the start
// of an argument. The rest come back in their order, without the switch name and the enclosing
// quotes; a quote inside a URL stays.
TEST(TemplateUrlsFromArgumentsTest, TakesUrlsAndTemplateSwitches) {
  std::vector<std::string> args = {"tsq-template://not-argv0",
                                   "tsq-template://basic/one",
                                   "--template=\"tsq-template://basic/two\"",
                                   "--template='tsq-template://three'",
                                   "--template=tsq-template://four",
                                   "--other=tsq-template://five",
                                   "tsq-template://bad\"quote"};
  std::vector<char*> argv = Argv(args);
  EXPECT_EQ(
      TemplateUrlsFromArguments(static_cast<int>(argv.size()), argv.data()),
      (std::vector<std::string>{"tsq-template://basic/one",
                                "tsq-template://basic/two",
                                "tsq-template://three", "tsq-template://four",
                                // Checked, and refused, where it is opened.
                                "tsq-template://bad\"quote"}));
}

}  // namespace
}  // namespace tsq_shell::startup
