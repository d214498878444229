/*
 * Runs one shell process as a single sequence on the main thread: settle any restart, choose the
 * mode, start logging, offer template URLs to a running shell, then start the engine and its
 * message loop. The early exits come before the engine is initialised, so they have little to
 * undo. From there on, work for the delegate is queued as UI-thread tasks that hold a bare pointer
 * to it. The delegate is a local of RunShell, so the sources of such tasks are stopped before it
 * is told to terminate.
 */
#include "shell/linux/shell_main.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_library_loader.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/chromium/engine_selection.h"
#include "shell/cef_objects/app_utilities.h"
#include "shell/cef_objects/velkor_cef_app.h"
#include "shell/core/command_line_utils.h"
#include "shell/core/logging.h"
#include "shell/linux/app_delegate.h"
#include "shell/linux/client_application.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "shell/linux/startup.h"
#include "shell/linux/template_handoff.h"
#include "shell/linux/update_agent.h"

namespace tsq_shell {

namespace {

// The step is a plain function pointer, so only lambdas without captures fit. The delegate is
// bound unowned and must outlive the task.
void PostToUi(AppDelegate* delegate, void (*step)(AppDelegate*)) {
  CefPostTask(TID_UI, base::BindOnce(step, delegate));
}

// The value of the first argument that gives "--automation-script" one.
std::string AutomationScriptArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string value;
    // An empty value does not end the search, so a later argument that carries a value still
    // counts.
    if (argv[i] &&
        core::ParseCommandlineParameter(argv[i], "--automation-script",
                                        &value) &&
        !value.empty()) {
      return value;
    }
  }
  return std::string();
}

}  // namespace

int RunShell(int argc, char** argv) {
  startup::IgnoreFileSizeLimitSignal();

  // 1. The engine: Chromium, found on PATH.
  tsq_platform::cef_engine::UseChromiumEngine();
  // Declared ahead of the app, the settings and the delegate, so on each return path it is
  // destroyed after them.
  CefScopedLibraryLoader library_loader;
  if (!library_loader.LoadInMain())
    return 1;

  // 2-3. Start-up services and folders.
  core::PlatformUtils platform;
  preferences::PreferenceManager preferences;
  scoped_refptr<file_io::FileIOManager> file_io =
      base::MakeRefCounted<file_io::FileIOManager>();
  app_utilities::CreateRequiredDirectories(file_io, &platform);

  // 4-5. A restart waits for its predecessor.
  const startup::RestartRequest restart =
      startup::ScanRestartArguments(argc, argv);
  const startup::RestartWaitResult wait =
      startup::WaitForPredecessor(restart.pid);
  // Logging has not started yet, so this exit shows only in the status.
  if (wait == startup::RestartWaitResult::kPredecessorRunning)
    return 1;
  const bool restarted = wait == startup::RestartWaitResult::kRestarted;

  // 6-7. Mode.
  const std::string command_line = core::GetCommandLineString(argc, argv);
  const std::string process_name =
      core::GetCefProcessName(command_line.c_str());
  // The choice drives the log level, the engine settings, the delegate and the update agent, so it
  // has to be made before all of them.
  const startup::ModeChoice choice =
      startup::ChooseMode(command_line, &preferences, &platform);

  // 8. Logging.
  char log_folder[core::PlatformUtilsBase::kPathBufferSize] = {};
  platform.GetLogFolder(log_folder, sizeof(log_folder));
  core::InitLogging(process_name.c_str(),
                    choice.verbose_logging ? core::INFO : core::ERROR,
                    core::DefaultLogSizeLimit(), log_folder);

  // 9. After a restart.
  if (restarted) {
    TSQ_LOG(INFO) << "Shell restarted successfully";
    // The cache goes only once the predecessor is gone and before this process initialises its own
    // engine. Without a completed restart wait the request is ignored.
    if (restart.delete_cache)
      file_io->DeleteCacheFolder(&platform);
  }

  // Template URLs go to the shell that runs already, when there is one.
  const std::vector<std::string> templates =
      startup::TemplateUrlsFromArguments(argc, argv);
  const std::string handoff_path = template_handoff::SocketPath();
  // A failed send is no error: this process carries on as the shell and opens the same templates
  // itself further down.
  if (!templates.empty() &&
      template_handoff::SendToRunningShell(handoff_path, templates)) {
    TSQ_LOG(INFO) << "Template handed to the running shell";
    core::ShutdownLogging();
    return 0;
  }

  // 10-14. The application object and the engine's settings.
  CefRefPtr<cef_objects::VelkorCefApp> app =
      new cef_objects::VelkorCefApp(&preferences, choice.mode);
  app->InitializeForPlatform(&platform);
  CefSettings settings;
  app_utilities::GetCefSettings(&preferences, &settings, choice.mode);
  // Has to follow GetCefSettings so that the chosen port wins; zero or less keeps the port already
  // in the settings. The delegate later receives the final value.
  if (choice.automation_port > 0)
    settings.remote_debugging_port = choice.automation_port;
  cef_objects::VelkorCefApp::ProxySettings proxy;
  if (app_utilities::GetProxySettings(&preferences, &proxy))
    app->SetProxySettings(proxy);

  // 15. Without an engine there is no window to wait for.
  if (!CefInitialize(CefMainArgs(argc, argv), settings, app, nullptr)) {
    TSQ_LOG(ERROR) << "CefInitialize failed: "
                   << tsq_platform::cef_engine::ChromiumEngineStartError();
    core::ShutdownLogging();
    return 1;
  }

  // 16-19. The delegate, the main browser, the update agent.
  AppDelegate delegate(settings.remote_debugging_port, choice.mode,
                       AppDelegate::Factory(),
                       choice.mode == kDevMode
                           ? AutomationScriptArgument(argc, argv)
                           : std::string());
  // Tasks queued here run in posting order: the browser is requested first, then launching is
  // finished, and only then do the template URLs arrive.
  PostToUi(&delegate, [](AppDelegate* d) { d->CreateBrowser(); });
  PostToUi(&delegate,
           [](AppDelegate* d) { d->ApplicationDidFinishLaunching(); });
  for (const std::string& url : templates) {
    CefPostTask(TID_UI,
                base::BindOnce([](AppDelegate* d,
                                  std::string u) { d->HandleGetURLEvent(u); },
                               &delegate, url));
  }
  if (choice.register_with_update_agent)
    update_agent::TSQRegisterWithLumaro();
  if (choice.mode == kAutomationMode)
    TSQ_LOG(INFO) << "Running in automation mode";

  ClientApplication application(&delegate);
  // A failure costs only the signal handling, so the shell still runs.
  if (!application.Start())
    TSQ_LOG(WARNING) << "Termination signals are not handled";
  template_handoff::Listener handoff;
  const bool listening =
      handoff.Start(handoff_path, [&delegate](const std::string& url) {
        // Posting keeps the delegate on the UI thread whichever thread the listener calls from.
        // The URL is bound by value because the reference may not outlive this callback.
        CefPostTask(TID_UI, base::BindOnce(
                                [](AppDelegate* d, std::string u) {
                                  d->HandleGetURLEvent(u);
                                },
                                &delegate, url));
      });
  if (!listening)
    TSQ_LOG(WARNING) << "Templates of later starts cannot be handed over";

  // 20. Until the main browser has closed.
  CefRunMessageLoop();

  // A browser that went away unasked took the web app and its unsaved work
  // with it: that is a failure of the shell, not a close.
  const std::string lost = tsq_platform::cef_engine::ChromiumEngineLostReason();
  if (!lost.empty()) {
    TSQ_LOG(ERROR) << "The browser engine was lost: " << lost;
    // Replaces whatever exit code the delegate held, since the return below reads it back.
    delegate.set_exit_code(1);
  }

  // 21.
  handoff.Stop();
  application.Stop();
  delegate.ApplicationWillTerminate();
  return delegate.exit_code();
}

}  // namespace tsq_shell
