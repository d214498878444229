/*
 * Runs the decision against fake preferences and a fake platform and checks both the result and
 * the log. The table covers the preference unset, off and on, combined with the kinds of machine.
 */
#include "shell/core/dev_mode_check.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::core {
namespace {

TEST(DevModeCheckTest, PreferenceAndInternalMachineDecide) {
  struct {
    const char* name;
    int preference;  // -1: not stored
    bool pellix;
    bool corp;
    bool expected;
    std::vector<const char*> lines;
  } cases[] = {
      {"unset", -1, true, true, false, {}},
      {"off", 0, true, true, false, {}},
      {"on, corp machine",
       1,
       false,
       true,
       true,
       {"Shell running on internal corp machine"}},
      {"on, test farm", 1, true, false, true, {"Shell running on Pellix"}},
      {"on, both",
       1,
       true,
       true,
       true,
       {"Shell running on Pellix", "Shell running on internal corp machine"}},
      {"on, outside machine", 1, false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    preferences::test::FakePreferenceManager prefs;
    // A negative value stores nothing, so the lookup has to fall back to its default of false.
    if (c.preference >= 0) {
      // The key is spelled out instead of using the constant, so changing the constant's text
      // makes the cases that expect true fail.
      prefs.SetBoolean("Settings", "enable_dev_mode_7E19F4A6",
                       c.preference == 1);
    }
    test::FakePlatformUtils platform;
    platform.pellix_vm = c.pellix;
    platform.corp_machine = c.corp;
    std::string text;
    {
      test::LogCapture log;
      EXPECT_EQ(ShouldRunInDevMode(&prefs, &platform), c.expected);
      // The text is copied out because the capture object ends with this block, before the checks.
      text = log.Text();
    }
    for (const char* line : c.lines) {
      EXPECT_NE(text.find(" shell/core/dev_mode_check.cc:"), std::string::npos)
          << text;
      // The "] " in front and the line break behind pin the whole message, not just a part of it.
      EXPECT_NE(text.find(std::string("] ") + line + "\n"), std::string::npos)
          << text;
    }
    if (c.lines.empty()) {
      EXPECT_EQ(text.find("Shell running"), std::string::npos) << text;
    }
  }
}

TEST(DevModeCheckTest, NullArgumentsAreNotDevMode) {
  preferences::test::FakePreferenceManager prefs;
  prefs.SetBoolean("Settings", "enable_dev_mode_7E19F4A6", true);
  test::FakePlatformUtils platform;
  EXPECT_FALSE(ShouldRunInDevMode(nullptr, &platform));
  EXPECT_FALSE(ShouldRunInDevMode(&prefs, nullptr));
  // The same two objects give true together, so the false results above come from the null
  // argument alone.
  EXPECT_TRUE(ShouldRunInDevMode(&prefs, &platform));
}

}  // namespace
}  // namespace tsq_shell::core
