#include "shell/automation/automation_manager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/test/answering_client.h"
#include "shell/automation/test/script_test_support.h"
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

// A script that notes when it is asked to stop.
class StopNotingScript : public AutomationScript {
 public:
  StopNotingScript(scoped_refptr<cef_objects::AutomationHost> client,
                   AutomationManagerBase* manager,
                   std::atomic<int>* stops)
      : AutomationScript(std::move(client), manager), stops_(stops) {}
  void Stop() override {
    ++*stops_;
    AutomationScript::Stop();
  }

 private:
  std::atomic<int>* const stops_;
};

// The manager with its waits skipped and its screenshots and close requests
// recorded. Scripts play for real against the answering client.
class TestManager : public AutomationManager {
 public:
  using AutomationManager::AutomationManager;
  ~TestManager() override { Shutdown(); }

  AutomationScriptBase* CreateScript() override {
    return new StopNotingScript(client(), this, &script_stops);
  }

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

 private:
  std::mutex lock_;
  std::vector<std::string> screenshots_;
};

class AutomationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    client_->answer = [](const std::string& name, CefRefPtr<CefListValue>) {
      return CefProcessMessage::Create(name + "Completed");
    };
    manager_ = std::make_unique<TestManager>(client_);
    manager_->Initialize();
    manager_->playback_options.playback_speed = 2;
  }
  void TearDown() override {
    manager_.reset();
    client_->set_cef_main_browser(nullptr);
  }

  void AddFile(const std::string& name, const std::string& text) {
    files_->files[kScripts + "/" + name] = text;
  }
  // Waits until the manager is stopped again after a Play().
  bool WaitForStop() {
    return tsq_testing::WaitUntil([this] { return manager_->IsStopped(); });
  }

  const std::string kScripts = "/home/u/Documents/tsq_automation/scripts";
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
  TestManager reloaded(client_);
  reloaded.Initialize();
  EXPECT_EQ(reloaded.playback_options.script_folder, "/elsewhere");
  EXPECT_FALSE(reloaded.playback_options.continue_on_failure);
  EXPECT_EQ(reloaded.playback_options.playback_speed, 2);
}

TEST_F(AutomationManagerTest, ScriptListsAreCleanedBeforeUse) {
  AddFile("a.txt", "Sleep(0)\n");
  AddFile("b.txt", "Sleep(0)\n");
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
      {"comments.list", "// a.txt\n/* b.txt */\n   \n",
       0, "No script files were specified"},
      {"open.list", "a.txt\n/* b.txt\n",
       0, "Script list has unterminated multi-line comment"},
      {"missing.list", "a.txt\nc.txt\n",
       0, "Script file does not exist: " /* + path */},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list_name);
    AddFile(c.list_name, c.text);
    manager_->ClearScripts();
    const bool added =
        manager_->AddScript((kScripts + "/" + c.list_name).c_str());
    EXPECT_EQ(added, c.status == nullptr);
    EXPECT_EQ(manager_->total_scripts_loaded(), c.scripts);
    if (c.status) {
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
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
  EXPECT_FALSE(manager_->playback_session_initialized());
  EXPECT_EQ(manager_->GetStatusText(),
            "Script file does not exist: " + kScripts + "/none.txt");
  // A script that fails to parse does the same, with the parse's status.
  AddFile("broken.txt", "Sleep(0)\nNoSuch()\n");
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
  const std::string folder = manager_->playback_options.output_folder;
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 4);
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
  manager_->set_commandline_script("run.list");
  EXPECT_TRUE(manager_->running_script_from_commandline());
  manager_->OnWebAppStatusChange(false);
  EXPECT_EQ(manager_->total_scripts_loaded(), 0) << "not before the load";
  manager_->OnWebAppStatusChange(true);
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 2);
  // The passing second script does not hide the first one's failure.
  EXPECT_FALSE(manager_->all_commandline_scripts_succeeded());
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
  EXPECT_EQ(manager_->get_commandline_script(), kScripts + "/missing.txt");
  manager_->OnWebAppStatusChange(true);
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
  EXPECT_FALSE(manager_->IsPlaying());
  EXPECT_FALSE(manager_->IsStopped());
  release = true;
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(manager_->finished_scripts, 1);
  EXPECT_EQ(manager_->GetStatusText(), "Script stopped");
  EXPECT_EQ(manager_->total_scripts_loaded(), 0);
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
  manager->Shutdown();
  // The script reported its end before Shutdown returned: it was stopped
  // before its first command.
  EXPECT_EQ(manager->finished_scripts, 1);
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
  click.type = CefObservedInputEvent::kMouseUp;
  ASSERT_TRUE(browser_->host()->Observe(click));
  // Each click's control is looked up before it is recorded.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    const auto requests = client_->requests();
    return std::count(requests.begin(), requests.end(),
                      "automationIdFromPoint") == 2;
  }));
  // Stopping waits for the monitor, whose last click may still be recorded.
  manager_->StopRecording();
  EXPECT_TRUE(manager_->IsStopped());
  EXPECT_EQ(platform_->ClipboardTexts(),
            std::vector<std::string>{"MouseClick(left, 10, 50)\n"});

  // Without a way to watch the browser's input nothing is recorded.
  browser_->host()->observing = false;
  EXPECT_FALSE(manager_->Record());
  EXPECT_FALSE(manager_->IsRecording());
}

}  // namespace
}  // namespace tsq_shell::automation
