// The shell's application object for the browser engine.
#ifndef TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_APP_H_
#define TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_APP_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser_process_handler.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_lock.h"
#include "platform/cef/cef_render_process_handler.h"
#include "platform/cef/cef_string.h"
#include "shell/core/application_mode.h"
#include "shell/core/platform_utils_base.h"

namespace tsq_shell::preferences {
class PreferenceManagerBase;
}  // namespace tsq_shell::preferences

namespace tsq_shell::cef_objects {

// The object handed to CefInitialize, which the engine asks for process-wide
// decisions. On the browser side it adds the shell's switches to the browser
// command line before the engine starts and tells every render side which
// mode the shell runs in. On the render side the same class carries the
// JavaScript bridge.
//
// Ownership: reference counted; the creator takes the first reference and
// the engine holds others from CefInitialize until CefShutdown. The
// preference manager is borrowed and must outlive the object.
//
// Threads: the configuration (constructor, InitializeForPlatform,
// SetProxySettings) is complete before the object is handed to the engine
// and only read afterwards, so the engine may call it from any thread
// without a lock. The message lock belongs to the render side.
class VelkorCefApp : public CefApp,
                     public CefRenderProcessHandler,
                     public CefBrowserProcessHandler {
 public:
  // The proxy choice of the preferences. A zeroed value (both flags false,
  // every string empty) means no proxy preference applies. Copyable.
  struct ProxySettings {
    bool no_proxy_server = false;
    bool proxy_auto_detect = false;
    std::string proxy_server;
    std::string proxy_bypass_list;
    std::string proxy_pac_url;
  };

  // |preference_manager| may be null (then no GPU switch is ever added).
  VelkorCefApp(preferences::PreferenceManagerBase* preference_manager,
               ApplicationMode mode);
  VelkorCefApp(const VelkorCefApp&) = delete;
  VelkorCefApp& operator=(const VelkorCefApp&) = delete;

  // Fills the version, folder and system fields from |platform| (borrowed
  // for the call; null does nothing). Before the object reaches the engine.
  void InitializeForPlatform(core::PlatformUtilsBase* platform);

  // Replaces the proxy choice with a copy of |proxy_settings|. Before the
  // object reaches the engine.
  void SetProxySettings(const ProxySettings& proxy_settings);

  // CefApp. Adds the shell's switches to the browser process's command line
  // (|process_type| empty); other processes get nothing.
  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

  // CefBrowserProcessHandler. Tells a render side the shell's mode through
  // "--tsq-app-mode"; other child types get nothing.
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override;

  // CefRenderProcessHandler: the JavaScript bridge, window.velkorShell, in
  // the main frame of every page (velkor_cef_app_render.cc). TID_RENDERER.
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context,
                           CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stack_trace) override;
  // Turns a message of the browser process into an event on
  // window.velkorShell of |browser|'s main frame; true when handled. Holds
  // the message lock for the call.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // Dispatch a "shellNotification" or a custom event on window.velkorShell
  // of |browser|'s main frame. Null texts count as empty; nothing happens
  // without a browser, or without a transaction id or name (notification)
  // or event name (custom event). Any thread; the script runs in the page.
  void SendFrameRequestNotification(CefRefPtr<CefBrowser> browser,
                                    const char* transaction_id,
                                    bool succeeded,
                                    const char* name,
                                    const char* data);
  void SendCustomEvent(CefRefPtr<CefBrowser> browser,
                       const char* event_name,
                       const char* data,
                       uint32_t message_id);

  ApplicationMode mode() const { return mode_; }

  // The texts are owned by the object and live as long as it.
  const char* shell_version() const { return shell_version_.c_str(); }
  const char* user_document_folder() const {
    return user_document_folder_.c_str();
  }
  const char* app_data_folder() const { return app_data_folder_.c_str(); }
  const char* os_name() const { return os_name_.c_str(); }
  int os_major_version() const { return os_major_version_; }
  int os_minor_version() const { return os_minor_version_; }
  core::ArchitectureType os_architecture() const { return os_architecture_; }
  core::ArchitectureType tsq_architecture() const { return tsq_architecture_; }

 protected:
  ~VelkorCefApp() override;

 private:
  // Taken by the render side's message handling.
  base::Lock message_lock_;
  ProxySettings proxy_settings_;
  const ApplicationMode mode_;
  preferences::PreferenceManagerBase* const preference_manager_;
  std::string shell_version_;
  std::string user_document_folder_;
  std::string app_data_folder_;
  std::string os_name_ = "unknown";
  int os_major_version_ = -1;
  int os_minor_version_ = -1;
  core::ArchitectureType os_architecture_ = core::kArchitectureUnknown;
  core::ArchitectureType tsq_architecture_ = core::kArchitectureUnknown;

  IMPLEMENT_REFCOUNTING(VelkorCefApp);
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_APP_H_
