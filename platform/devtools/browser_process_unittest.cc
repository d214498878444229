#include "platform/devtools/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/json_fields.h"
#include "testing/stale_files.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A stand-in browser: speaks the protocol on descriptors 3 and 4, reports
// what it was started with, and quits when its input closes, as the real
// one does. MODE selects misbehaviour.
constexpr char kFakeBrowser[] = R"(#!/usr/bin/env python3
import json, os, signal, sys, time
mode = os.environ.get("FAKE_MODE", "")
if mode == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
inp = os.fdopen(3, "rb", buffering=0)
out = os.fdopen(4, "wb", buffering=0)
def send(message):
    out.write(json.dumps(message).encode() + b"\0")
buf = b""
while True:
    chunk = inp.read(65536)
    if not chunk:
        if mode == "stubborn":
            while True:
                time.sleep(1)
        sys.exit(0)
    buf += chunk
    while b"\0" in buf:
        text, buf = buf.split(b"\0", 1)
        command = json.loads(text)
        method = command["method"]
        if method == "Browser.getVersion":
            fds = sorted(int(f) for f in os.listdir("/proc/self/fd"))
            send({"id": command["id"], "result": {
                "product": "Fake/1.0", "argv": sys.argv,
                "display": os.environ.get("DISPLAY", ""), "fds": fds}})
        elif method == "Browser.close":
            send({"id": command["id"], "result": {}})
            if mode != "stubborn":
                sys.exit(0)
        elif method == "Test.crash":
            os.kill(os.getpid(), signal.SIGKILL)
        else:
            send({"id": command["id"], "result": {}})
)";

class BrowserProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tsq-browser-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fake_ = WriteScript("fake-browser", kFakeBrowser);
    const char* tmp = getenv("TMPDIR");
    had_tmp_ = tmp != nullptr;
    if (had_tmp_)
      old_tmp_ = tmp;
    setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FAKE_MODE");
    if (had_tmp_)
      setenv("TMPDIR", old_tmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(root_);
  }

  std::string WriteScript(const std::string& name, const std::string& text) {
    std::string path = root_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
    return path;
  }

  LaunchOptions Options() {
    LaunchOptions options;
    options.binary_path = fake_;
    options.headed = false;
    options.startup_timeout = std::chrono::seconds(20);
    return options;
  }

  std::string root_;
  std::string fake_;
  bool had_tmp_ = false;
  std::string old_tmp_;
};

TEST_F(BrowserProcessTest, StartsWithPipesArgvAndNothingElseInherited) {
  // A descriptor someone else in the shell forgot to mark close-on-exec.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A free number high up, so that nothing of the process is closed over it.
  int leaked_high = fcntl(leaked, F_DUPFD, 77);
  ASSERT_GE(leaked_high, 77);

  std::string error;
  auto browser = BrowserProcess::Launch(Options(), &error);
  close(leaked);
  close(leaked_high);
  ASSERT_TRUE(browser) << error;
  EXPECT_EQ(browser->product(), "Fake/1.0");

  Reply version = browser->browser_session().Call("Browser.getVersion");
  ASSERT_TRUE(version.ok());
  std::vector<std::string> argv = version.result["argv"];
  EXPECT_THAT(argv, Contains("--remote-debugging-pipe"));
  EXPECT_THAT(argv, Contains("--headless"));
  EXPECT_THAT(argv, Contains("--user-data-dir=" + browser->user_data_dir()));
  // Named after the shell's process, so that a later start can tell it stale.
  EXPECT_THAT(browser->user_data_dir(),
              StartsWith(root_ + "/.tsq-browser.tsq-" +
                         std::to_string(getpid()) + "-"));
  EXPECT_TRUE(std::filesystem::is_directory(browser->user_data_dir()));
  // 0-4, plus the one the fake used to list them.
  std::vector<int> fds = version.result["fds"];
  ASSERT_GE(fds.size(), 5u);
  EXPECT_EQ(std::vector<int>(fds.begin(), fds.begin() + 5),
            (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_LE(fds.size(), 6u) << version.result["fds"].dump();

  std::string profile = browser->user_data_dir();
  int status = browser->Shutdown();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// The profile of a browser whose shell was killed goes at the next start;
// a profile whose shell still runs, or that was used a moment ago, stays.
TEST_F(BrowserProcessTest, StartRemovesProfilesOfEndedShells) {
  const std::string ended = std::to_string(tsq_testing::EndedProcess());
  const std::string stale =
      root_ + "/.tsq-browser.tsq-" + ended + "-0-1.profile";
  const std::string fresh =
      root_ + "/.tsq-browser.tsq-" + ended + "-0-2.profile";
  const std::string living =
      root_ + "/.tsq-browser.tsq-" + std::to_string(getppid()) + "-0-3.profile";
  for (const std::string& profile : {stale, fresh, living}) {
    std::filesystem::create_directories(profile + "/Default");
    std::ofstream(profile + "/Default/Preferences") << "{}";
  }
  ASSERT_TRUE(tsq_testing::AgeItem(stale, 600));
  ASSERT_TRUE(tsq_testing::AgeItem(living, 600));
  std::string error;
  auto browser = BrowserProcess::Launch(Options(), &error);
  ASSERT_TRUE(browser) << error;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(living));
  browser->Shutdown();
}

TEST_F(BrowserProcessTest, HeadedBrowserGetsItsOwnDisplay) {
  LaunchOptions options = Options();
  options.headed = true;
  options.display = ":42";
  std::string error;
  auto browser = BrowserProcess::Launch(options, &error);
  ASSERT_TRUE(browser) << error;
  Reply version = browser->browser_session().Call("Browser.getVersion");
  EXPECT_EQ(version.result["display"], ":42");
  EXPECT_TRUE(browser->headed());
}

TEST_F(BrowserProcessTest, GivenProfileIsKept) {
  LaunchOptions options = Options();
  options.user_data_dir = root_ + "/profile";
  std::string error;
  auto browser = BrowserProcess::Launch(options, &error);
  ASSERT_TRUE(browser) << error;
  browser->Shutdown();
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/profile"));
}

TEST_F(BrowserProcessTest, StartupFailuresAreClearErrorsNotHangs) {
  std::string exits = WriteScript("exits", "#!/bin/sh\nexit 3\n");
  std::string silent = WriteScript("silent", "#!/bin/sh\nexec sleep 30\n");
  std::string garbage = WriteScript("garbage", "\x01\x02 not a program");
  // Only the silent program has to outlast its time-out; the others end by
  // themselves, and a loaded machine must not make their end look like
  // silence.
  struct Case {
    std::string binary;
    std::chrono::milliseconds timeout;
    std::string error_part;
  } cases[] = {
      {root_ + "/does-not-exist", std::chrono::seconds(20),
       "the configured browser"},
      {exits, std::chrono::seconds(20), "ended during start-up (exit code 3)"},
      {silent, std::chrono::milliseconds(300), "did not answer within 300 ms"},
      {garbage, std::chrono::seconds(20), "cannot start"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LaunchOptions options = Options();
    options.binary_path = cases[i].binary;
    options.startup_timeout = cases[i].timeout;
    std::string error;
    EXPECT_FALSE(BrowserProcess::Launch(options, &error)) << "case " << i;
    EXPECT_THAT(error, HasSubstr(cases[i].error_part)) << "case " << i;
  }
  // No temporary profile is left behind by any of them.
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tsq-browser."))
        << entry.path();
}

TEST_F(BrowserProcessTest, ClosingOurEndOfThePipeEndsTheBrowser) {
  std::string error;
  auto browser = BrowserProcess::Launch(Options(), &error);
  ASSERT_TRUE(browser) << error;
  // As if the shell had died: the browser only sees its input end.
  browser->client()->Close();
  int status = -1;
  tsq_testing::WaitUntil([&] { return browser->HasExited(&status); });
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

TEST_F(BrowserProcessTest, ABrowserThatDiesIsReportedAsDisconnected) {
  std::string error;
  auto browser = BrowserProcess::Launch(Options(), &error);
  ASSERT_TRUE(browser) << error;
  std::promise<std::string> reason;
  browser->client()->SetDisconnectHandler(
      [&](const std::string& text) { reason.set_value(text); });
  browser->browser_session().Send("Test.crash", nlohmann::json::object());
  EXPECT_EQ(reason.get_future().get(), "the browser closed its pipe");
  int status = browser->Shutdown();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(BrowserProcessTest, AStubbornBrowserIsKilledAtShutdown) {
  setenv("FAKE_MODE", "stubborn", 1);
  std::string error;
  auto browser = BrowserProcess::Launch(Options(), &error);
  ASSERT_TRUE(browser) << error;
  pid_t pid = browser->pid();
  int status = browser->Shutdown(std::chrono::milliseconds(200));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Reaped: the pid is no longer our child.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // A second shutdown answers the same without doing anything.
  EXPECT_EQ(browser->Shutdown(), status);
}

}  // namespace
}  // namespace tsq_platform::devtools
