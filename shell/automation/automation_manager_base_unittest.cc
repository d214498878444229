/*
 * Checks at compile time and at run time what the manager interface promises to whoever holds it.
 * The options start with fixed defaults and copy by value, the playback states keep fixed numbers,
 * and a manager can be used and destroyed through the base class alone. The last test drives a
 * fake through the interface and reads its call log through a second, concrete pointer.
 */
#include "shell/automation/automation_manager_base.h"

#include <memory>
#include <string>
#include <type_traits>

#include "gtest/gtest.h"
#include "shell/automation/test/fake_automation_manager.h"

namespace tsq_shell::automation {
namespace {

static_assert(std::is_abstract_v<AutomationManagerBase>);
// Destroying a derived manager through a base pointer, as the unique_ptr in the last test does, is
// undefined behaviour without a virtual destructor.
static_assert(std::has_virtual_destructor_v<AutomationManagerBase>);

TEST(ScriptPlaybackOptionsTest, DefaultsAndCopies) {
  ScriptPlaybackOptions options;
  EXPECT_EQ(options.script_folder, "");
  EXPECT_EQ(options.input_folder, "");
  EXPECT_EQ(options.known_good_folder, "");
  EXPECT_EQ(options.output_root_folder, "");
  EXPECT_EQ(options.output_folder, "");
  EXPECT_EQ(options.playback_speed, 1);
  EXPECT_TRUE(options.continue_on_failure);

  options.script_folder = "/s";
  options.output_folder = "/o/session";
  options.playback_speed = 2;
  options.continue_on_failure = false;
  ScriptPlaybackOptions copy = options;
  options.script_folder = "/changed";
  EXPECT_EQ(copy.script_folder, "/s");
  EXPECT_EQ(copy.output_folder, "/o/session");
  EXPECT_EQ(copy.playback_speed, 2);
  EXPECT_FALSE(copy.continue_on_failure);
}

// The values travel in log lines and status texts, so they are fixed.
TEST(ScriptPlaybackStateTest, Values) {
  const std::pair<ScriptPlaybackState, int> cases[] = {
      {kScriptNotParsed, 1},   {kScriptParsing, 2},
      {kScriptParseFailed, 3}, {kScriptReadyToPlay, 4},
      {kScriptStarted, 5},     {kScriptPlayingCommand, 6},
      {kScriptStopped, 7},     {kScriptCompleted, 8},
      {kScriptFailed, 9},
  };
  for (const auto& [state, value] : cases) {
    EXPECT_EQ(static_cast<int>(state), value);
  }
}

// Callers hold the manager through the interface and delete it there.
TEST(AutomationManagerBaseTest, UsedThroughTheInterface) {
  auto fake = std::make_unique<test::FakeAutomationManager>();
  // The interface has no calls(), so the concrete pointer is taken before ownership moves; it
  // stays valid as long as manager holds the fake.
  test::FakeAutomationManager* raw = fake.get();
  std::unique_ptr<AutomationManagerBase> manager = std::move(fake);
  manager->playback_options.script_folder = "/scripts";
  EXPECT_TRUE(manager->AddScript("/scripts/a.txt"));
  EXPECT_TRUE(manager->Play());
  EXPECT_TRUE(manager->IsPlaying());
  EXPECT_FALSE(manager->Play()) << "already playing";
  manager->Stop();
  EXPECT_TRUE(manager->IsStopped());
  // The refused second Play is logged as well, so it appears twice.
  EXPECT_EQ(raw->calls(), (std::vector<std::string>{"AddScript:/scripts/a.txt",
                                                    "Play", "Play", "Stop"}));
}

}  // namespace
}  // namespace tsq_shell::automation
