// The tessary program as a user starts it: headless Chromium, the sample app
// of examples/sample_app, a profile folder of the test's own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "testing/file_contents.h"
#include "testing/tessary_process.h"
#include "testing/wait_until.h"
#include "testing/x11_display.h"

extern char** environ;

namespace {

using ::testing::AnyOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

using tsq_testing::ReadFile;

// The tessary process, started as a user starts it in a profile of the
// test's own.
class TessaryTest : public ::testing::Test {
 protected:
  tsq_testing::TessaryProcess tessary_{TSQ_TESSARY_PATH, TSQ_SOURCE_DIR};
};

// The shell in a window on a display of the test's own, with a web app that
// shows its viewport and answers close requests as its query says: "ack"
// acknowledges each and closes the shell at the second, "never" stays
// silent.
class TessaryWindowTest : public TessaryTest {
 protected:
  static constexpr char kTitle[] = "tsq-window-test";
  // The page's background, which a dialog over it would hide.
  static constexpr unsigned long kBackground = 0x22aa66;

  void SetUp() override {
    TSQ_SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(xvfb_.Start({.width = 1280, .height = 800}));
    tessary_.set_display(xvfb_.name());
    std::ofstream(tessary_.profile() + "/app.html") << R"(<!doctype html>
<title>tsq-window-test</title>
<body style="margin:0;background:#22aa66">
<script>
const shell = window.velkorShell;
const mode = new URLSearchParams(location.search).get('mode');
// Notes go to the log and to the window's title, where the test sees them
// at once.
const note = (text) => {
  shell.log('info', text);
  document.title = 'tsq-window-test ' + text;
};
let asked = 0;
shell.addEventListener('requestClose', () => {
  ++asked;
  note('close asked ' + asked);
  if (mode === 'never') return;
  shell.acknowledgeCloseRequest();
  if (asked >= 2) shell.closeShell();
});
shell.webAppHasLoaded();
note('viewport ' + innerWidth + 'x' + innerHeight);
</script>)";
  }

  void StartWith(const std::string& mode) {
    tessary_.WriteSettings(
        "", {{"url", "file://" + tessary_.profile() + "/app.html?mode=" + mode}});
    ASSERT_TRUE(tessary_.Launch({}));
    ASSERT_TRUE(WaitForNote("viewport "));
  }

  // Waits for the page's note |text| in the window's title.
  bool WaitForNote(const std::string& text) {
    return tsq_testing::WaitUntil([&] {
      window_ = xvfb_.FindWindow(std::string(kTitle) + " " + text);
      return window_ != 0;
    });
  }

  bool Running() {
    return tessary_.pid() > 0 && waitpid(tessary_.pid(), nullptr, WNOHANG) == 0;
  }

  // The page's colour fills the window where a dialog would show (the top
  // middle) and in its middle.
  void ExpectOnlyThePage() {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(xvfb_.WindowSize(window_, &width, &height));
    for (const auto& [x, y] : {std::pair{width / 2, 60},
                               std::pair{width / 2, height / 2}}) {
      unsigned long rgb = 0;
      ASSERT_TRUE(xvfb_.PixelAt(x, y, &rgb));
      EXPECT_EQ(rgb, kBackground) << "at " << x << "," << y;
    }
  }

  void SaveScreenshot(const std::string& name) {
    std::filesystem::create_directories(TSQ_ARTEFACT_DIR);
    EXPECT_TRUE(xvfb_.SaveScreenshot(std::string(TSQ_ARTEFACT_DIR) + "/" +
                                     name + ".png"));
  }

  tsq_testing::XvfbDisplay xvfb_;
  unsigned long window_ = 0;
};

TEST_F(TessaryWindowTest, TheUsersCloseWaitsForTheWebApp) {
  StartWith("ack");
  // An application window: the page fills it, with no tabs, address bar or
  // menu above it.
  int width = 0;
  int height = 0;
  ASSERT_TRUE(xvfb_.WindowSize(window_, &width, &height));
  EXPECT_NE(xvfb_.FindWindow("viewport " + std::to_string(width) + "x" +
                             std::to_string(height)),
            0u);
  // The window's content is never smaller than the web app is made for.
  EXPECT_GE(width, 1024);
  EXPECT_GE(height, 680);
  SaveScreenshot("window-before-refused-close");

  // The user closes the window: the web app is asked and keeps it open.
  ASSERT_TRUE(xvfb_.AskToClose(window_));
  ASSERT_TRUE(WaitForNote("close asked 1"));
  EXPECT_TRUE(Running());
  EXPECT_TRUE(xvfb_.IsShown(window_));
  ExpectOnlyThePage();
  SaveScreenshot("window-after-refused-close");

  // Asked again, the web app closes the shell.
  ASSERT_TRUE(xvfb_.AskToClose(window_));
  EXPECT_EQ(tessary_.WaitForExit(60), 0);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("close asked 2"));
  EXPECT_THAT(log, HasSubstr("V8 Execute called with method=closeShell"));
  EXPECT_THAT(log, Not(HasSubstr("Timed out waiting for close")));
  EXPECT_THAT(log, HasSubstr("Application shutdown. Exit code = 0"));
}

TEST_F(TessaryWindowTest, AWebAppThatNeverAnswersIsClosedAfterTheTimeOut) {
  StartWith("never");
  ASSERT_TRUE(xvfb_.AskToClose(window_));
  EXPECT_EQ(tessary_.WaitForExit(60), 0);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("close asked 1"));
  EXPECT_THAT(log, HasSubstr("Timed out waiting for close acknowledgment. "
                             "Forcing browser close."));
  EXPECT_THAT(log, HasSubstr("Application shutdown. Exit code = 0"));
}

TEST_F(TessaryTest, TheSampleTourRunsAndClosesTheShell) {
  tessary_.WriteSettings("?tour=1");
  ASSERT_TRUE(tessary_.Launch({}));
  EXPECT_EQ(tessary_.WaitForExit(120), 0);
  const std::string log = tessary_.Log();
  for (const char* step :
       {"[tour] internal shell: true, automation: false",
        "[tour] ok: save a file", "[tour] ok: read it back",
        "[tour] ok: list the folder", "[tour] ok: zip two entries",
        "[tour] ok: unzip them", "[tour] ok: read an unzipped entry",
        "[tour] ok: set and get a preference", "[tour] tour finished",
        "V8 Execute called with method=closeShell",
        "Application shutdown. Exit code = 0"}) {
    EXPECT_THAT(log, HasSubstr(step));
  }
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));
  EXPECT_THAT(log, HasSubstr("[tour] last opened: never"));
  // The tour makes no request the shell finds wrong.
  EXPECT_THAT(log, Not(HasSubstr("\nE"))) << log;
  // The page's files went to the profile's documents folder.
  EXPECT_EQ(
      ReadFile(tessary_.profile() + "/Documents/tessary-tour/unpacked/notes/memo.txt"),
      "made in memory");
}

TEST_F(TessaryTest, ATerminationSignalGoesThroughTheCloseHandshake) {
  tessary_.WriteSettings("");
  ASSERT_TRUE(tessary_.Launch({}));
  // The page notes the time it was opened once it has loaded.
  ASSERT_TRUE(tessary_.WaitForFile(tessary_.profile() + "/config/Vantor/Tessary/settings.json",
                          "sample-app-last-opened", 60));
  ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("Termination requested by signal 15"));
  EXPECT_THAT(
      log, HasSubstr("V8 Execute called with method=acknowledgeCloseRequest"));
  EXPECT_THAT(log, HasSubstr("Application shutdown. Exit code = 0"));
}

TEST_F(TessaryTest, ALaterStartHandsItsTemplateToTheRunningShell) {
  tessary_.WriteSettings("");
  ASSERT_TRUE(tessary_.Launch({"tsq-template://basic/first"}));
  const pid_t first = tessary_.pid();
  ASSERT_TRUE(tessary_.WaitForFile(tessary_.profile() + "/config/Vantor/Tessary/settings.json",
                          "sample-app-last-opened", 60));
  // The second start hands its templates over and ends at once.
  ASSERT_TRUE(tessary_.Launch({"tsq-template://basic/second", "--template='tsq-template://third'",
          "tsq-template://bad\"quote"}));
  EXPECT_EQ(tessary_.WaitForExit(30), 0);
  tessary_.set_pid(first);
  // The running shell takes the templates in after the second start has
  // ended, in their order; the refused last one is logged at once (errors
  // are not buffered). Those before it are then on their way to the page,
  // ahead of the close request the signal brings.
  EXPECT_TRUE(tessary_.WaitForFile(tessary_.profile() + "/data/Vantor/Tessary/logs/browser.log",
                          "Invalid template url: tsq-template://bad\"quote",
                          60));
  ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log,
              HasSubstr("[tour] open template: tsq-template://basic/first"));
  EXPECT_THAT(log,
              HasSubstr("[tour] open template: tsq-template://basic/second"));
  EXPECT_THAT(log, HasSubstr("[tour] open template: tsq-template://third"));
  EXPECT_THAT(log,
              HasSubstr("Invalid template url: tsq-template://bad\"quote"));
  EXPECT_THAT(log, Not(HasSubstr("open template: tsq-template://bad")));
}

TEST_F(TessaryTest, TheCacheGoesOnlyAfterARestartThatAskedForIt) {
  struct Case {
    std::vector<std::string> args;
    bool restarted;
  } cases[] = {
      {{"--delete_cache"}, false},
      // No process has this id: the predecessor is gone at once.
      {{"--wait_for_running_instance=-7", "--delete_cache"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    tessary_.WriteSettings("?tour=1");
    const std::string cache =
        tessary_.profile() + "/data/Vantor/Tessary/data/cache/1_0_0";
    std::filesystem::create_directories(cache);
    std::ofstream(cache + "/marker") << "x";
    ASSERT_TRUE(tessary_.Launch(c.args));
    EXPECT_EQ(tessary_.WaitForExit(120), 0);
    const std::string log = tessary_.Log();
    EXPECT_THAT(log, HasSubstr("[tour] tour finished"));
    EXPECT_EQ(log.find("Shell restarted successfully") != std::string::npos,
              c.restarted);
    EXPECT_EQ(access((cache + "/marker").c_str(), F_OK) == 0, !c.restarted);
    std::filesystem::remove_all(tessary_.profile() + "/data");
  }
}

// The ids of |parent|'s children whose program name starts with |name|.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.compare(open + 1, name.size(), name) == 0) {
      found.push_back(static_cast<pid_t>(std::stol(id)));
    }
  }
  return found;
}

TEST_F(TessaryTest, ABrowserKilledFromOutsideEndsTheShellWithAnError) {
  tessary_.WriteSettings("");
  ASSERT_TRUE(tessary_.Launch({}));
  ASSERT_TRUE(tessary_.WaitForFile(tessary_.profile() + "/config/Vantor/Tessary/settings.json",
                          "sample-app-last-opened", 60));
  const std::vector<pid_t> browsers = ChildrenNamed(tessary_.pid(), "chromium");
  ASSERT_EQ(browsers.size(), 1u);
  ASSERT_EQ(kill(browsers[0], SIGKILL), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 1);
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "\nE[^\n]*The browser engine was lost: [^\n]*"
                       "signal 9"))
      << log;
  EXPECT_THAT(log, HasSubstr("Application shutdown. Exit code = 1"));
}

TEST_F(TessaryTest, AnEngineThatCannotStartEndsTheShellWithOne) {
  tessary_.WriteSettings("");
  // No browser program can be found.
  ASSERT_TRUE(tessary_.Launch({}, tessary_.profile() + "/tmp"));
  EXPECT_EQ(tessary_.WaitForExit(60), 1);
  EXPECT_THAT(tessary_.Log(), HasSubstr("CefInitialize failed"));
}

TEST_F(TessaryTest, APredecessorThatStaysEndsTheSuccessorWithOne) {
  tessary_.WriteSettings("");
  pid_t sleeper = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* sleep_argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(
      posix_spawn(&sleeper, sleep_path, nullptr, nullptr, sleep_argv, environ),
      0);
  ASSERT_TRUE(tessary_.Launch({"--wait_for_running_instance=" + std::to_string(sleeper),
          "--delete_cache"}));
  EXPECT_EQ(tessary_.WaitForExit(30), 1);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  // Nothing was started: no log, no browser profile.
  EXPECT_EQ(tessary_.Log(), "");
}

// Every file below |folder| whose name is |name|.
std::vector<std::string> FindFiles(const std::string& folder,
                                   const std::string& name) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.path().filename() == name)
      found.push_back(entry.path().string());
  }
  return found;
}

// The width of a PNG file from its header; 0 for anything else.
int PngWidth(const std::string& path) {
  const std::string png = ReadFile(path);
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0)
    return 0;
  return (static_cast<unsigned char>(png[16]) << 24) |
         (static_cast<unsigned char>(png[17]) << 16) |
         (static_cast<unsigned char>(png[18]) << 8) |
         static_cast<unsigned char>(png[19]);
}

class TessaryAutomationTest : public TessaryTest {
 protected:
  std::string Folder(const std::string& name) {
    return tessary_.profile() + "/Documents/tsq_automation/" + name;
  }
  // Writes |text| to |path|, making the folders on its way.
  void WriteFile(const std::string& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path(), error);
    ASSERT_FALSE(error) << error.message();
    tsq_testing::WriteFile(path, text);
  }
};

// A script from the command line types a name, saves it through the app,
// compares the saved file with the known-good one and takes a picture of
// the page. A comparison that fails ends the shell with -100 (156 as a
// status) and a failure picture.
TEST_F(TessaryAutomationTest, ACommandLineScriptPlaysAndDecidesTheExitCode) {
  const struct {
    const char* known_good;
    int exit_status;
  } kCases[] = {{"Ada", 0}, {"Bob", 156}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.known_good);
    for (const char* folder : {"/Documents", "/data"}) {
      std::error_code error;
      std::filesystem::remove_all(tessary_.profile() + folder, error);
      ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    tessary_.WriteSettings("?devtoolbar=0");
    WriteFile(Folder("known_good") + "/saved.txt", c.known_good);
    WriteFile(Folder("scripts") + "/run.txt",
              "// Type a name and save it through the app.\n"
              "MouseClickControl(left, name_field)\n"
              "EnterText(\"Ada\")\n"
              "MouseClickControl(left, save_button)\n"
              "MouseMoveToControl(saved_marker)\n"
              "CompareFiles(${known_good_folder}/saved.txt, " +
                  tessary_.profile() + "/Documents/automation-sample/saved.txt)\n" +
                  "SaveScreenshot(${output_folder}/page.png)\n");
    ASSERT_TRUE(tessary_.Launch({"--automation-script=run.txt"}));
    EXPECT_EQ(tessary_.WaitForExit(180), c.exit_status) << tessary_.Log();
    EXPECT_EQ(ReadFile(tessary_.profile() + "/Documents/automation-sample/saved.txt"),
              "Ada");
    const std::vector<std::string> pages = FindFiles(Folder("output"),
                                                     "page.png");
    ASSERT_EQ(pages.size(), 1u) << tessary_.Log();
    EXPECT_GT(PngWidth(pages[0]), 100);
    const std::vector<std::string> failures =
        FindFiles(Folder("output"), "failure_screenshot_1.png");
    EXPECT_EQ(failures.size(), c.exit_status == 0 ? 0u : 1u);
    if (!failures.empty()) {
      EXPECT_GT(PngWidth(failures[0]), 100);
    }
    EXPECT_THAT(tessary_.Log(), HasSubstr("Application shutdown. Exit code = " +
                                 std::string(c.exit_status ? "-100" : "0")));
  }
}

// A command-line run cut short while the list's second script waits on a
// control that never appears: the page of these tests answers the
// handshakes around each script, closes the shell when the shell asks it to
// (a user's close of the window, a termination request), and, with
// "?close=lookup", closes the shell itself at the look-up. It notes what
// happens in the log and in its title, where a test sees it at once.
class TessaryCutShortTest : public TessaryAutomationTest {
 protected:
  // The page's clock, which stamps its own request in the log.
  using Clock = std::chrono::system_clock;

  static constexpr char kTitle[] = "tsq-cut-short";
  // What a close request may take, from the request to the shell's last
  // log line: stopping the script, the web app's close, and the engine's end
  // with its browser's (the shell waits for the browser, which writes the
  // web app's storage as it exits; most of the time goes there). 0.3 to
  // 2.6 s on a busy two-core machine.
  static constexpr std::chrono::seconds kShellEnds{5};
  // What the process's own exit may take after that line: the leak
  // checker's scan of the whole heap and the teardown of the sanitizers'
  // shadow memory, out of the shell's hands. 0.3 to 1.1 s on the same
  // machine, and it grows with the load.
  static constexpr std::chrono::seconds kProcessExits{10};

  void SetUp() override {
    WriteFile(tessary_.profile() + "/cut.html", R"(<!doctype html>
<title>tsq-cut-short</title>
<script>
const shell = window.velkorShell;
const close = new URLSearchParams(location.search).get('close');
// Notes at the error level, which the log writes at once.
const note = (text) => {
  shell.log('error', '[cut] ' + text);
  document.title = 'tsq-cut-short ' + text;
};
for (const name of ['preAutomationScriptExecute',
                    'postAutomationScriptExecute']) {
  shell.addEventListener(name, (event) => {
    shell[name + 'Completed'](event.detail.messageId);
  });
}
shell.addEventListener('initiateControlLookup', () => {
  if (close !== 'lookup') {
    note('looking up');
    return;
  }
  note('closeShell at ' + Date.now());
  shell.closeShell();
});
shell.addEventListener('requestClose', () => {
  note('close asked');
  shell.acknowledgeCloseRequest();
  shell.closeShell();
});
shell.webAppHasLoaded();
</script>)");
    WriteFile(Folder("scripts") + "/first.txt", "Sleep(0)\n");
    WriteFile(Folder("scripts") + "/waits.txt",
              "MouseClickControl(left, never_there)\n");
    std::string list = "first.txt\n";
    for (int i = 0; i < 30; ++i)
      list += "waits.txt\n";
    WriteFile(Folder("scripts") + "/run.list", list);
  }

  void StartRun(const std::string& close) {
    tessary_.WriteSettings("", {{"url", "file://" + tessary_.profile() +
                                            "/cut.html?close=" + close}});
    ASSERT_TRUE(tessary_.Launch({"--automation-script=run.list"}));
  }

  struct End {
    int status = -1;
    // When the shell's last log line and the process's end were seen.
    Clock::time_point logged;
    Clock::time_point exited;
  };

  End WaitForEnd() {
    End end;
    EXPECT_TRUE(tsq_testing::WaitUntil(
        [&] {
          return tessary_.Log().find("Application shutdown. Exit code") !=
                 std::string::npos;
        },
        std::chrono::seconds(60)))
        << tessary_.Log();
    end.logged = Clock::now();
    end.status = tessary_.WaitForExit(60);
    end.exited = Clock::now();
    return end;
  }

  // The automation's failure status (a sanitizer's report would have
  // replaced it: the leak checker's 23, the others' 1), the shell's last log
  // line within kShellEnds of |request| and the process's end within
  // kProcessExits of that line.
  void ExpectPromptFailure(Clock::time_point request, const End& end) {
    EXPECT_EQ(end.status, 156) << tessary_.Log();
    EXPECT_LE(end.logged - request, kShellEnds)
        << std::chrono::duration<double>(end.logged - request).count() << " s";
    EXPECT_LE(end.exited - end.logged, kProcessExits)
        << std::chrono::duration<double>(end.exited - end.logged).count()
        << " s";
    EXPECT_THAT(tessary_.Log(),
                HasSubstr("Application shutdown. Exit code = -100"));
  }
};

// A termination request stops the script and closes the shell through the
// web app's close handshake; the web app's own close while the script waits
// ends it through the shutdown, which stops the script and waits for it.
TEST_F(TessaryCutShortTest, ASignalOrTheWebAppsCloseEndsTheRunWithFailure) {
  for (const bool sigterm : {true, false}) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "closeShell()");
    std::error_code error;
    std::filesystem::remove_all(tessary_.profile() + "/data", error);
    StartRun(sigterm ? "ask" : "lookup");
    if (sigterm) {
      ASSERT_TRUE(tsq_testing::WaitUntil(
          [&] {
            return tessary_.Log().find("[cut] looking up") != std::string::npos;
          },
          std::chrono::seconds(120)))
          << tessary_.Log();
      const Clock::time_point request = Clock::now();
      ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
      ExpectPromptFailure(request, WaitForEnd());
      const std::string log = tessary_.Log();
      EXPECT_THAT(log,
                  HasSubstr("the script is stopped and the quit waits for it"));
      EXPECT_THAT(log, HasSubstr("[cut] close asked"));
    } else {
      const End end = WaitForEnd();
      // The page made its request before the test could see the look-up:
      // the page's stamp gives its time.
      const std::string log = tessary_.Log();
      constexpr char kStamp[] = "[cut] closeShell at ";
      const size_t stamp = log.find(kStamp);
      ASSERT_NE(stamp, std::string::npos) << log;
      ExpectPromptFailure(
          Clock::time_point(std::chrono::milliseconds(
              std::stoll(log.substr(stamp + sizeof(kStamp) - 1, 20)))),
          end);
    }
    EXPECT_THAT(tessary_.Log(),
                ::testing::ContainsRegex("Script [^\n]*waits.txt stopped"))
        << tessary_.Log();
  }
}

// The user closes the window while the script waits: the web app is asked,
// closes the shell, and the run ends as a failure.
TEST_F(TessaryCutShortTest, ClosingTheWindowEndsTheRunWithFailure) {
  TSQ_SKIP_WITHOUT_XVFB();
  tsq_testing::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start({.width = 1280, .height = 800}));
  tessary_.set_display(xvfb.name());
  StartRun("ask");
  unsigned long window = 0;
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] {
        window = xvfb.FindWindow(std::string(kTitle) + " looking up");
        return window != 0;
      },
      std::chrono::seconds(120)))
      << tessary_.Log();
  const Clock::time_point request = Clock::now();
  ASSERT_TRUE(xvfb.AskToClose(window));
  ExpectPromptFailure(request, WaitForEnd());
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[cut] close asked"));
  EXPECT_THAT(log, ::testing::ContainsRegex("Script [^\n]*waits.txt stopped"))
      << log;
}

// The characters of every KeyPress('c'...) of |script|, in order.
std::string KeyPressCharacters(const std::string& script) {
  constexpr char kKeyPress[] = "KeyPress('";
  std::string typed;
  for (size_t at = script.find(kKeyPress); at != std::string::npos;
       at = script.find(kKeyPress, at + 1)) {
    const size_t character = at + sizeof(kKeyPress) - 1;
    if (character + 1 < script.size() && script[character + 1] == '\'')
      typed += script[character];
  }
  return typed;
}

// A session recorded while the user types a password into the web app: the
// recorded script, the click and every key of it, goes to the clipboard, and
// the log holds none of the typed text. The web app stops the recording the
// moment the last key is released, while the recorder may still be taking in
// the last keys: none of them is lost.
TEST_F(TessaryAutomationTest, ARecordedPasswordStaysOutOfTheLog) {
  TSQ_SKIP_WITHOUT_XVFB();
  tsq_testing::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start({.width = 1280, .height = 800}));
  tessary_.set_display(xvfb.name());
  // The clipboard tool the shell finds first on its PATH keeps what it is
  // given in a file, whole or not at all.
  const std::string bin = tessary_.profile() + "/bin";
  const std::string clipboard = tessary_.profile() + "/clipboard.txt";
  WriteFile(bin + "/xclip", "#!/bin/sh\ncat > '" + clipboard +
                                ".part' && mv '" + clipboard + ".part' '" +
                                clipboard + "'\n");
  ASSERT_EQ(chmod((bin + "/xclip").c_str(), 0755), 0);
  // Lower case and digits: one key each, with no modifier.
  const std::string secret = "zq7vx9kpw3";
  WriteFile(tessary_.profile() + "/record.html", R"(<!doctype html>
<title>tsq-record</title>
<body style="margin:0">
<input id="secret" type="password" data-automation-id="secret_field"
       style="position:absolute;left:40px;top:40px;width:300px;height:40px">
<script>
const shell = window.velkorShell;
const API = 'https://velkor-shell/api/devmode?method=';
const KEYS = Number(new URLSearchParams(location.search).get('keys'));
const note = (text) => { document.title = 'tsq-record ' + text; };
shell.addEventListener('automationIdFromPoint', (event) => {
  const point = JSON.parse(event.detail.data);
  const element = document.elementFromPoint(point.x, point.y);
  const id = element && element.dataset.automationId || '';
  const r = id ? element.getBoundingClientRect() : {left: 0, top: 0,
                                                    width: 0, height: 0};
  shell.automationIdLookupCompleted(id, r.left, r.top, r.width, r.height,
                                    event.detail.messageId);
});
// The stop is asked the moment the last key is released.
let released = 0;
document.getElementById('secret').addEventListener('keyup', async () => {
  if (++released !== KEYS) return;
  const stopped = await fetch(API + 'stop-record-automation');
  note('stopped ' + stopped.status);
});
shell.addEventListener('requestClose', () => {
  shell.acknowledgeCloseRequest();
  shell.closeShell();
});
shell.webAppHasLoaded();
fetch(API + 'record-automation').then((r) => note('recording ' + r.status));
</script>)");
  tessary_.WriteSettings(
      "", {{"url", "file://" + tessary_.profile() +
                       "/record.html?keys=" + std::to_string(secret.size())}});
  const char* path = getenv("PATH");
  ASSERT_TRUE(tessary_.Launch(
      {}, bin + ":" + (path && *path ? path : "/usr/bin:/bin")));
  unsigned long window = 0;
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] {
        window = xvfb.FindWindow("tsq-record recording 200");
        return window != 0;
      },
      std::chrono::seconds(120)))
      << tessary_.Log();
  ASSERT_TRUE(xvfb.ClickAt(window, 60, 60));
  ASSERT_TRUE(xvfb.TypeText(secret));
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    return xvfb.FindWindow("tsq-record stopped 200") != 0;
  })) << tessary_.Log();
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    return std::filesystem::exists(clipboard);
  })) << tessary_.Log();
  const std::string script = ReadFile(clipboard);
  EXPECT_THAT(script, HasSubstr("MouseClickControl(left, secret_field"))
      << script;
  EXPECT_EQ(KeyPressCharacters(script), secret) << script;

  ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0) << tessary_.Log();
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("lines sent to the clipboard")) << log;
  EXPECT_THAT(log, Not(HasSubstr("KeyPress("))) << log;
  // No three typed characters in a row, in the order typed.
  for (size_t i = 0; i + 3 <= secret.size(); ++i)
    EXPECT_THAT(log, Not(HasSubstr(secret.substr(i, 3)))) << log;
}

// Keys replay as the shortcuts they were recorded as, and text that no key
// types arrives whole: a page that listens for Ctrl+A sees Control set, and
// its field receives "Grüße, 東京".
TEST_F(TessaryAutomationTest, ShortcutsAndTextWithoutKeysReachThePage) {
  WriteFile(tessary_.profile() + "/keys.html", R"(<!doctype html>
<title>keys</title>
<input id="field" autofocus>
<script>
const shell = window.velkorShell;
const field = document.getElementById('field');
document.addEventListener('keydown', (event) => {
  if (event.key === 'a' || event.key === 'A')
    console.log('[keys] a ctrl=' + event.ctrlKey + ' alt=' + event.altKey);
});
shell.addEventListener('preAutomationScriptExecute', (event) => {
  field.focus();
  shell.preAutomationScriptExecuteCompleted(event.detail.messageId);
});
shell.addEventListener('postAutomationScriptExecute', (event) => {
  console.log('[keys] field=' + field.value + ' selected=' +
              (field.selectionEnd - field.selectionStart));
  shell.postAutomationScriptExecuteCompleted(event.detail.messageId);
});
shell.addEventListener('requestClose', () => {
  shell.acknowledgeCloseRequest();
  shell.closeShell();
});
shell.webAppHasLoaded();
</script>)");
  tessary_.WriteSettings(
      "", {{"url", "file://" + tessary_.profile() + "/keys.html"}});
  WriteFile(Folder("scripts") + "/keys.txt",
            "EnterText(\"Gr\xC3\xBC\xC3\x9F"
            "e, \xE6\x9D\xB1\xE4\xBA\xAC\")\n"
            "KeyPress('a', control_command)\n");
  ASSERT_TRUE(tessary_.Launch({"--automation-script=keys.txt"}));
  EXPECT_EQ(tessary_.WaitForExit(180), 0) << tessary_.Log();
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[keys] a ctrl=true alt=false")) << log;
  // Control+A selected the text rather than typing an "a".
  EXPECT_THAT(log, HasSubstr("[keys] field=Gr\xC3\xBC\xC3\x9F"
                             "e, \xE6\x9D\xB1\xE4\xBA\xAC selected=9"))
      << log;
}

// The developer-mode service answers through the real manager: the page's
// URL, a reload, and a one-line script it plays.
TEST_F(TessaryAutomationTest, TheDevModeServiceDrivesTheManager) {
  tessary_.WriteSettings("?devtoolbar=0&devmode=1");
  WriteFile(Folder("scripts") + "/one.txt",
            "MouseClickControl(left, save_button)\n");
  ASSERT_TRUE(tessary_.Launch({}));
  EXPECT_EQ(tessary_.WaitForExit(180), 0) << tessary_.Log();
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[tour] devmode get-current-url: 200 file://"));
  EXPECT_THAT(log, HasSubstr("[tour] devmode refreshed"));
  EXPECT_THAT(log, HasSubstr("[tour] devmode play-automation: 200"));
  EXPECT_THAT(log, HasSubstr("[tour] saved the name: "));
  EXPECT_THAT(log, HasSubstr("[tour] automation: postAutomationScriptExecute"));
}

// A port of 127.0.0.1 that nothing listens on at the moment.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// 127.0.0.1 and ::1 as the kernel's socket tables write them.
constexpr char kLoopbackV4[] = "0100007F";
constexpr char kLoopbackV6[] = "00000000000000000000000001000000";

// The local addresses of the TCP sockets that listen on |port|, in the
// kernel's socket tables' notation.
std::vector<std::string> ListeningAddresses(int port) {
  char wanted[8];
  snprintf(wanted, sizeof(wanted), "%04X", port);
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(table));
    std::string line;
    std::getline(lines, line);  // The column names.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          local.compare(colon + 1, std::string::npos, wanted) == 0) {
        found.push_back(local.substr(0, colon));
      }
    }
  }
  return found;
}

// The outside driver (Node.js with playwright-core, which scripts/install-deps
// puts beside it) and what it printed.
class TessaryDriverTest : public TessaryAutomationTest {
 protected:
  struct DriverRun {
    int status = -1;
    std::string output;
  };

  DriverRun RunDriver(std::vector<std::string> args) {
    const std::string output = tessary_.profile() + "/driver.txt";
    args.insert(
        args.begin(),
        {"node", std::string(TSQ_SOURCE_DIR) +
                     "/shell/automation/test/outside_driver/drive.mjs"});
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t driver = -1;
    DriverRun run;
    const int spawned =
        posix_spawnp(&driver, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      run.output = "node cannot be started";
      return run;
    }
    int status = 0;
    if (!tsq_testing::WaitUntil(
            [&] { return waitpid(driver, &status, WNOHANG) == driver; },
            std::chrono::seconds(180))) {
      kill(driver, SIGKILL);
      waitpid(driver, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadFile(output);
    return run;
  }

  std::string Endpoint(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
  }
};

// Automation mode opens the browser's debugging port to this machine alone;
// a driver from outside opens the app in the shell's page there and saves a
// name through it as a user would. The driver's leaving ends nothing: the
// shell still closes through its handshake.
TEST_F(TessaryDriverTest, AnOutsideDriverActsOnTheAppOverTheAutomationPort) {
  tessary_.WriteSettings("");
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(tessary_.Launch({"--automation-mode-enabled=true",
          "--automation-port=" + std::to_string(port)}));
  ASSERT_TRUE(
      tsq_testing::WaitUntil([&] { return !ListeningAddresses(port).empty(); },
                             std::chrono::seconds(60)))
      << tessary_.Log();
  EXPECT_THAT(ListeningAddresses(port), Each(AnyOf(kLoopbackV4, kLoopbackV6)));

  const DriverRun run =
      RunDriver({Endpoint(port), "save", tessary_.app_url(), "Grace Hopper"});
  ASSERT_EQ(run.status, 0) << run.output << tessary_.Log();
  EXPECT_THAT(run.output, HasSubstr("saved (204)"));
  // The app's page is the browser's only page: a driver has none to guess.
  EXPECT_THAT(run.output, HasSubstr("pages: 1"));
  EXPECT_EQ(ReadFile(tessary_.profile() + "/Documents/automation-sample/saved.txt"),
            "Grace Hopper");

  ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0) << tessary_.Log();
  EXPECT_THAT(tessary_.Log(), HasSubstr("Running in automation mode"));
}

// A recording of a user's clicks and keys, which the driver injects as
// trusted input (the path a real user's input takes to the page), gives the
// script that plays them back.
TEST_F(TessaryDriverTest, ARecordedSessionGivesTheScriptOfTheUsersInput) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  tessary_.WriteSettings("?devtoolbar=0", {{"devtools-port", port}});
  ASSERT_TRUE(tessary_.Launch({}));
  ASSERT_TRUE(tessary_.WaitForFile(tessary_.profile() + "/config/Vantor/Tessary/settings.json",
                          "sample-app-last-opened", 60));

  const DriverRun run = RunDriver({Endpoint(port), "record", tessary_.app_url(), "Ada"});
  ASSERT_EQ(run.status, 0) << run.output << tessary_.Log();
  EXPECT_THAT(run.output, HasSubstr("saved (204)\nstopped: 200"));
  // The log is complete once the shell has ended.
  ASSERT_EQ(kill(tessary_.pid(), SIGTERM), 0);
  EXPECT_EQ(tessary_.WaitForExit(60), 0) << tessary_.Log();
  EXPECT_EQ(ReadFile(tessary_.profile() + "/Documents/automation-sample/saved.txt"),
            "Ada");
  // The script goes to the clipboard; what was typed (a password, as it
  // may be) never reaches the log, only the script's size.
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("Recorded script of 5 lines sent to the "
                             "clipboard."));
  EXPECT_THAT(log, Not(HasSubstr("KeyPress(")));
  EXPECT_THAT(log, Not(HasSubstr("'A'")));
}

}  // namespace
