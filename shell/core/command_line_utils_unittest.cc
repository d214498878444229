/*
 * Pins the plain-text search rules and the defaults built on them. The tables pair a command line
 * with its expected result and name that line on failure. The starting values "unchanged" and -1
 * show that a failed lookup leaves the caller's variable alone.
 */
#include "shell/core/command_line_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_shell::core {
namespace {

TEST(GetCommandLineStringTest, JoinsNonEmptyArguments) {
  // The empty string must vanish without a doubled blank, while "a b" is joined unquoted, so the
  // result no longer shows where that argument began or ended.
  std::vector<std::string> storage = {"/usr/bin/tessary", "", "--type=gpu",
                                      "a b"};
  std::vector<char*> argv;
  // The pointers lead into the strings of storage, which must not be changed or resized while argv
  // is in use.
  for (std::string& argument : storage)
    argv.push_back(argument.data());
  // argv.size() counts this null too, so the first expectation also covers skipping a null
  // element.
  argv.push_back(nullptr);
  EXPECT_EQ("/usr/bin/tessary --type=gpu a b",
            GetCommandLineString(static_cast<int>(argv.size()), argv.data()));
  EXPECT_EQ("/usr/bin/tessary", GetCommandLineString(1, argv.data()));
  EXPECT_EQ("", GetCommandLineString(0, argv.data()));
  EXPECT_EQ("", GetCommandLineString(-1, argv.data()));
  EXPECT_EQ("", GetCommandLineString(3, nullptr));
}

// An empty value counts as found, while a bare "--type" without "=" does not. An opening quote
// without a partner fails the lookup instead of falling back to the text up to the next blank.
TEST(ParseCommandlineParameterTest, FindsValues) {
  struct Case {
    const char* line;
    const char* name;
    bool found;
    const char* value;
  } const kCases[] = {
      {"app --type=renderer --x=1", "--type", true, "renderer"},
      {"app --x=1 --type=renderer", "--type", true, "renderer"},
      {"app --script=\"my script.txt\" --x=1", "--script", true,
       "my script.txt"},
      {"app --script='a \"b\" c'", "--script", true, "a \"b\" c"},
      {"app --script=\"unmatched --x=1", "--script", false, ""},
      {"app --script=\"", "--script", false, ""},
      {"app --type=", "--type", true, ""},
      {"app --type= --x=1", "--type", true, ""},
      {"app --TYPE=gpu", "--type", false, ""},
      {"app --type", "--type", false, ""},
      // Plain text search: the first occurrence anywhere counts.
      {"app --sub--type=a --type=b", "--type", true, "a"},
      {"", "--type", false, ""},
      {"app --type=x", "", false, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.line);
    std::string value = "unchanged";
    EXPECT_EQ(c.found, ParseCommandlineParameter(c.line, c.name, &value));
    // A failed lookup must leave the starting text in place, not clear it.
    EXPECT_EQ(c.found ? c.value : "unchanged", value);
  }
  std::string value;
  EXPECT_FALSE(ParseCommandlineParameter(nullptr, "--type", &value));
  EXPECT_FALSE(ParseCommandlineParameter("a --type=x", nullptr, &value));
  EXPECT_FALSE(ParseCommandlineParameter("a --type=x", "--type", nullptr));
}

TEST(CommandLineModeTest, ProcessNameAndApplicationMode) {
  EXPECT_EQ("renderer", GetCefProcessName("app --type=renderer"));
  EXPECT_EQ("browser", GetCefProcessName("app --other=1"));
  // The switch is found here, but its empty value is treated like a missing one.
  EXPECT_EQ("browser", GetCefProcessName("app --type= --x=1"));
  EXPECT_EQ("browser", GetCefProcessName(nullptr));

  // Mode names must match whole and in case, so "Dev" and "devx" both fall back to normal mode.
  struct Case {
    const char* line;
    ApplicationMode mode;
  } const kModes[] = {
      {"app --tsq-app-mode=dev", kDevMode},
      {"app --tsq-app-mode=automation --type=renderer", kAutomationMode},
      {"app --tsq-app-mode=Dev", kNormalMode},
      {"app --tsq-app-mode=devx", kNormalMode},
      {"app --tsq-app-mode=", kNormalMode},
      {"app", kNormalMode},
  };
  for (const Case& c : kModes)
    EXPECT_EQ(c.mode, GetAppMode(c.line)) << c.line;
}

// Each switch is searched from the start of the line, so their order does not matter. Ports "0",
// "-5" and "x" all fail the above-zero test, and so does "True" the exact comparison with "true".
TEST(CommandLineModeTest, AutomationNeedsBothSwitches) {
  struct Case {
    const char* line;
    bool automation;
    int port;
  } const kCases[] = {
      {"app --automation-mode-enabled=true --automation-port=9222", true, 9222},
      {"app --automation-port=12 --automation-mode-enabled=true", true, 12},
      {"app --automation-mode-enabled=True --automation-port=9222", false, -1},
      {"app --automation-mode-enabled=true --automation-port=0", false, -1},
      {"app --automation-mode-enabled=true --automation-port=-5", false, -1},
      {"app --automation-mode-enabled=true --automation-port=x", false, -1},
      {"app --automation-mode-enabled=true", false, -1},
      {"app --automation-port=9222", false, -1},
      // atoi rules: digits up to the first other character.
      {"app --automation-mode-enabled=true --automation-port=80x", true, 80},
      // Far past the int range: clamped, never undefined.
      {"app --automation-mode-enabled=true "
       "--automation-port=99999999999999999999",
       true, 2147483647},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.line);
    // No accepted port is negative, so -1 surviving the call proves that nothing was written.
    int port = -1;
    EXPECT_EQ(c.automation, ShouldRunInAutomationMode(c.line, port));
    EXPECT_EQ(c.port, port);
  }
}

}  // namespace
}  // namespace tsq_shell::core
