/*
 * Checks how launch options and the state of the machine become a browser's command line, and how
 * the executable is found. The command-line tests fill a LaunchOptions, pair it with a made-up
 * LaunchEnvironment and inspect the argument list, so they start no process and need no display or
 * root. The lookup tests build small folder trees and pass the search path in as a string, leaving
 * the real PATH out of it. Both halves matter to BrowserProcess::Launch(), which runs the lookup
 * first and puts the path it finds into the environment that the command line is built from.
 */
#include "platform/devtools/browser_launch_options.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Compares whole arguments, so a switch with a value matches only when the value is given too.
// Returns a bool for tests where the expected presence differs from case to case.
bool Has(const std::vector<std::string>& argv, const std::string& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

// The paths are plain strings here. The space in the profile path is what lets a later test notice
// an argument that was split.
LaunchEnvironment Environment(bool display, bool root) {
  LaunchEnvironment environment;
  environment.binary = "/opt/browser/bin";
  environment.user_data_dir = "/tmp/profile dir";
  environment.display_available = display;
  environment.running_as_root = root;
  return environment;
}

TEST(BrowserLaunchOptionsTest, ModeFollowsKindSettingAndDisplay) {
  struct Case {
    BrowserKind kind;
    // Unset leaves the choice to the display: a display option or an available display each give a
    // window (cases 1 and 2). A set value wins over both: case 3 is headless despite a display,
    // case 4 headed without one.
    std::optional<bool> headed;
    std::string display_option;
    bool display_available;
    bool expect_headed;
  } cases[] = {
      {BrowserKind::kChromium, std::nullopt, "", false, false},
      {BrowserKind::kChromium, std::nullopt, "", true, true},
      {BrowserKind::kChromium, std::nullopt, ":7", false, true},
      {BrowserKind::kChromium, false, "", true, false},
      {BrowserKind::kChromium, true, "", false, true},
      // The headless shell has no window whatever is asked.
      {BrowserKind::kHeadlessShell, true, ":7", true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LaunchOptions options;
    options.kind = cases[i].kind;
    options.headed = cases[i].headed;
    options.display = cases[i].display_option;
    LaunchEnvironment environment =
        Environment(cases[i].display_available, false);
    EXPECT_EQ(IsHeaded(options, environment), cases[i].expect_headed)
        << "case " << i;
    std::vector<std::string> argv = BuildBrowserArgv(options, environment);
    bool headless_flag = Has(argv, "--headless");
    // Case 5 has no window either, yet expects no --headless: the switch belongs to kChromium
    // alone, so the kind has to be part of the condition.
    EXPECT_EQ(headless_flag, cases[i].kind == BrowserKind::kChromium &&
                                 !cases[i].expect_headed)
        << "case " << i;
    // A window opens its page with --app and never with a positional URL.
    EXPECT_EQ(argv.back().starts_with("--app="), cases[i].expect_headed)
        << "case " << i;
  }
}

TEST(BrowserLaunchOptionsTest, CommonFlagsAndProfileAreAlwaysThere) {
  // Untouched options, so the window size and the page checked below are the defaults.
  LaunchOptions options;
  std::vector<std::string> argv =
      BuildBrowserArgv(options, Environment(false, false));
  // The program must come first: OpenAppWindow() takes argv_[0] as the executable for its second
  // start.
  EXPECT_EQ(argv.front(), "/opt/browser/bin");
  for (const char* flag :
       {"--remote-debugging-pipe", "--user-data-dir=/tmp/profile dir",
        "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync",
        "--window-size=1280,800",
        "--disable-features=LocalNetworkAccessChecks"}) {
    EXPECT_THAT(argv, Contains(flag));
  }
  EXPECT_EQ(argv.back(), "about:blank");
  // The profile path with a space stays one argument.
  EXPECT_THAT(argv, Not(Contains("dir")));
}

TEST(BrowserLaunchOptionsTest, SandboxIsDroppedOnlyForRootUnlessSet) {
  struct Case {
    // Unset follows the user: root loses the sandbox, others keep it. A set value wins either way,
    // so case 2 keeps the sandbox as root and case 3 drops it for an ordinary user.
    std::optional<bool> no_sandbox;
    bool root;
    bool expect_no_sandbox;
  } cases[] = {
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      {false, true, false},
      {true, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LaunchOptions options;
    options.no_sandbox = cases[i].no_sandbox;
    std::vector<std::string> argv =
        BuildBrowserArgv(options, Environment(false, cases[i].root));
    EXPECT_EQ(Has(argv, "--no-sandbox"), cases[i].expect_no_sandbox)
        << "case " << i;
  }
}

TEST(BrowserLaunchOptionsTest, BeginFrameFlagsOnlyForTheHeadlessShell) {
  for (BrowserKind kind :
       {BrowserKind::kChromium, BrowserKind::kHeadlessShell}) {
    LaunchOptions options;
    options.kind = kind;
    // Requested for both kinds, but only the headless shell may get the three switches. The window
    // size below applies to both.
    options.begin_frame_control = true;
    options.window_width = 1920;
    options.window_height = 1080;
    std::vector<std::string> argv =
        BuildBrowserArgv(options, Environment(false, false));
    bool shell = kind == BrowserKind::kHeadlessShell;
    for (const char* flag : {"--enable-begin-frame-control",
                             "--run-all-compositor-stages-before-draw",
                             "--disable-threaded-animation"}) {
      EXPECT_EQ(Has(argv, flag), shell) << flag;
    }
    EXPECT_THAT(argv, Contains("--window-size=1920,1080"));
  }
}

TEST(BrowserLaunchOptionsTest, FeatureListsAreMergedIntoOneSwitch) {
  LaunchOptions options;
  // Chromium keeps only the last value of a repeated switch, so a second --disable-features would
  // silently cancel the first. The lists must therefore be joined, with the built-in feature ahead
  // of the caller's.
  options.extra_args = {"--disable-features=Translate,MediaRouter",
                        "--remote-debugging-port=0", "--enable-features=Foo",
                        "--enable-features=Bar"};
  std::vector<std::string> argv =
      BuildBrowserArgv(options, Environment(false, false));
  int disable_count = 0;
  int enable_count = 0;
  for (const std::string& arg : argv) {
    // Each match adds 1, since the bool converts to an int.
    disable_count += arg.starts_with("--disable-features=");
    enable_count += arg.starts_with("--enable-features=");
  }
  EXPECT_EQ(disable_count, 1);
  EXPECT_EQ(enable_count, 1);
  EXPECT_THAT(argv, Contains("--disable-features=LocalNetworkAccessChecks,"
                             "Translate,MediaRouter"));
  EXPECT_THAT(argv, Contains("--enable-features=Foo,Bar"));
  EXPECT_THAT(argv, Contains("--remote-debugging-port=0"));
  // Extra arguments come before the page so the page stays last.
  EXPECT_EQ(argv.back(), "about:blank");

  // Without loopback redirects the built-in feature goes as well, and with no extra arguments the
  // list is empty. The switch must then be absent altogether, not present with an empty value.
  options.allow_loopback_redirects = false;
  options.extra_args.clear();
  argv = BuildBrowserArgv(options, Environment(false, false));
  for (const std::string& arg : argv)
    EXPECT_FALSE(arg.starts_with("--disable-features=")) << arg;
}

TEST(BrowserLaunchOptionsTest, HeadedWindowFlags) {
  LaunchOptions options;
  options.headed = true;
  // The origin is a real position and must not be mistaken for an unset one.
  options.window_position = std::make_pair(0, 0);
  options.initial_url = "data:text/html,<title>boot</title>";
  std::vector<std::string> argv =
      BuildBrowserArgv(options, Environment(true, true));
  EXPECT_THAT(argv, Contains("--test-type"));
  EXPECT_THAT(argv, Contains("--window-position=0,0"));
  EXPECT_EQ(argv.back(), "--app=data:text/html,<title>boot</title>");
  EXPECT_THAT(argv, Not(Contains("about:blank")));
}

class FindBrowserBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/tsq-find-binary-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string MakeFile(const std::string& relative,
                       const std::string& content,
                       bool executable) {
    std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is set and the lookup reads it.
    std::ofstream(path) << content;
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }

  std::string root_;
};

TEST_F(FindBrowserBinaryTest, LooksUpPathAndPrefersTheRealBinaryOverAScript) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one.
  std::string binary_in_a = MakeFile("a/chromium-headless-shell",
                                     "\x7f"
                                     "ELF",
                                     true);
  MakeFile("b/chromium", "#!/bin/sh\nexec real \"$@\"\n", true);
  std::string real = MakeFile("lib/chromium",
                              "\x7f"
                              "ELF",
                              true);
  // This folder comes first on the path below, so a lookup that ignored the execute permission
  // would stop here.
  MakeFile("c/chromium", "not executable", false);
  std::string path = root_ + "/c:" + root_ + "/a:" + root_ + "/b";
  std::string error;

  EXPECT_EQ(FindBrowserBinary(BrowserKind::kHeadlessShell, "", path,
                              {root_ + "/lib"}, &error),
            binary_in_a);
  // For this name, c holds a file that cannot run, a holds nothing and b holds a script. The ELF
  // file in the library folder, which is not on the path, then wins over the script.
  EXPECT_EQ(FindBrowserBinary(BrowserKind::kChromium, "", path,
                              {root_ + "/lib"}, &error),
            real);
  // Without the real binary the script itself is used.
  EXPECT_EQ(FindBrowserBinary(BrowserKind::kChromium, "", path,
                              {root_ + "/nowhere"}, &error),
            root_ + "/b/chromium");
}

TEST_F(FindBrowserBinaryTest, MissingOrUnusableBinariesAreClearErrors) {
  // Makes dir/chromium a folder: it has the right name and execute permission, but is no program.
  MakeFile("dir/chromium/placeholder", "", false);
  std::string not_executable = MakeFile("plain", "x", false);
  struct Case {
    // A configured path is final. Cases 2 to 4 must fail even on a machine with a chromium in
    // /usr/bin.
    std::string configured;
    std::string path;
    std::string error_start;
  } cases[] = {
      {"", root_ + "/empty:" + root_ + "/dir",
       "chromium was not found on PATH"},
      {"", "", "chromium was not found on PATH"},
      {root_ + "/missing", "/usr/bin", "the configured browser "},
      {not_executable, "/usr/bin", "the configured browser "},
      {root_ + "/dir", "/usr/bin", "the configured browser "},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string error;
    // The empty result is the failure signal: Launch() tests for it and passes the error text on
    // to its caller.
    EXPECT_EQ(FindBrowserBinary(BrowserKind::kChromium, cases[i].configured,
                                cases[i].path, {}, &error),
              "")
        << "case " << i;
    EXPECT_TRUE(error.starts_with(cases[i].error_start))
        << "case " << i << ": " << error;
  }
}

// A relative PATH entry would make the current folder decide which program
// runs.
TEST_F(FindBrowserBinaryTest, IgnoresRelativePathEntries) {
  // Sits directly in the folder that becomes the current one, so following "." would find a valid
  // program.
  MakeFile("chromium",
           "\x7f"
           "ELF",
           true);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  std::string error;
  // Splits into ".", an empty entry and "bin". By POSIX rules an empty entry also means the
  // current folder, so it must be skipped too.
  std::string found =
      FindBrowserBinary(BrowserKind::kChromium, "", ".::bin", {}, &error);
  // The working folder belongs to the whole process, so it is restored before the result is
  // checked and before TearDown() deletes the folder.
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace tsq_platform::devtools
