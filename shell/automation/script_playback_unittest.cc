// Playing parsed scripts: the handshakes with the web app, the pause between
// commands, failures, comparisons that fail without ending the run, and
// stops.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/test/answering_client.h"
#include "shell/automation/test/fake_automation_manager.h"
#include "shell/automation/test/script_test_support.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/core/application_mode.h"
#include "testing/call_log.h"
#include "testing/wait_until.h"

namespace tsq_shell::automation {
namespace {

using test::AnsweringClient;
using test::FakeAutomationManager;
using test::LookupAnswer;
using test::ScriptFileService;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_testing::CallLog;
using StateChange = FakeAutomationManager::StateChange;
namespace names = cef_objects::messages;

// Records playback's waits instead of sleeping. The script deletes itself
// when its thread ends, so what it records lives in the test.
class RecordedScript : public AutomationScript {
 public:
  RecordedScript(scoped_refptr<cef_objects::AutomationHost> client,
                 AutomationManagerBase* manager,
                 std::vector<unsigned>* sleeps,
                 std::mutex* lock)
      : AutomationScript(std::move(client), manager),
        sleeps_(sleeps),
        lock_(lock) {}
  // Called on the playing thread while the test's thread may be reading the list, hence the lock.
  void OSSleep(unsigned ms) override {
    std::lock_guard<std::mutex> lock(*lock_);
    sleeps_->push_back(ms);
  }

 private:
  std::vector<unsigned>* const sleeps_;
  std::mutex* const lock_;
};

// The states that end a playback. A parse failure is not among them, because Play() waits only
// after parsing.
bool IsFinal(ScriptPlaybackState state) {
  return state == kScriptCompleted || state == kScriptStopped ||
         state == kScriptFailed;
}

class ScriptPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mouse position and button state are static and outlive a script, so they are reset
    // before and after a test to keep one test's moves out of the next.
    BrowserActionBase::ResetCurrentMousePosition();
    BrowserActionBase::ResetCurrentMouseDown();
    files_ = new ScriptFileService();
    client_ = new AnsweringClient(nullptr, files_, nullptr, nullptr, nullptr,
                                  0, kDevMode);
    browser_ = new FakeBrowser(&events_, "http://app.test/?devtoolbar=0");
    client_->set_cef_main_browser(browser_);
    client_->set_web_app_has_loaded(true);
    manager_.playback_options.script_folder = "/scripts";
    // Both handshakes are answered unless a test says otherwise.
    client_->answer = [](const std::string& name, CefRefPtr<CefListValue>) {
      return CefProcessMessage::Create(name + "Completed");
    };
  }
  void TearDown() override {
    client_->set_cef_main_browser(nullptr);
    BrowserActionBase::ResetCurrentMousePosition();
    BrowserActionBase::ResetCurrentMouseDown();
  }

  // Parses the script text and plays it; returns the state changes of the
  // playback once its last one is in.
  std::vector<StateChange> Play(const std::string& text, int speed = 1) {
    // Takes effect because the option is set before the script is made and played.
    manager_.playback_options.playback_speed = speed;
    files_->files["/scripts/main.txt"] = text;
    auto* script =
        new RecordedScript(client_, &manager_, &sleeps_, &sleeps_lock_);
    // Lets a handshake that nobody answers end after 1 ms, so the tests without answers stay
    // quick.
    script->set_handshake_timeout_ms(1);
    EXPECT_TRUE(script->ParseScript("/scripts/main.txt", nullptr));
    // Parsing reports state changes too, and the manager keeps those of former calls. Counting
    // them here lets the result begin with this playback's first change.
    const size_t parse_changes = manager_.state_changes().size();
    // A script that did not start has no thread to delete it at its end, so it is deleted here.
    // After a successful start the pointer must not be used again.
    if (!script->Play()) {
      delete script;
      ADD_FAILURE() << "did not start";
      return {};
    }
    // Just the newest change is tested, since a former playback in the same test may have left a
    // final state further up the list.
    EXPECT_TRUE(tsq_testing::WaitUntil([&] {
      auto changes = manager_.state_changes();
      return !changes.empty() && IsFinal(changes.back().state);
    }));
    auto changes = manager_.state_changes();
    return {changes.begin() + parse_changes, changes.end()};
  }

  std::vector<unsigned> sleeps() {
    std::lock_guard<std::mutex> lock(sleeps_lock_);
    return sleeps_;
  }

  // Declared before browser_, which is given its address, so it is destroyed after browser_ has
  // dropped its reference.
  CallLog events_;
  scoped_refptr<ScriptFileService> files_;
  CefRefPtr<AnsweringClient> client_;
  CefRefPtr<FakeBrowser> browser_;
  FakeAutomationManager manager_;
  std::mutex sleeps_lock_;
  std::vector<unsigned> sleeps_;
};

TEST_F(ScriptPlaybackTest, PlaysEveryCommandWithThePauseOfTheSpeed) {
  // The speeds 0, 1 and 2 have pauses of their own; 7 lies outside them and gets the 500 ms of
  // speed 1.
  const struct {
    int speed;
    unsigned pause;
  } kCases[] = {{0, 1000}, {1, 500}, {2, 100}, {7, 500}};
  for (const auto& c : kCases) {
    sleeps_.clear();
    events_.Clear();
    const auto changes = Play("KeyPress('a')\nSleep(0)\n", c.speed);
    EXPECT_EQ(changes,
              (std::vector<StateChange>{
                  {kScriptStarted, "<null>"},
                  {kScriptPlayingCommand, "main.txt - line 1"},
                  {kScriptPlayingCommand, "main.txt - line 2"},
                  {kScriptCompleted, "<null>"}}))
        << c.speed;
    // Two commands give two pauses, so the last command is followed by one as well. The wait of
    // Sleep(0) itself does not go through OSSleep() and adds no entry.
    EXPECT_EQ(sleeps(), (std::vector<unsigned>{c.pause, c.pause}));
    EXPECT_EQ(events_.Get().size(), 2u);  // key down and up
  }
  EXPECT_GE(browser_->host()->focus_calls, 1);
  // The requests of all four runs pile up in one list: the front is the first run's opening
  // handshake, the back the last run's closing one.
  EXPECT_EQ(client_->requests().front(), names::kPreAutomationScriptExecute);
  EXPECT_EQ(client_->requests().back(), names::kPostAutomationScriptExecute);
}

TEST_F(ScriptPlaybackTest, FailedComparisonsGoOnAndFailTheRunAtTheEnd) {
  // The first comparison finds two files with different contents, the second finds no file at
  // /out/missing.txt. Both must count as failed comparisons and let the run go on.
  files_->files["/good/a.txt"] = "known";
  files_->files["/out/a.txt"] = "other";
  const auto changes = Play(
      "CompareFiles(/good/a.txt, /out/a.txt)\n"
      "CompareFiles(/good/a.txt, /out/missing.txt)\n"
      "KeyPress('a')\n");
  ASSERT_FALSE(changes.empty());
  // The final text joins the failures in script order with nothing between them, so the second
  // "Line" follows directly on the first file name.
  EXPECT_EQ(changes.back(),
            (StateChange{kScriptFailed,
                         "Line 1 - \"CompareFiles(/good/a.txt, /out/a.txt)\" "
                         "file=/scripts/main.txt"
                         "Line 2 - \"CompareFiles(/good/a.txt, "
                         "/out/missing.txt)\" file=/scripts/main.txt"}));
  // The third command ran; only it was followed by a pause.
  EXPECT_EQ(events_.Get().size(), 2u);
  EXPECT_EQ(sleeps(), (std::vector<unsigned>{500}));
}

TEST_F(ScriptPlaybackTest, AFailingCommandEndsTheRunButNotTheHandshake) {
  client_->set_cef_main_browser(nullptr);
  const auto changes = Play("KeyPress('a')\nSleep(0)\n");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1], (StateChange{kScriptPlayingCommand,
                                     "main.txt - line 1"}));
  EXPECT_EQ(changes[2], (StateChange{kScriptFailed,
                                     "Line 1 - \"KeyPress('a')\" "
                                     "file=/scripts/main.txt"}));
  // The web app is told of the end even though a command failed.
  EXPECT_EQ(client_->requests().back(), names::kPostAutomationScriptExecute);
}

TEST_F(ScriptPlaybackTest, HandshakesThatNeverAnswer) {
  // No answer before: nothing plays and nothing is sent afterwards.
  client_->answer = nullptr;
  auto changes = Play("KeyPress('a')\n");
  // kScriptStarted is missing because it is reported once the pre-execute message has been
  // answered, and here it was not.
  EXPECT_EQ(changes,
            (std::vector<StateChange>{
                {kScriptFailed,
                 "Pre-Execute response not received from web app."}}));
  EXPECT_TRUE(events_.Get().empty());
  EXPECT_EQ(client_->requests(),
            (std::vector<std::string>{names::kPreAutomationScriptExecute}));

  // No answer after: an otherwise clean run fails.
  client_->answer = [](const std::string& name, CefRefPtr<CefListValue>) {
    // A null return leaves the request unanswered, so the opening handshake succeeds and the
    // closing one times out.
    return name == names::kPreAutomationScriptExecute
               ? CefProcessMessage::Create(name + "Completed")
               : nullptr;
  };
  changes = Play("KeyPress('a')\n");
  ASSERT_FALSE(changes.empty());
  // No command failed, so the text names the handshake and no script line.
  EXPECT_EQ(changes.back(),
            (StateChange{kScriptFailed,
                         "Post-Execute response not received from web app."}));
}

TEST_F(ScriptPlaybackTest, AStopDuringACommandLetsItFinishAndStops) {
  AutomationScript* playing = nullptr;
  client_->answer = [&playing](const std::string& name,
                               CefRefPtr<CefListValue>) {
    if (name == names::kInitiateControlLookup) {
      // The stop arrives while the command runs.
      playing->Stop();
      return LookupAnswer(names::kControlLookupCompleted, "b", {0, 0, 10, 10});
    }
    return CefProcessMessage::Create(name + "Completed");
  };
  files_->files["/scripts/main.txt"] = "MouseMoveToControl(b)\nSleep(0)\n";
  // The script is built here and not in Play(), because the answer function needs its pointer
  // before playback starts.
  auto* script =
      new RecordedScript(client_, &manager_, &sleeps_, &sleeps_lock_);
  ASSERT_TRUE(script->ParseScript("/scripts/main.txt", nullptr));
  // Must be set before Play(): the look-up runs during playback and its answer calls Stop()
  // through this pointer.
  playing = script;
  ASSERT_TRUE(script->Play());
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    auto changes = manager_.state_changes();
    return IsFinal(changes.back().state);
  }));
  EXPECT_EQ(manager_.state_changes().back().state, kScriptStopped);
  // The answer describes a 10 by 10 control at 0,0, whose middle is 5,5. The move is therefore
  // sent although the stop came during the look-up before it.
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"move (5,5) 0x0"}));
  // A stopped run still closes with the post-execute handshake.
  EXPECT_EQ(client_->requests().back(), names::kPostAutomationScriptExecute);
}

TEST_F(ScriptPlaybackTest, WaitsForTheWebAppWithinItsMaximum) {
  // The app is not marked as loaded at any time in this test, so the polling has to run into its
  // maximum.
  client_->set_web_app_has_loaded(false);
  files_->files["/scripts/main.txt"] = "";
  files_->files["/scripts/main.txt"] = "Sleep(0)\n";
  auto* script =
      new RecordedScript(client_, &manager_, &sleeps_, &sleeps_lock_);
  script->set_max_web_app_load_wait_time_ms(250);
  ASSERT_TRUE(script->ParseScript("/scripts/main.txt", nullptr));
  ASSERT_TRUE(script->Play());
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    auto changes = manager_.state_changes();
    return IsFinal(changes.back().state);
  }));
  // Three polls of 100 ms pass the maximum of 250 ms; playback goes on.
  EXPECT_EQ(sleeps(), (std::vector<unsigned>{100, 100, 100, 500}));
  // Running out of load time is no failure by itself. The final 500 in the list above is the
  // normal pause after Sleep(0), which shows that the command was played.
  EXPECT_EQ(manager_.state_changes().back().state, kScriptCompleted);
}

TEST_F(ScriptPlaybackTest, OnlyAParsedScriptPlays) {
  files_->files["/scripts/bad.txt"] = "NoSuchCommand()\n";
  // Can be held by a unique_ptr because no playback starts here, so no thread deletes the script
  // at its end.
  auto script = std::make_unique<AutomationScript>(client_, &manager_);
  EXPECT_FALSE(script->Play());  // not parsed yet
  EXPECT_FALSE(script->ParseScript("/scripts/bad.txt", nullptr));
  EXPECT_EQ(script->state(), kScriptParseFailed);
  EXPECT_FALSE(script->Play());
  // A refused Play() must not even send the opening handshake.
  EXPECT_TRUE(client_->requests().empty());
}

}  // namespace
}  // namespace tsq_shell::automation
