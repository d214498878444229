// The application object and the engine's process-wide life: initialise,
// run the UI message loop, quit it, shut down.
#ifndef TSQ_PLATFORM_CEF_CEF_APP_H_
#define TSQ_PLATFORM_CEF_CEF_APP_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser_process_handler.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_render_process_handler.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_string.h"

// Registers custom URL schemes. The shell registers none.
class CefSchemeRegistrar;
// Supplies localized strings and resources. The shell supplies none.
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

// The process's arguments.
struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc, char** argv) : argc(argc), argv(argv) {}
  int argc = 0;
  char** argv = nullptr;
};

// Process-wide decisions of the application. The engine keeps a reference
// from CefInitialize until CefShutdown.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // TID_UI, inside CefInitialize, before the engine reads its command line:
  // add or change switches. |process_type| is empty for the browser side.
  virtual void OnBeforeCommandLineProcessing(
      const CefString& /*process_type*/,
      CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() {
    return nullptr;
  }
};

// Starts the engine on the calling thread, which becomes TID_UI. |app| may
// be null; |windows_sandbox_info| is unused. Returns false when the engine
// is already running or cannot start.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> app,
                   void* windows_sandbox_info);

// TID_UI. Runs tasks until CefQuitMessageLoop.
void CefRunMessageLoop();

// Ends CefRunMessageLoop. Any thread.
void CefQuitMessageLoop();

// TID_UI, after the message loop has returned and every browser has closed.
// Browsers still open are closed by force first. Tasks still queued are
// dropped.
void CefShutdown();

#endif  // TSQ_PLATFORM_CEF_CEF_APP_H_
