#include "shell/linux/app_delegate.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/automation/automation_manager.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/velkor_cef_app.h"
#include "shell/core/test/fake_file_dialog_manager.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/fake_preview_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/core/utils.h"
#include "shell/linux/client_application.h"
#include "shell/linux/update_agent.h"
#include "testing/scoped_environment.h"

namespace tsq_shell {
namespace {

using ::testing::HasSubstr;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppUrl[] = "https://app.example/index.html";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The delegate with a real client over fakes, its browser in the
// in-process engine whose render side is the shell's bridge; HOME points
// into a folder of the test's own.
class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegateTest() {
    char pattern[] = "/tmp/tsq_app_delegate_XXXXXX";
    home_ = mkdtemp(pattern);
    const char* old = getenv("HOME");
    had_home_ = old != nullptr;
    old_home_ = old ? old : "";
    setenv("HOME", home_.c_str(), 1);
  }
  ~AppDelegateTest() override {
    End();
    if (had_home_)
      setenv("HOME", old_home_.c_str(), 1);
    else
      unsetenv("HOME");
    std::string command = "rm -rf '" + home_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  using MakeManager =
      std::function<std::unique_ptr<automation::AutomationManager>(
          cef_objects::VelkorCefClient*)>;

  void Start(ApplicationMode mode, MakeManager make_manager = nullptr) {
    app_ = new cef_objects::VelkorCefApp(nullptr, mode);
    InProcessEngine::Options options;
    options.app = app_;
    engine_ = std::make_unique<InProcessEngine>(std::move(options));
    ASSERT_TRUE(engine_->started());
    engine_->SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    AppDelegate::Factory factory;
    factory.make_services = [this](ApplicationMode m) {
      auto preferences =
          std::make_unique<preferences::test::FakePreferenceManager>();
      preferences->SetString("Settings", "url", kAppUrl);
      file_service_ =
          base::MakeRefCounted<cef_objects::test::ClientFileService>();
      return std::make_unique<cef_objects::ShellServices>(
          std::make_unique<test::FakeFileDialogManager>(), file_service_,
          std::make_unique<test::FakePreviewManager>(),
          std::make_unique<core::test::FakePlatformUtils>(),
          std::move(preferences), m);
    };
    factory.make_client = [](cef_objects::ShellServices* services,
                             ApiRouteTable* routes, int port) {
      return CefRefPtr<cef_objects::VelkorCefClient>(
          new cef_objects::VelkorCefClient(services, routes, port));
    };
    factory.screen_area = [] { return CefRect(0, 0, 1600, 900); };
    factory.make_automation_manager = std::move(make_manager);
    delegate_ = std::make_unique<AppDelegate>(0, mode, std::move(factory));
  }

  // The engine ends first, as the shell's start-up ends it before the
  // delegate: the client's last callbacks still reach the delegate's
  // services.
  void End() {
    engine_.reset();
    delegate_.reset();
  }

  TestPage OpenMainBrowser() {
    delegate_->CreateBrowser();
    EXPECT_TRUE(engine_->RunUntilIdle());
    auto browsers = engine_->browsers();
    EXPECT_EQ(browsers.size(), 1u);
    return browsers.empty() ? TestPage() : engine_->page(browsers[0]);
  }

  core::test::LogCapture log_;
  // The ticket follows HOME only while no data folder of the user's is set.
  tsq_testing::ScopedEnvironment data_home_{"XDG_DATA_HOME", nullptr};
  std::string home_;
  std::string old_home_;
  bool had_home_ = false;
  CefRefPtr<cef_objects::VelkorCefApp> app_;
  scoped_refptr<cef_objects::test::ClientFileService> file_service_;
  std::unique_ptr<InProcessEngine> engine_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, WindowAndStartPageByMode) {
  struct Case {
    ApplicationMode mode;
    int width;
    int height;
    std::string url;
  } cases[] = {
      {kAutomationMode, 1282, 1026, "about:blank"},
      {kDevMode, 1600, 900, kAppUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Start(c.mode);
    TestPage page = OpenMainBrowser();
    ASSERT_TRUE(page.valid());
    EXPECT_EQ(delegate_->window_info().bounds.width, c.width);
    EXPECT_EQ(delegate_->window_info().bounds.height, c.height);
    EXPECT_EQ(delegate_->window_info().window_name.ToString(),
              "Vantor Tessary");
    EXPECT_EQ(page.browser()->GetMainFrame()->GetURL().ToString(), c.url);
    EXPECT_TRUE(delegate_->client()->IsMainBrowser(page.browser()));
    End();
  }
}

TEST_F(AppDelegateTest, TerminationGoesThroughTheCloseHandshake) {
  Start(kDevMode);
  TestPage page = OpenMainBrowser();
  ASSERT_TRUE(page.valid());
  // The first request asks the web app and keeps the shell running.
  EXPECT_EQ(delegate_->ApplicationShouldTerminate(),
            AppDelegate::TerminateReply::kCancel);
  ASSERT_TRUE(engine_->RunUntilIdle());
  EXPECT_EQ(page.events("requestClose").size(), 1u);
  // The web app agrees and closes the shell.
  EXPECT_FALSE(page.Call("velkorShell.acknowledgeCloseRequest").threw);
  EXPECT_FALSE(page.Call("velkorShell.closeShell").threw);
  ASSERT_TRUE(engine_->RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
  // Closing is under way or done: the next request is granted.
  EXPECT_EQ(delegate_->ApplicationShouldTerminate(),
            AppDelegate::TerminateReply::kNow);
  EXPECT_TRUE(delegate_->window_delegate()->WindowShouldClose());
}

TEST_F(AppDelegateTest, TheWindowsCloseButtonAsksTheWebAppFirst) {
  // The web app's answer to the user's close, and whether the window is
  // still open half a second later (the close time-out) and at the end.
  struct Case {
    const char* name;
    bool acknowledges;
    bool closes_shell;
    bool open_after_time_out;
    bool open_at_end;
  } cases[] = {
      {"never answers", false, false, false, false},
      {"acknowledges, decides later", true, false, true, true},
      {"acknowledges and closes", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kDevMode);
    TestPage page = OpenMainBrowser();
    ASSERT_TRUE(page.valid());
    // The window the engine draws is the main browser's, and is never
    // smaller than the content the web app is made for.
    EXPECT_EQ(delegate_->window_info().min_width, core::kMinWindowWidth);
    EXPECT_EQ(delegate_->window_info().min_height, core::kMinWindowHeight);
    page.AskToCloseWindow();
    EXPECT_EQ(page.events("requestClose").size(), 1u);
    EXPECT_TRUE(page.browser()->IsValid()) << "the web app is being asked";
    if (c.acknowledges) {
      EXPECT_FALSE(page.Call("velkorShell.acknowledgeCloseRequest").threw);
    }
    engine_->AdvanceClock(500);
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_EQ(page.browser()->IsValid(), c.open_after_time_out);
    if (c.closes_shell) {
      EXPECT_FALSE(page.Call("velkorShell.closeShell").threw);
      ASSERT_TRUE(engine_->RunUntilIdle());
    }
    EXPECT_EQ(page.browser()->IsValid(), c.open_at_end);
    if (c.open_at_end) {
      // The window becoming active gives the browser the keyboard.
      page.ActivateWindow();
      bool focused = false;
      for (const auto& call : page.host_calls())
        focused = focused || (call.what == "SetFocus" && call.value == 1);
      EXPECT_TRUE(focused);
    }
    End();
  }
}

TEST_F(AppDelegateTest, TheUserClosingTheWindowEndsTheShell) {
  Start(kDevMode);
  TestPage page = OpenMainBrowser();
  ASSERT_TRUE(page.valid());
  page.CloseWindowByUser();
  EXPECT_FALSE(page.browser()->IsValid());
  EXPECT_TRUE(page.events("requestClose").empty())
      << "the page is gone; nobody is left to ask";
  EXPECT_FALSE(delegate_->client()->cef_main_browser());
  // The last window is gone: termination goes on at once, and the UI loop
  // the start-up waits in has been told to end.
  EXPECT_EQ(delegate_->ApplicationShouldTerminate(),
            AppDelegate::TerminateReply::kNow);
  bool guard_ran = false;
  CefPostDelayedTask(TID_UI,
                     base::BindOnce(
                         [](bool* ran) {
                           *ran = true;
                           CefQuitMessageLoop();
                         },
                         &guard_ran),
                     60 * 1000);
  CefRunMessageLoop();
  EXPECT_FALSE(guard_ran) << "the loop ran on after the window closed";
  EXPECT_EQ(delegate_->exit_code(), 0);
}

TEST_F(AppDelegateTest, TerminationSignalsBecomeRequestsOnTheUiThread) {
  Start(kDevMode);
  TestPage page = OpenMainBrowser();
  ASSERT_TRUE(page.valid());
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &before), 0);
  {
    ClientApplication application(delegate_.get());
    ASSERT_TRUE(application.Start());
    ClientApplication second(delegate_.get());
    EXPECT_FALSE(second.Start()) << "the handlers are process-wide";
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(engine_->RunUntil(
        [&] { return !page.events("requestClose").empty(); }));
    EXPECT_TRUE(page.browser()->IsValid()) << "the web app is asked first";
  }
  struct sigaction after = {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "handlers restored";
  EXPECT_THAT(log_.Text(), HasSubstr("Termination requested by signal 1"));
}

// A manager that plays for as long as the test says, and notes how it is
// asked to stop for a termination.
class PlayingManager : public automation::AutomationManager {
 public:
  using AutomationManager::AutomationManager;
  bool IsPlaying() override { return playing; }
  void StopAndCloseApplication() override { ++stops_for_termination; }

  bool playing = true;
  int stops_for_termination = 0;
};

TEST_F(AppDelegateTest, ATerminationRequestStopsAPlayingScriptFirst) {
  PlayingManager* manager = nullptr;
  Start(kDevMode, [&manager](cef_objects::VelkorCefClient* client) {
    auto made = std::make_unique<PlayingManager>(client);
    manager = made.get();
    return made;
  });
  ASSERT_TRUE(OpenMainBrowser().valid());
  ASSERT_NE(manager, nullptr);
  // The first request stops the run and says so; the shell closes at the
  // run's end.
  EXPECT_EQ(delegate_->ApplicationShouldTerminate(),
            AppDelegate::TerminateReply::kCancel);
  EXPECT_EQ(manager->stops_for_termination, 1);
  EXPECT_THAT(log_.Text(),
              HasSubstr("Termination requested while an automation script "
                        "plays: the script is stopped and the quit waits for "
                        "it."));
  // A second request does not wait.
  EXPECT_EQ(delegate_->ApplicationShouldTerminate(),
            AppDelegate::TerminateReply::kNow);
  EXPECT_EQ(manager->stops_for_termination, 1);
  EXPECT_THAT(log_.Text(), HasSubstr("quitting now"));
  manager->playing = false;
}

TEST_F(AppDelegateTest, TemplateUrlsAreCheckedBeforeTheyOpen) {
  Start(kDevMode);
  TestPage page = OpenMainBrowser();
  ASSERT_TRUE(page.valid());
  EXPECT_FALSE(page.Call("velkorShell.webAppHasLoaded").threw);
  ASSERT_TRUE(engine_->RunUntilIdle());
  page.ClearRecords();
  delegate_->HandleGetURLEvent("tsq-template://bad\"name");
  delegate_->HandleGetURLEvent("tsq-template://basic/poster");
  ASSERT_TRUE(engine_->RunUntilIdle());
  auto events = page.events("openTemplate");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail["data"], "tsq-template://basic/poster");
  EXPECT_THAT(log_.Text(),
              HasSubstr("Invalid template url: tsq-template://bad\"name"));
}

TEST_F(AppDelegateTest, TheActivityTicketIsWrittenInNormalModeOnly) {
  const std::string ticket = home_ +
                             "/.local/share/Vantor/VantorSoftwareUpdate/"
                             "Actives/com.vantor.Tessary";
  EXPECT_EQ(update_agent::ActivityTicketPath(), ticket);
  Start(kAutomationMode);
  delegate_->ApplicationDidFinishLaunching();
  EXPECT_NE(access(ticket.c_str(), F_OK), 0);
  End();

  Start(kNormalMode);
  delegate_->ApplicationDidFinishLaunching();
  EXPECT_EQ(ReadFile(ticket), "tsq");
  // Rewritten every hour of the engine's clock.
  ASSERT_EQ(unlink(ticket.c_str()), 0);
  engine_->AdvanceClock(AppDelegate::kActivityTicketPeriodMs);
  ASSERT_TRUE(engine_->RunUntilIdle());
  EXPECT_EQ(ReadFile(ticket), "tsq");
}

TEST_F(AppDelegateTest, ATicketThatCannotBeWrittenIsOnlyAFalseResult) {
  // A file where the folder should be.
  const std::string library = home_ + "/.local";
  std::ofstream(library) << "x";
  EXPECT_FALSE(update_agent::ReportShellActiveToLumaro());
  ASSERT_EQ(unlink(library.c_str()), 0);
  EXPECT_TRUE(update_agent::ReportShellActiveToLumaro());
}

}  // namespace
}  // namespace tsq_shell
