/*
 * Plays and records scripts through the manager and checks its queue, sessions, stops, settings
 * and command-line runs. A TestManager replaces the manager's waits, screenshots and close
 * requests with counters and logs, an answering client stands in for the web app, and a file
 * service holds the scripts in a map. The usual path is AddFile, AddScript with the full path,
 * Play, then WaitForStop, because a script runs on its own thread after Play returns. The client's
 * answer callback runs during a script's handshakes, so tests use it to hold, stop or reload a run
 * at an exact point.
 */
#include "shell/automation/automation_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/test/answering_client.h"
#include "shell/automation/test/script_test_support.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/core/application_mode.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/time_utils.h"
#include "testing/call_log.h"
#include "testing/wait_until.h"

namespace tsq_shell::automation {
namespace {

using test::AnsweringClient;
using test::ScriptFileService;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_testing::CallLog;

// The pauses between commands of every script, in order.
struct PauseLog {
  // Returns a copy made under the lock, so the caller can compare it while a script thread goes on
  // adding pauses.
  std::vector<unsigned> Get() {
    std::lock_guard<std::mutex> hold(lock);
    return pauses;
  }
  std::mutex lock;
  std::vector<unsigned> pauses;  // guarded by lock
};

// A script that notes when it is asked to stop, and its pauses.
class StopNotingScript : public AutomationScript {
 public:
  // Both pointers are borrowed and must outlive the script. They point at members of the
  // TestManager, whose destructor shuts playback down before those members go away.
  StopNotingScript(scoped_refptr<cef_objects::AutomationHost> client,
                   AutomationManagerBase* manager,
                   std::atomic<int>* stops,
                   PauseLog* pauses)
      : AutomationScript(std::move(client), manager),
        stops_(stops),
        pauses_(pauses) {}
  void Stop() override {
    // Counted before the base class acts, and atomic because the stopping thread writes it while a
    // script thread may be polling it, as in the destruction test.
    ++*stops_;
    AutomationScript::Stop();
  }
  void OSSleep(unsigned ms) override {
    {
      // The inner block releases the lock before the real sleep below; held through the sleep, it
      // would block Get() and other scripts for the whole pause.
      std::lock_guard<std::mutex> hold(pauses_->lock);
      pauses_->pauses.push_back(ms);
    }
    AutomationScript::OSSleep(ms);
  }

 private:
  std::atomic<int>* const stops_;
  PauseLog* const pauses_;
};

// The manager with its waits skipped and its screenshots and close requests
// recorded. Scripts play for real against the answering client.
class TestManager : public AutomationManager {
 public:
  using AutomationManager::AutomationManager;
  // Shutdown has to run here and not only in the base destructor: a script thread may still call
  // the overrides below and use the counters and logs, which are gone once this destructor has
  // finished.
  ~TestManager() override { Shutdown(); }

  AutomationScriptBase* CreateScript() override {
    return new StopNotingScript(client(), this, &script_stops, &pauses);
  }

  // Skips only the manager's own waits. The scripts' pauses go through StopNotingScript::OSSleep,
  // which logs them and then really sleeps.
  void OSSleep(unsigned) override {}
  void OSSaveScreenshot(const char* path) override {
    std::lock_guard<std::mutex> lock(lock_);
    screenshots_.push_back(path);
  }
  void CloseApplication() override { ++closes; }
  void OnStateChange(ScriptPlaybackState state,
                     const char* message,
                     AutomationScriptBase* script) override {
    // Counted first: the manager may report itself stopped as soon as it
    // has seen the end, and a test that waited for that reads the count.
    if (state >= kScriptStopped)
      ++finished_scripts;
    // The base class gets each report unchanged after the count, so the real manager still decides
    // what plays next.
    AutomationManager::OnStateChange(state, message, script);
  }

  std::vector<std::string> screenshots() {
    std::lock_guard<std::mutex> lock(lock_);
    return screenshots_;
  }

  std::atomic<int> closes{0};
  std::atomic<int> finished_scripts{0};
  // How often a script was asked to stop.
  std::atomic<int> script_stops{0};
  PauseLog pauses;

 private:
  std::mutex lock_;
  std::vector<std::string> screenshots_;
};

class AutomationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mouse position and button state are reset through static functions, so without these
    // calls one test could start with what another left behind.
    BrowserActionBase::ResetCurrentMousePosition();
    BrowserActionBase::ResetCurrentMouseDown();
    files_ = new ScriptFileService();
    platform_ = new core::test::FakePlatformUtils();
    platform_->documents_folder = "/home/u/Documents";
    preferences_ = new preferences::test::FakePreferenceManager();
    client_ = new AnsweringClient(nullptr, files_, nullptr, platform_,
                                  preferences_, 0, kDevMode);
    browser_ = new FakeBrowser(&events_, "http://app.test/?devtoolbar=0");
    client_->set_cef_main_browser(browser_);
    client_->set_web_app_has_loaded(true);
    // By default each message is answered at once with its own name plus "Completed", for example
    // "preAutomationScriptExecute" with "preAutomationScriptExecuteCompleted". Tests that need
    // another timing replace this callback.
    client_->answer = [](const std::string& name, CefRefPtr<CefListValue>) {
      return CefProcessMessage::Create(name + "Completed");
    };
    manager_ = std::make_unique<TestManager>(client_);
    // Must follow the setting of documents_folder above, because the default folders are built
    // from it.
    manager_->Initialize();
    // Set after Initialize, which loads the settings and would replace it. Speed 2 keeps the real
    // pauses short: the reload test sees 100 ms at speed 2 and 500 ms at speed 1.
    manager_->playback_options.playback_speed = 2;
  }
  void TearDown() override {
    // The manager goes first, since its destructor waits for a script that may still be using the
    // client and the browser.
    manager_.reset();
    client_->set_cef_main_browser(nullptr);
  }

  void AddFile(const std::string& name, const std::string& text) {
    // The key is the full path, so adding a name again replaces the earlier text; the stop test
    // rewrites a.txt this way for each case.
    files_->files[kScripts + "/" + name] = text;
  }
  // Waits until the manager is stopped again after a Play().
  bool WaitForStop() {
    return tsq_testing::WaitUntil([this] { return manager_->IsStopped(); });
  }

  const std::string kScripts = "/home/u/Documents/tsq_automation/scripts";
  // The browser is given a pointer to this log, so the log is declared before it and destroyed
  // after it.
  CallLog events_;
  scoped_refptr<ScriptFileService> files_;
  core::test::FakePlatformUtils* platform_ = nullptr;
  preferences::test::FakePreferenceManager* preferences_ = nullptr;
  CefRefPtr<AnsweringClient> client_;
  CefRefPtr<FakeBrowser> browser_;
  std::unique_ptr<TestManager> manager_;
};

TEST_F(AutomationManagerTest, SettingsDefaultBelowTheDocumentsFolder) {
  const ScriptPlaybackOptions& o = manager_->playback_options;
  EXPECT_EQ(o.script_folder, kScripts);
  EXPECT_EQ(o.output_root_folder, "/home/u/Documents/tsq_automation/output");
  EXPECT_EQ(o.input_folder, "/home/u/Documents/tsq_automation/input");
  EXPECT_EQ(o.known_good_folder,
            "/home/u/Documents/tsq_automation/known_good");
  EXPECT_TRUE(files_->DirectoryExists(kScripts.c_str()));

  manager_->playback_options.script_folder = "/elsewhere";
  manager_->playback_options.continue_on_failure = false;
  manager_->SaveSettings();
  // The second manager shares only the client with the first, so the changed values can reach it
  // only through the saved preferences.
  TestManager reloaded(client_);
  reloaded.Initialize();
  EXPECT_EQ(reloaded.playback_options.script_folder, "/elsewhere");
  EXPECT_FALSE(reloaded.playback_options.continue_on_failure);
  // This 2 is the fixture's value, not a default: ScriptPlaybackOptions starts at 1, so the 2
  // shows that the speed was saved and read back.
  EXPECT_EQ(reloaded.playback_options.playback_speed, 2);
}

TEST_F(AutomationManagerTest, ScriptListsAreCleanedBeforeUse) {
  AddFile("a.txt", "Sleep(0)\n");
  AddFile("b.txt", "Sleep(0)\n");
  // This file really exists one level above the script folder, exactly where "../outside.txt"
  // leads, so the refusal of the climbing entries below can't come from a missing file.
  files_->files["/home/u/Documents/tsq_automation/outside.txt"] = "Sleep(0)\n";
  // In "block.list" the comment runs from the first line into the second and swallows both
  // mentions of b.txt, which leaves one script. In "self.list" the star of the opening mark also
  // serves the closing one, so a.txt after it counts. The failing lists that begin with a valid
  // a.txt still expect 0 scripts, because a list is queued whole or not at all.
  const struct {
    const char* list_name;
    const char* text;
    int scripts;         // queued on success
    const char* status;  // on failure
  } kCases[] = {
      {"all.list", "a.txt\n  b.txt  // the second\r\n", 2, nullptr},
      {"UPPER.LIST", "a.txt\n", 1, nullptr},
      {"block.list", "a.txt /* b.txt\nb.txt */\n", 1, nullptr},
      {"self.list", "/*/ a.txt\n", 1, nullptr},  // "/*/" closes itself
      {"comments.list", "// a.txt\n/* b.txt */\n   \n", 0,
       "No script files were specified"},
      {"open.list", "a.txt\n/* b.txt\n", 0,
       "Script list has unterminated multi-line comment"},
      {"missing.list", "a.txt\nc.txt\n", 0,
       "Script file does not exist: " /* + path */},
      // An entry may not leave the script folder, even to a file that is
      // there.
      {"climb.list", "a.txt\n../outside.txt\n", 0,
       "Script file does not exist: ../outside.txt"},
      {"deep.list", "sub/../../outside.txt\n", 0,
       "Script file does not exist: sub/../../outside.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list_name);
    AddFile(c.list_name, c.text);
    // Empties the queue so that total_scripts_loaded() below counts this list alone.
    manager_->ClearScripts();
    const bool added =
        manager_->AddScript((kScripts + "/" + c.list_name).c_str());
    EXPECT_EQ(added, c.status == nullptr);
    EXPECT_EQ(manager_->total_scripts_loaded(), c.scripts);
    if (c.status) {
      // rfind with position 0 can match only at the start, so this is a prefix test; it lets the
      // "missing.list" case leave out the path that follows the message.
      EXPECT_EQ(manager_->GetStatusText().rfind(c.status, 0), 0u)
          << manager_->GetStatusText();
    }
  }
}

TEST_F(AutomationManagerTest, AMissingEntryDiscardsTheSessionsQueue) {
  AddFile("a.txt", "Sleep(0)\n");
  AddFile("bad.list", "a.txt\nnone.txt\n");
  ASSERT_TRUE(manager_->AddScript((kScripts + "/a.txt").c_str()));
  EXPECT_TRUE(manager_->playback_session_initialized());
  EXPECT_FALSE(manager_->AddScript((kScripts + "/bad.list").c_str()));
  // The script queued before the bad list is dropped too: the count goes from 1 to 0 and the
  // session ends with it.
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
  EXPECT_FALSE(manager_->playback_session_initialized());
  EXPECT_EQ(manager_->GetStatusText(),
            "Script file does not exist: " + kScripts + "/none.txt");
  // A script that fails to parse does the same, with the parse's status.
  AddFile("broken.txt", "Sleep(0)\nNoSuch()\n");
  // Succeeds although the failure above ended the session, since AddScript begins a new one when
  // there is none.
  ASSERT_TRUE(manager_->AddScript((kScripts + "/a.txt").c_str()));
  EXPECT_FALSE(manager_->AddScript((kScripts + "/broken.txt").c_str()));
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
  EXPECT_EQ(manager_->GetStatusText().rfind("Failed to parse script: Line 2",
                                            0),
            0u);
}

TEST_F(AutomationManagerTest, FailuresAreNumberedPerSessionAndGoOn) {
  // No browser makes every key press fail.
  client_->set_cef_main_browser(nullptr);
  AddFile("fail.txt", "KeyPress('a')\n");
  AddFile("pass.txt", "Sleep(0)\n");
  AddFile("three.list", "fail.txt\npass.txt\nfail.txt\nfail.txt\n");
  ASSERT_TRUE(manager_->AddScript((kScripts + "/three.list").c_str()));
  // Copied before Play, so the paths below are compared with the folder of this session even if
  // the options change later.
  const std::string folder = manager_->playback_options.output_folder;
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 4);
  // Four scripts ran but only the first, third and fourth failed. The number counts failures, not
  // positions in the list, so the passing second script leaves no gap.
  EXPECT_EQ(manager_->screenshots(),
            (std::vector<std::string>{folder + "/failure_screenshot_1.png",
                                      folder + "/failure_screenshot_2.png",
                                      folder + "/failure_screenshot_3.png"}));
  EXPECT_FALSE(manager_->playback_session_initialized());
  EXPECT_EQ(manager_->GetStatusText().rfind("Script failed: Line 1", 0), 0u);

  // A new session counts from 1 again.
  ASSERT_TRUE(manager_->AddScript((kScripts + "/fail.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  ASSERT_EQ(manager_->screenshots().size(), 4u);
  // Only the file name is compared, because the new session may write to another folder. The
  // vector still holds the first session's three paths, hence the size of 4.
  EXPECT_NE(manager_->screenshots().back().find("/failure_screenshot_1.png"),
            std::string::npos);
}

TEST_F(AutomationManagerTest, AFailureWithoutContinuingEmptiesTheQueue) {
  client_->set_cef_main_browser(nullptr);
  manager_->playback_options.continue_on_failure = false;
  AddFile("fail.txt", "KeyPress('a')\n");
  AddFile("pass.txt", "Sleep(0)\n");
  AddFile("run.list", "fail.txt\npass.txt\npass.txt\n");
  ASSERT_TRUE(manager_->AddScript((kScripts + "/run.list").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  // Only fail.txt ran; the two passing scripts behind it were dropped unplayed. With the later
  // pass.txt the count becomes 2, where leftovers would have made it 4.
  EXPECT_EQ(manager_->finished_scripts, 1);
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
  // A later play runs only what is added then.
  ASSERT_TRUE(manager_->AddScript((kScripts + "/pass.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 2);
  EXPECT_EQ(manager_->GetStatusText(), "Script completed successfully");
}

TEST_F(AutomationManagerTest, ACommandLineRunFailsIfAnyScriptFailed) {
  client_->set_cef_main_browser(nullptr);
  AddFile("fail.txt", "KeyPress('a')\n");
  AddFile("pass.txt", "Sleep(0)\n");
  AddFile("run.list", "fail.txt\npass.txt\n");
  // A bare name is enough here: the manager resolves it against the script folder, as the
  // missing.txt test below shows through get_commandline_script().
  manager_->set_commandline_script("run.list");
  EXPECT_TRUE(manager_->running_script_from_commandline());
  manager_->OnWebAppStatusChange(false);
  EXPECT_EQ(manager_->total_scripts_loaded(), 0) << "not before the load";
  manager_->OnWebAppStatusChange(true);
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 2);
  // The passing second script does not hide the first one's failure.
  EXPECT_FALSE(manager_->all_commandline_scripts_succeeded());
  // The close request may come slightly after the manager reports itself stopped, so it is waited
  // for and not read at once.
  EXPECT_TRUE(tsq_testing::WaitUntil([&] { return manager_->closes == 1; }));
  // The run happens once.
  manager_->OnWebAppStatusChange(true);
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
  EXPECT_EQ(manager_->closes, 1);
}

TEST_F(AutomationManagerTest, ACommandLineRunThatPassesClosesTheApplication) {
  AddFile("pass.txt", "Sleep(0)\n");
  manager_->set_commandline_script("pass.txt");
  manager_->OnWebAppStatusChange(true);
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return manager_->closes == 1; }));
  EXPECT_TRUE(manager_->all_commandline_scripts_succeeded());
}

TEST_F(AutomationManagerTest, ACommandLineScriptThatCannotBeAddedCloses) {
  manager_->set_commandline_script("missing.txt");
  manager_->set_commandline_script("");  // refused, the first one stays
  // The path is resolved when it is set, without a check that the file exists; the failure shows
  // only when the web app has loaded.
  EXPECT_EQ(manager_->get_commandline_script(), kScripts + "/missing.txt");
  manager_->OnWebAppStatusChange(true);
  // No wait is needed: no script thread was started, and the failed add requests the close within
  // OnWebAppStatusChange itself.
  EXPECT_EQ(manager_->closes, 1);
  EXPECT_TRUE(manager_->running_script_from_commandline());
  EXPECT_FALSE(manager_->all_commandline_scripts_succeeded());
}

TEST_F(AutomationManagerTest, StopEndsTheRunAfterTheCurrentCommand) {
  AddFile("long.txt", "Sleep(0)\nSleep(0)\nSleep(0)\n");
  AddFile("next.txt", "Sleep(0)\n");
  AddFile("run.list", "long.txt\nnext.txt\n");
  std::atomic<bool> release{false};
  client_->answer = [&release](const std::string& name,
                               CefRefPtr<CefListValue>) {
    // The run waits before its first command until the test has stopped it.
    if (name == "preAutomationScriptExecute")
      tsq_testing::WaitUntil([&release] { return release.load(); });
    return CefProcessMessage::Create(name + "Completed");
  };
  ASSERT_TRUE(manager_->AddScript((kScripts + "/run.list").c_str()));
  ASSERT_TRUE(manager_->Play());
  EXPECT_TRUE(manager_->IsPlaying());
  manager_->Stop();
  // The script still runs: the run is stopping, not stopped.
  EXPECT_TRUE(manager_->IsPlaying());
  EXPECT_FALSE(manager_->IsStopped());
  release = true;
  ASSERT_TRUE(WaitForStop());
  // Only long.txt reports an end. next.txt never starts, since the stop also empties the queue.
  EXPECT_EQ(manager_->finished_scripts, 1);
  EXPECT_EQ(manager_->GetStatusText(), "Script stopped");
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
}

// A stop at any moment of a two-script list ends the run within a second,
// whatever the script was waiting for, and leaves nothing behind for the next
// play.
TEST_F(AutomationManagerTest, AStopAtAnyMomentEndsTheRun) {
  using Clock = std::chrono::steady_clock;
  // Far below the 60000 ms of the Sleep case, so passing the bound means that the sleep was cut
  // short and not waited out.
  constexpr auto kStopBound = std::chrono::seconds(1);
  const std::string kPre = cef_objects::messages::kPreAutomationScriptExecute;
  const std::string kPost = cef_objects::messages::kPostAutomationScriptExecute;
  const std::string kLookup = cef_objects::messages::kInitiateControlLookup;
  // Each case stops the run in one of two ways, through stop_in_answer_to or through stop_when.
  // b.txt is the second script in every case and must never start.
  const struct {
    const char* moment;
    const char* first_script;
    // The answer to this message stops the run from the script's own
    // thread, at that very point; otherwise the test stops it once
    // `stop_when` holds.
    std::string stop_in_answer_to;
    std::function<bool()> stop_when;
  } kCases[] = {
      {"before the first command", "Sleep(0)\nSleep(0)\n", kPre, nullptr},
      {"during a Sleep", "Sleep(60000)\nSleep(0)\n", "",
       [this] {
         return manager_->GetStatusText() == "Playing script: a.txt - line 1";
       }},
      {"during a look-up that never finds its control",
       "MouseClickControl(left, missing)\n", "",
       [this, kLookup] {
         // requests() covers everything since SetUp, so this case has to stay ahead of others that
         // look up a control; otherwise the condition would already hold before the look-up
         // begins.
         const auto requests = client_->requests();
         return std::count(requests.begin(), requests.end(), kLookup) > 0;
       }},
      {"during the last command", "Sleep(0)\nMouseClickControl(left, b)\n",
       kLookup, nullptr},
      {"during the post-execute handshake", "Sleep(0)\n", kPost, nullptr},
  };
  AddFile("b.txt", "Sleep(0)\n");
  AddFile("c.txt", "Sleep(0)\n");
  AddFile("run.list", "a.txt\nb.txt\n");
  client_->answer_wait_forever = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.moment);
    AddFile("a.txt", c.first_script);
    std::atomic<bool> stopped_in_answer{false};
    // In some cases stop() runs on the script's thread while the test thread reads stop_time, so
    // both take this lock.
    std::mutex stop_time_lock;
    Clock::time_point stop_time;
    auto stop = [&] {
      std::lock_guard<std::mutex> lock(stop_time_lock);
      stop_time = Clock::now();
      manager_->Stop();
    };
    client_->answer =
        [&](const std::string& name,
            CefRefPtr<CefListValue>) -> CefRefPtr<CefProcessMessage> {
      // exchange returns the old value, so only the first matching answer stops the run even if
      // the message is sent again.
      if (name == c.stop_in_answer_to && !stopped_in_answer.exchange(true))
        stop();
      if (name == kLookup) {
        // Two cases look up a control. The one that stops in the answer finds b, so its last
        // command can finish; the other gets no answer, which keeps its look-up pending until the
        // stop.
        if (!c.stop_in_answer_to.empty())
          return test::LookupAnswer("controlLookupCompleted", "b",
                                    {0, 0, 10, 10});
        return nullptr;  // the control never appears
      }
      return CefProcessMessage::Create(name + "Completed");
    };
    // The request log and the script count keep growing over all cases, so both are noted here and
    // only the difference is checked below.
    const auto requests_before = client_->requests().size();
    const int finished_before = manager_->finished_scripts;

    ASSERT_TRUE(manager_->AddScript((kScripts + "/run.list").c_str()));
    ASSERT_TRUE(manager_->Play());
    if (c.stop_when) {
      ASSERT_TRUE(tsq_testing::WaitUntil(c.stop_when));
      stop();
    }
    ASSERT_TRUE(WaitForStop());
    Clock::duration took;
    {
      std::lock_guard<std::mutex> lock(stop_time_lock);
      // Measured from just before Stop() until the wait above noticed the end, so the polling
      // delay is included.
      took = Clock::now() - stop_time;
    }
    EXPECT_LT(took, kStopBound);
    EXPECT_EQ(manager_->GetStatusText(), "Script stopped");
    EXPECT_EQ(manager_->finished_scripts - finished_before, 1)
        << "the second script never started";
    EXPECT_EQ(manager_->total_scripts_loaded(), 0);
    EXPECT_FALSE(manager_->playback_session_initialized());
    const auto requests = client_->requests();
    const std::vector<std::string> run(requests.begin() + requests_before,
                                       requests.end());
    EXPECT_EQ(std::count(run.begin(), run.end(), kPre), 1);
    EXPECT_EQ(std::count(run.begin(), run.end(), kPost), 1)
        << "the web app hears that the script ended";
    // Nothing may follow the closing handshake, so a stopped script must not send a late command
    // or look-up.
    EXPECT_EQ(run.back(), kPost);

    // The next play plays what it is given and nothing left over.
    client_->answer = [](const std::string& name, CefRefPtr<CefListValue>) {
      // Captures nothing, unlike the callback it replaces, which refers to locals of this loop
      // pass and must not be called after they are gone.
      return CefProcessMessage::Create(name + "Completed");
    };
    ASSERT_TRUE(manager_->AddScript((kScripts + "/c.txt").c_str()));
    // A b.txt left over from the stopped list would make this 2.
    EXPECT_EQ(manager_->total_scripts_loaded(), 1);
    ASSERT_TRUE(manager_->Play());
    ASSERT_TRUE(WaitForStop());
    EXPECT_EQ(manager_->finished_scripts - finished_before, 2);
    EXPECT_EQ(manager_->GetStatusText(), "Script completed successfully");
  }
}

// A settings reload while a list plays: the playing script keeps the options
// it started with, the next one plays with the new ones.
TEST_F(AutomationManagerTest, AReloadDuringPlaybackIsForLaterScripts) {
  AddFile("a.txt", "Sleep(0)\n");
  AddFile("b.txt", "Sleep(0)\n");
  AddFile("run.list", "a.txt\nb.txt\n");
  std::atomic<int> pres{0};
  client_->answer = [this, &pres](const std::string& name,
                                  CefRefPtr<CefListValue>) {
    // Only the first script's handshake reloads the settings. The first script has its options by
    // then, while b.txt has yet to start.
    if (name == "preAutomationScriptExecute" && ++pres == 1) {
      preferences_->SetInteger("Settings", "automation_playback_speed", 1);
      EXPECT_TRUE(manager_->LoadSettings());
    }
    return CefProcessMessage::Create(name + "Completed");
  };
  ASSERT_TRUE(manager_->AddScript((kScripts + "/run.list").c_str()));
  const std::string output_folder =
      manager_->GetPlaybackOptions().output_folder;
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 2);
  // One pause for each one-command script: a.txt keeps speed 2 and pauses 100 ms, b.txt starts
  // after the reload with speed 1 and pauses 500 ms.
  EXPECT_EQ(manager_->pauses.Get(), (std::vector<unsigned>{100, 500}));
  EXPECT_EQ(manager_->GetPlaybackOptions().playback_speed, 1);
  EXPECT_FALSE(output_folder.empty());
}

// Two first calls at once both find the session the first of them made.
TEST_F(AutomationManagerTest, TwoFirstCallsAtOnceBothQueue) {
  AddFile("a.txt", "Sleep(0)\n");
  const std::string path = kScripts + "/a.txt";
  // The outcome depends on how the threads interleave, so the race is run 20 times, each time from
  // an empty queue and without a session.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    manager_->ClearScripts();
    manager_->EndPlaybackSession();
    std::atomic<bool> go{false};
    std::atomic<int> added{0};
    auto add = [&] {
      // Both threads spin until go is set, which brings their AddScript calls as close together as
      // possible; starting the threads alone would mostly run them one after the other.
      while (!go) {
      }
      if (manager_->AddScript(path.c_str()))
        ++added;
    };
    std::thread first(add);
    std::thread second(add);
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(added, 2);
    // If the later call set the session up again, or failed because it was half made, one of the
    // two scripts would be missing here.
    EXPECT_EQ(manager_->total_scripts_loaded(), 2);
    EXPECT_TRUE(manager_->playback_session_initialized());
  }
}

// A termination request while a script plays stops the run, and the
// application closes once the script has ended.
TEST_F(AutomationManagerTest, ATerminationRequestStopsTheRunThenCloses) {
  AddFile("long.txt", "Sleep(60000)\n");
  ASSERT_TRUE(manager_->AddScript((kScripts + "/long.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  // Waits until the 60 second sleep is the current command, so the request below has to interrupt
  // it.
  ASSERT_TRUE(tsq_testing::WaitUntil([this] {
    return manager_->GetStatusText() == "Playing script: long.txt - line 1";
  }));
  manager_->StopAndCloseApplication();
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->GetStatusText(), "Script stopped");
  EXPECT_TRUE(tsq_testing::WaitUntil([this] { return manager_->closes == 1; }));
  // With nothing playing the application closes at once.
  manager_->StopAndCloseApplication();
  // Read without waiting: with no script to wait for, the request closes within the call.
  EXPECT_EQ(manager_->closes, 2);
}

TEST_F(AutomationManagerTest, DestructionWaitsForThePlayingScript) {
  AddFile("a.txt", "Sleep(0)\nSleep(0)\n");
  std::atomic<bool> entered{false};
  client_->answer = [this, &entered](const std::string& name,
                                     CefRefPtr<CefListValue>) {
    if (name == "preAutomationScriptExecute") {
      entered = true;
      // The handshake lasts until the shutdown has asked the script to stop,
      // and the shutdown is waiting for it then.
      tsq_testing::WaitUntil([this] { return manager_->script_stops > 0; });
    }
    return CefProcessMessage::Create(name + "Completed");
  };
  ASSERT_TRUE(manager_->AddScript((kScripts + "/a.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return entered.load(); }));
  TestManager* manager = manager_.get();
  const int closes_before = manager->closes;
  // TearDown destroys the manager afterwards and its destructor calls Shutdown() again, so a
  // second call has to be harmless.
  manager->Shutdown();
  // The script reported its end before Shutdown returned: it was stopped
  // before its first command.
  EXPECT_EQ(manager->finished_scripts, 1);
  // Shutting the manager down is not a request to close the application, unlike
  // StopAndCloseApplication().
  EXPECT_EQ(manager->closes, closes_before);
  EXPECT_FALSE(manager->Play());
}

TEST_F(AutomationManagerTest, RecordingCopiesTheUsersClicksAsAScript) {
  ASSERT_TRUE(manager_->Record());
  EXPECT_TRUE(manager_->IsRecording());
  EXPECT_FALSE(manager_->Record()) << "already recording";
  EXPECT_GE(browser_->host()->focus_calls, 1);
  CefObservedInputEvent click;
  click.x = 10;
  click.y = 50;
  ASSERT_TRUE(browser_->host()->Observe(click));
  // The same event is sent again as the button's release, so press and release share the point 10,
  // 50 and are recorded as one MouseClick line.
  click.type = CefObservedInputEvent::kMouseUp;
  ASSERT_TRUE(browser_->host()->Observe(click));
  // Each click's control is looked up before it is recorded.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    const auto requests = client_->requests();
    // Two look-ups are expected, one for the press and one for the release. Stopping before both
    // were requested could leave the click incomplete.
    return std::count(requests.begin(), requests.end(),
                      "automationIdFromPoint") == 2;
  }));
  // Stopping waits for the monitor, whose last click may still be recorded.
  manager_->StopRecording();
  EXPECT_TRUE(manager_->IsStopped());
  // The script reaches the user through the clipboard, as one text with a line break after the
  // command.
  EXPECT_EQ(platform_->ClipboardTexts(),
            std::vector<std::string>{"MouseClick(left, 10, 50)\n"});

  // Without a way to watch the browser's input nothing is recorded.
  browser_->host()->observing = false;
  EXPECT_FALSE(manager_->Record());
  EXPECT_FALSE(manager_->IsRecording());
}

}  // namespace
}  // namespace tsq_shell::automation
