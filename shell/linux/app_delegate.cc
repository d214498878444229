#include "shell/linux/app_delegate.h"

#include <memory>
#include <utility>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_values.h"
#include "platform/screen/screen_info_provider.h"
#include "shell/audio_video/media_routes.h"
#include "shell/automation/automation_manager.h"
#include "shell/automation/dev_mode_resource_handler.h"
#include "shell/cef_objects/app_utilities.h"
#include "shell/cef_objects/service_routes.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/command_line_utils.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"
#include "shell/linux/file_dialog_manager.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "shell/linux/preview_manager.h"
#include "shell/linux/update_agent.h"
#include "shell/linux/velkor_cef_client_linux.h"

namespace tsq_shell {

namespace {

std::unique_ptr<cef_objects::ShellServices> MakeLinuxServices(
    ApplicationMode mode) {
  return std::make_unique<cef_objects::ShellServices>(
      std::make_unique<FileDialogManager>(),
      base::MakeRefCounted<file_io::FileIOManager>(),
      std::make_unique<PreviewManager>(PreviewManager::LinuxBrowsers()),
      std::make_unique<core::PlatformUtils>(),
      std::make_unique<preferences::PreferenceManager>(), mode);
}

CefRefPtr<cef_objects::VelkorCefClient> MakeLinuxClient(
    cef_objects::ShellServices* services,
    ApiRouteTable* routes,
    int dev_tools_port) {
  return new VelkorCefClientLinux(services, routes, dev_tools_port);
}

// The main screen in pixels, measured through the display server, or the
// virtual screen of a headless run.
CefRect MainScreenArea() {
  auto provider = tsq_platform::screen::CreateScreenInfoProvider();
  tsq_platform::screen::ScreenSize size;
  if (!provider || !provider->GetMainScreenSize(&size))
    return CefRect();
  return CefRect(0, 0, size.width_pixels, size.height_pixels);
}

}  // namespace

AppDelegate::AppDelegate(int dev_tools_port,
                         ApplicationMode mode,
                         Factory factory,
                         const std::string& automation_script)
    : mode_(mode),
      screen_area_(factory.screen_area ? std::move(factory.screen_area)
                                       : MainScreenArea) {
  services_ = factory.make_services ? factory.make_services(mode)
                                    : MakeLinuxServices(mode);
  if (services_) {
    client_ =
        factory.make_client
            ? factory.make_client(services_.get(), &routes_, dev_tools_port)
            : MakeLinuxClient(services_.get(), &routes_, dev_tools_port);
  }
  if (client_) {
    // Each handler family registers its own routes; the client only
    // dispatches through the table.
    cef_objects::ShellServices* services = services_.get();
    cef_objects::RegisterServiceRoutes(&routes_, services);
    audio_video::RegisterMediaRoutes(
        &routes_, [services] { return services->file_io_manager(); },
        services->platform_utilities());
    RegisterDevModeRoutes(&routes_, services, client_.get());
    client_->Initialize();
  }
  if (mode_ == kDevMode && client_) {
    if (factory.make_automation_manager) {
      automation_manager_ = factory.make_automation_manager(client_.get());
    } else {
      automation_manager_ =
          std::make_unique<automation::AutomationManager>(client_);
    }
  }
  if (automation_manager_) {
    automation_manager_->Initialize();
    if (!automation_script.empty())
      automation_manager_->set_commandline_script(automation_script.c_str());
  }
  if (services_)
    services_->set_automation_manager(automation_manager_.get());
}

AppDelegate::~AppDelegate() {
  if (services_)
    services_->set_automation_manager(nullptr);
  if (automation_manager_)
    automation_manager_->Shutdown();
}

void AppDelegate::CreateBrowser() {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!client_)
    return;
  CefRect area(0, 0, kAutomationWindowWidth, kAutomationWindowHeight);
  if (mode_ != kAutomationMode)
    area = screen_area_();
  window_delegate_ = std::make_unique<WindowDelegate>(client_);

  if (auto file_io = services_->file_io_manager())
    file_io->CleanupTempFolders();

  CefBrowserSettings browser_settings;
  app_utilities::GetBrowserSettings(services_->preference_manager(),
                                    &browser_settings);
  window_info_ = CefWindowInfo();
  window_info_.window_name = kWindowTitle;
  window_info_.SetAsChild(nullptr, CefRect(0, 0, area.width, area.height));
  window_info_.min_width = core::kMinWindowWidth;
  window_info_.min_height = core::kMinWindowHeight;
  // The engine draws the window; its events reach the window's delegate,
  // which the application delegate keeps until the process ends.
  WindowDelegate* window = window_delegate_.get();
  window_info_.should_close = [window] { return window->WindowShouldClose(); };
  window_info_.did_become_key = [window] { window->WindowDidBecomeKey(); };
  const std::string url =
      app_utilities::GetInitialUrl(services_->preference_manager(), mode_);
  TSQ_LOG(INFO) << "Creating the main browser with URL \"" << url << "\"";
  cef_objects::WebAppOrigin::Get().SetStartPage(url);
  CefBrowserHost::CreateBrowser(window_info_, client_, url, browser_settings,
                                nullptr, nullptr);
}

void AppDelegate::ApplicationDidFinishLaunching() {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (mode_ != kNormalMode || activity_timer_running_)
    return;
  activity_timer_running_ = true;
  ReportActivityAndReschedule();
}

void AppDelegate::ReportActivityAndReschedule() {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!activity_timer_running_)
    return;
  if (!update_agent::ReportShellActiveToLumaro())
    TSQ_LOG(WARNING) << "The activity ticket could not be written";
  // The delegate outlives the UI loop, and the engine drops queued tasks at
  // its shutdown, so the task never runs on a delegate that is gone.
  CefPostDelayedTask(
      TID_UI,
      base::BindOnce(
          [](AppDelegate* self) { self->ReportActivityAndReschedule(); }, this),
      kActivityTicketPeriodMs);
}

AppDelegate::TerminateReply AppDelegate::ApplicationShouldTerminate() {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (automation_manager_ && automation_manager_->IsPlaying()) {
    // A quit that waits on a script must not be silent, nor last for ever:
    // the script is stopped, and a second request is not kept waiting.
    if (quit_waits_for_script_) {
      TSQ_LOG(WARNING) << "A second termination request while a script "
                          "stops: quitting now.";
      return TerminateReply::kNow;
    }
    quit_waits_for_script_ = true;
    TSQ_LOG(WARNING) << "Termination requested while an automation script "
                        "plays: the script is stopped and the quit waits "
                        "for it.";
    automation_manager_->StopAndCloseApplication();
    return TerminateReply::kCancel;
  }
  if (client_ && client_->HandleApplicationClose())
    return TerminateReply::kCancel;
  if (automation_manager_)
    automation_manager_->SaveSettings();
  return TerminateReply::kNow;
}

void AppDelegate::ApplicationWillTerminate() {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (terminated_)
    return;
  terminated_ = true;
  activity_timer_running_ = false;
  if (services_)
    services_->set_automation_manager(nullptr);
  // A playing script is stopped and its thread joined before the manager
  // goes, and before the run's result is read: a script cut short by the
  // close has not completed.
  if (automation_manager_)
    automation_manager_->Shutdown();
  if (automation_manager_ &&
      automation_manager_->running_script_from_commandline() &&
      !automation_manager_->all_commandline_scripts_succeeded()) {
    exit_code_ = kAutomationFailedExitCode;
  }
  automation_manager_.reset();
  CefShutdown();
  // The last line, once the engine and its browser have ended: what follows
  // is the process's own exit.
  TSQ_LOG(INFO) << "Application shutdown. Exit code = " << exit_code_;
  core::ShutdownLogging();
}

void AppDelegate::HandleGetURLEvent(const std::string& url) {
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!client_) {
    TSQ_LOG(ERROR) << "CEF Client not initialized while attempting to process "
                      "a template URL.";
    return;
  }
  if (app_utilities::TemplateUrlIsValid(url.c_str()))
    client_->OpenTemplate(url.c_str());
  else
    TSQ_LOG(ERROR) << "Invalid template url: " << url;
}

}  // namespace tsq_shell
