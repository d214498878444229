// The application's delegate: builds the client and the main browser,
// receives template URLs, keeps the update agent informed, and decides
// whether the application may terminate.
#ifndef TSQ_SHELL_LINUX_APP_DELEGATE_H_
#define TSQ_SHELL_LINUX_APP_DELEGATE_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_settings.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/application_mode.h"
#include "shell/core/thread_checker.h"
#include "shell/linux/window_delegate.h"
#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell {

namespace automation {
class AutomationManager;
}  // namespace automation

// Made once by the start-up after the engine has started; lives until the
// process ends, past the engine's shutdown. Owns the shell's services (the
// preference, platform, preview, dialog and file managers and the lazily
// made ones), the route table every handler family registers into, the
// window delegate and, in developer mode, the automation manager; holds one
// reference to the client, which borrows the services and the route table.
//
// Threads: UI thread only (the engine's UI loop, where the start-up posts
// CreateBrowser and the application object posts termination requests).
class AppDelegate {
 public:
  enum class TerminateReply {
    // Termination waits: a script plays, or the web app is being asked.
    kCancel,
    // Closing is under way; terminate now.
    kNow,
  };

  // What the delegate makes; tests replace it.
  struct Factory {
    // The services; the default builds them over the Linux managers.
    std::function<std::unique_ptr<cef_objects::ShellServices>(
        ApplicationMode mode)>
        make_services;
    // The client over the services and the route table (both borrowed); the
    // default builds the Linux client.
    std::function<CefRefPtr<cef_objects::VelkorCefClient>(
        cef_objects::ShellServices* services,
        ApiRouteTable* routes,
        int dev_tools_port)>
        make_client;
    // Developer mode only; the default makes the automation manager of the
    // client.
    std::function<std::unique_ptr<automation::AutomationManager>(
        cef_objects::VelkorCefClient* client)>
        make_automation_manager;
    // The visible area of the main screen, for the window of a run outside
    // automation mode.
    std::function<CefRect()> screen_area;
  };

  static constexpr int kAutomationWindowWidth = 1282;
  static constexpr int kAutomationWindowHeight = 1026;
  static constexpr int kActivityTicketPeriodMs = 3600 * 1000;
  static constexpr char kWindowTitle[] = "Vantor Tessary";
  static constexpr int kAutomationFailedExitCode = -100;

  // Builds the client (and calls its Initialize) with |dev_tools_port|, the
  // engine's remote debugging port. In developer mode a non-empty
  // |automation_script| (a script or list below the script folder) plays
  // once the web app has loaded, and the run's failure makes the exit code
  // kAutomationFailedExitCode.
  AppDelegate(int dev_tools_port,
              ApplicationMode mode,
              Factory factory = Factory(),
              const std::string& automation_script = std::string());
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;
  ~AppDelegate();

  // Makes the main window's delegate and asks the engine for the main
  // browser. Once, when the UI loop runs.
  void CreateBrowser();
  // In normal mode: writes the activity ticket now and every hour.
  void ApplicationDidFinishLaunching();
  // A termination request (a signal, the window's close, the end of the
  // main browser). While a script plays the first request stops it and
  // closes the shell at its end; a second one terminates at once.
  TerminateReply ApplicationShouldTerminate();
  // Once, after the UI loop has ended: the shutdown line, the engine's
  // shutdown, the end of logging.
  void ApplicationWillTerminate();
  // A template URL from the system (the command line, or a later instance).
  void HandleGetURLEvent(const std::string& url);

  int exit_code() const { return exit_code_; }
  void set_exit_code(int exit_code) { exit_code_ = exit_code; }
  cef_objects::VelkorCefClient* client() { return client_.get(); }
  cef_objects::ShellServices* services() { return services_.get(); }
  automation::AutomationManager* automation_manager() {
    return automation_manager_.get();
  }
  WindowDelegate* window_delegate() { return window_delegate_.get(); }
  // The window of the main browser as CreateBrowser asked for it.
  const CefWindowInfo& window_info() const { return window_info_; }

 private:
  void ReportActivityAndReschedule();

  core::ThreadChecker thread_checker_;
  const ApplicationMode mode_;
  // Declared before the client, which borrows them, so that they are
  // destroyed after its reference is let go.
  std::unique_ptr<cef_objects::ShellServices> services_;
  ApiRouteTable routes_;
  CefRefPtr<cef_objects::VelkorCefClient> client_;
  std::unique_ptr<automation::AutomationManager> automation_manager_;
  std::unique_ptr<WindowDelegate> window_delegate_;
  std::function<CefRect()> screen_area_;
  CefWindowInfo window_info_;
  bool activity_timer_running_ = false;
  // A termination request stopped a playing script and waits for its end.
  bool quit_waits_for_script_ = false;
  bool terminated_ = false;
  int exit_code_ = 0;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_APP_DELEGATE_H_
