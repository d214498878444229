// What UI automation may ask of the main browser and of the shell around it.
#ifndef TSQ_SHELL_CEF_OBJECTS_AUTOMATION_HOST_H_
#define TSQ_SHELL_CEF_OBJECTS_AUTOMATION_HOST_H_

#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_process_message.h"
#include "shell/core/file_io_manager_base.h"

namespace tsq_shell {

class DevModeUrlApi;

namespace core {
class PlatformUtilsBase;
}  // namespace core
namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

namespace cef_objects {

class SynchronousIPCMessage;
class WebAppStatusListener;

// The main browser as the automation subsystem sees it: the browser itself,
// the web app's status, the synchronous messages to it, its geometry, its
// closing, and the shell's services that scripts read and write through.
// Automation names no concrete client; the main browser's client implements
// this.
//
// Ownership: reference counted; the automation manager, scripts, the
// recorder and the input monitor hold references.
//
// Threads: any, unless a method says otherwise; the implementation guards
// its own state.
class AutomationHost : public virtual CefBaseRefCounted {
 public:
  // --- The main browser ---
  // Null before the browser exists and after it has closed.
  virtual CefRefPtr<CefBrowser> cef_main_browser() = 0;
  virtual bool web_app_has_loaded() = 0;
  // |listener| is not owned; it removes itself before it is destroyed.
  // Listeners are called on the UI thread (see WebAppStatusListener).
  virtual void AddWebAppStatusListener(WebAppStatusListener* listener) = 0;
  virtual void RemoveWebAppStatusListener(WebAppStatusListener* listener) = 0;
  // A new message named |name| (empty for null).
  virtual CefRefPtr<CefProcessMessage> CreateProcessMessage(
      const char* name) = 0;
  // Appends the message's id to its arguments, registers it as pending and
  // sends it to the web app. |message| is not owned; it leaves the pending
  // list when its wait ends or it is destroyed.
  virtual void SendSynchronousIPCMessage(SynchronousIPCMessage* message) = 0;
  virtual void ClearPendingSynchronousIPCMessage(
      SynchronousIPCMessage* message) = 0;
  // Runs |task| on the UI thread.
  virtual void PostTask(base::OnceCallback<void()> task) = 0;
  // The page's zoom as a factor, and the height of the developer toolbar
  // above the page (0 without one).
  virtual double GetBrowserZoomScale() const = 0;
  virtual int GetDevToolbarHeight() = 0;
  // Navigation and developer tools of the main browser, for the developer
  // route. The caller owns the result.
  virtual std::unique_ptr<DevModeUrlApi> CreateDevModeUrlApi() = 0;
  // Asks the web app to close: true when a request was sent.
  virtual bool HandleApplicationClose() = 0;
  // Closes the main browser without asking the web app.
  virtual void InitiateCefBrowserClose() = 0;

  // --- The shell's services ---
  // Borrowed from the shell's services, which outlive the host's use.
  virtual scoped_refptr<file_io::FileIOManagerBase> file_io_manager() = 0;
  virtual core::PlatformUtilsBase* platform_utilities() = 0;
  virtual preferences::PreferenceManagerBase* preference_manager() = 0;
  // One-shot answers of the next file dialog request.
  virtual void set_next_dialog_path(const std::string& path) = 0;
  virtual void set_cancel_next_dialog(bool cancel) = 0;

 protected:
  ~AutomationHost() override = default;
};

}  // namespace cef_objects
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_AUTOMATION_HOST_H_
