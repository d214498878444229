#include "shell/linux/shell_utils_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "platform/screen/screen_info_provider.h"
#include "platform/screen/virtual_screen_info_provider.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::shell_utils {
namespace {

using ::testing::ElementsAre;

// Starts nothing and keeps what it was asked to start; paths and argvs grow together, so equal
// indexes belong to the same call.
class RecordingLauncher : public ProcessLauncher {
 public:
  pid_t Launch(const std::string& path,
               const std::vector<std::string>& argv) override {
    paths.push_back(path);
    argvs.push_back(argv);
    return result;
  }

  // Returned by each Launch; a test sets it to -1 to play a failed start.
  pid_t result = 4242;
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> argvs;
};

// ElementsAre is not needed here, as comparing whole vectors also fixes the order: the wait switch
// first, the cache switch after it.
TEST(RestartShellTest, ArgumentsByCacheChoice) {
  struct Case {
    bool delete_cache;
    pid_t pid;
    std::vector<std::string> expected;
  } cases[] = {
      {true, 123, {"--wait_for_running_instance=123", "--delete_cache"}},
      {false, 123, {"--wait_for_running_instance=123"}},
      {false, 4194304, {"--wait_for_running_instance=4194304"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.delete_cache << " " << c.pid);
    EXPECT_EQ(c.expected, BuildRestartArguments(c.delete_cache, c.pid));
  }
}

// The program launched is the /proc link itself, while argv[0] is the path it resolves to. Without
// a cache request the vector must hold exactly two entries.
TEST(RestartShellTest, StartsThisExecutableWithThisProcessId) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string wait =
      "--wait_for_running_instance=" + std::to_string(getpid());
  for (bool delete_cache : {true, false}) {
    SCOPED_TRACE(delete_cache);
    RecordingLauncher launcher;
    RestartShell(delete_cache, &launcher);
    ASSERT_THAT(launcher.paths, ElementsAre("/proc/self/exe"));
    if (delete_cache) {
      EXPECT_THAT(launcher.argvs[0], ElementsAre(self, wait, "--delete_cache"));
    } else {
      EXPECT_THAT(launcher.argvs[0], ElementsAre(self, wait));
    }
  }
}

// RestartShell returns nothing, so what can be checked is that it comes back after a single
// attempt, without a retry.
TEST(RestartShellTest, FailedLaunchIsSilent) {
  RecordingLauncher launcher;
  launcher.result = -1;
  RestartShell(false, &launcher);
  EXPECT_EQ(1u, launcher.argvs.size());
}

// Reads one "Name:\tvalue" line of /proc/<pid>/status.
std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matching the colon too keeps a longer field name with the same beginning from passing. For
    // "SigBlk:\t00" the value search starts at index 7, the tab, and finds the value at 8.
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  // A vanished process or an absent field ends here, and the empty result fails the caller's
  // comparison.
  return "";
}

TEST(PosixSpawnLauncherTest, ChildIsIndependentOfThisProcess) {
  // A descriptor this process forgot to mark close-on-exec, and a signal it
  // blocks for itself: the child must get neither.
  char leaked_path[] = "/tmp/tsq_spawn_leak_XXXXXX";
  // mkstemp sets no close-on-exec flag, so a plain fork and exec would pass this descriptor on. It
  // also writes the final name into leaked_path, which is compared with the child's links below.
  const int leaked = mkstemp(leaked_path);
  ASSERT_GE(leaked, 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previous));

  PosixSpawnLauncher launcher;
  // The long sleep keeps the child alive while its /proc entries are read; the test kills it
  // afterwards.
  const pid_t pid = launcher.Launch("/bin/sleep", {"sleep", "30"});
  // Restored before the next assertion can leave the test, so a failed launch does not leave
  // SIGUSR1 blocked for later tests.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(leaked);
  ASSERT_GT(pid, 0);

  // A process whose session id equals its own id leads that session, which shows it left this one.
  EXPECT_EQ(pid, getsid(pid));
  EXPECT_EQ("0000000000000000", StatusField(pid, "SigBlk"));
  // The child's loader may hold a library open for a moment, so look for
  // the leaked file itself rather than counting descriptors.
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between listing and reading. With an error code the read then gives
    // an empty path, which differs from leaked_path, instead of throwing.
    std::error_code ignored;
    EXPECT_NE(leaked_path, std::filesystem::read_symlink(entry, ignored))
        << "descriptor " << entry.path().filename();
  }

  kill(pid, SIGKILL);
  int status = 0;
  // Launch leaves reaping to its caller; without this wait the killed child would stay a zombie.
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  unlink(leaked_path);
}

// The first two calls are turned away by Launch's own check for an empty path or argument vector.
// The third gets as far as LaunchProcess, whose failure must come back as -1 and not as the id of
// a child that dies at once.
TEST(PosixSpawnLauncherTest, RefusesWhatCannotStart) {
  PosixSpawnLauncher launcher;
  EXPECT_EQ(-1, launcher.Launch("", {"x"}));
  EXPECT_EQ(-1, launcher.Launch("/bin/true", {}));
  const pid_t missing = launcher.Launch("/nonexistent/program", {"program"});
  EXPECT_EQ(-1, missing);
}

// Each limit belongs to the class above it: 119.99 gives 96 and 120.0 gives 120. NaN fails all the
// less-than tests and so falls through to 192.
TEST(DpiClassTest, Boundaries) {
  struct Case {
    double ratio;
    int expected;
  } cases[] = {
      {0.0, 96},
      {119.99, 96},
      {120.0, 120},
      {143.99, 120},
      {144.0, 144},
      {191.99, 144},
      {192.0, 192},
      {400.0, 192},
      {std::numeric_limits<double>::infinity(), 192},
      {std::numeric_limits<double>::quiet_NaN(), 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(c.expected, DpiClassForRatio(c.ratio));
  }
}

// In the first case 286 by 179 mm has a diagonal of about 337.4 mm, which divided by 25.4 gives
// 13.28 inches. A width of zero makes the ratio infinite, hence class 192.
TEST(GetSystemDpiTest, DiagonalAndClassFromTheScreen) {
  struct Case {
    tsq_platform::screen::VirtualScreenConfig screen;
    double diagonal;
    double dpi_class;
  } cases[] = {
      // 1440 px over 286 mm is about 127.9 px per inch.
      {{1440, 900, 286.0, 179.0}, 13.28, 120},
      // The default virtual screen: a 24-inch monitor, about 92.5.
      {{1920, 1080, 527.0, 296.0}, 23.80, 96},
      // 2880 px over 381 mm is exactly 192 px per inch.
      {{2880, 1800, 381.0, 238.0}, 17.69, 192},
      // 2736 px over 381 mm is 182.4: just below the top class.
      {{2736, 1824, 381.0, 254.0}, 18.03, 144},
      // A screen that knows no physical size.
      {{1920, 1080, 0.0, 0.0}, 0.0, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.width_pixels << " px over "
                                    << c.screen.width_mm << " mm");
    tsq_platform::screen::VirtualScreenInfoProvider provider(c.screen);
    const std::pair<double, double> dpi = GetSystemDPI(&provider);
    // The expected diagonals are rounded to two decimals, so they need a tolerance; the class is a
    // whole number and must match exactly.
    EXPECT_NEAR(c.diagonal, dpi.first, 0.01);
    EXPECT_EQ(c.dpi_class, dpi.second);
  }
}

TEST(GetSystemDpiTest, LogsTheScreenSize) {
  // Has to exist before GetSystemDPI runs, or the lines would be missed.
  core::test::LogCapture log;
  tsq_platform::screen::VirtualScreenInfoProvider provider(
      {1440, 900, 286.0, 179.0});
  GetSystemDPI(&provider);
  const std::string text = log.Text();
  // The stream's default of six significant digits turns 286 / 25.4 into 11.2598. The leading
  // bracket and the closing newline pin down the whole message.
  EXPECT_NE(std::string::npos,
            text.find("] Screen Dimensions: 11.2598 in. x 7.04724 in.\n"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find("] Screen Resolution: 1440 px x 900 px.\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("] Screen Size: 13.2834 in.\n"))
      << text;
}

TEST(GetSystemDpiTest, NoScreenAtAll) {
  const std::pair<double, double> dpi = GetSystemDPI(nullptr);
  EXPECT_EQ(0.0, dpi.first);
  EXPECT_EQ(192.0, dpi.second);
}

// Unsets an environment variable for the object's life and restores it.
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    const char* old = getenv(name);
    // Kept apart from the text so that a variable set to an empty string is restored as empty and
    // not left unset.
    had_old_ = old != nullptr;
    if (had_old_)
      old_ = old;
    unsetenv(name);
  }
  ScopedUnset(const ScopedUnset&) = delete;
  ScopedUnset& operator=(const ScopedUnset&) = delete;
  ~ScopedUnset() {
    if (had_old_)
      setenv(name_.c_str(), old_.c_str(), 1);
  }

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// With DISPLAY unset the provider falls back to the default virtual screen: 1920 px over 527 mm is
// about 92.5 px per inch, hence class 96.
TEST(GetSystemDpiTest, HeadlessMachineUsesTheVirtualScreen) {
  ScopedUnset no_display("DISPLAY");
  const std::pair<double, double> dpi = GetSystemDPI();
  EXPECT_NEAR(23.80, dpi.first, 0.01);
  EXPECT_EQ(96.0, dpi.second);
}

// Overrides no handlers; it is there only because creating a browser takes a client.
class PlainClient : public CefClient {
  IMPLEMENT_REFCOUNTING(PlainClient);
};

TEST(BringMainWindowToFrontTest, AsksTheEngineToFocusTheWindow) {
  tsq_platform::cef_engine::InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  CefRefPtr<CefBrowser> browser =
      engine.CreateBrowser(new PlainClient(), "about:blank");
  ASSERT_TRUE(browser);
  BringMainWindowToFront(browser);
  // The null call must leave no trace, which is why exactly one host call is expected below.
  BringMainWindowToFront(nullptr);
  engine.RunUntilIdle();
  const std::vector<tsq_platform::cef_engine::HostCall> calls =
      engine.page(browser).host_calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("SetFocus", calls[0].what);
  // The engine records the argument as a number, so 1.0 means SetFocus(true).
  EXPECT_EQ(1.0, calls[0].value);
}

}  // namespace
}  // namespace tsq_shell::shell_utils
