// What the developer mode does to the main browser: navigation, the page's
// URL and the developer tools. Used by the "/api/devmode" service and the
// developer context menu.
#ifndef TSQ_SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_
#define TSQ_SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_

#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"

namespace tsq_shell {

class PreviewManagerBase;

namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

// What the developer-mode requests do to the main browser.
//
// Ownership: the request's handler owns it. Threads: the handler's worker.
class DevModeUrlApi {
 public:
  DevModeUrlApi() = default;
  DevModeUrlApi(const DevModeUrlApi&) = delete;
  DevModeUrlApi& operator=(const DevModeUrlApi&) = delete;
  virtual ~DevModeUrlApi() = default;

  // The URL of the main frame; "" without a browser.
  virtual std::string GetUrl() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  // Reloads the page, bypassing the cache.
  virtual void ReloadPage() = 0;
  // Loads `url` in the main frame unless it is empty or already shown.
  virtual void GoToUrl(const std::string& url) = 0;
  // Opens the developer tools: the engine's own when the preference
  // "use-built-in-devtools" is set, else the developer-tools URL in the
  // maker's browser.
  virtual void OpenDevToolsUrl() = 0;
};

// DevModeUrlApi over the main browser. Every operation does nothing (or
// answers "") when there is no browser. Returns at once; navigation and the
// tools go on after it.
//
// Ownership: holds references on the client and the browser; borrows the
// preference and preview managers, which the shell's services own and which
// must outlive it. Threads: any; the engine accepts browser calls from any
// thread.
class DevModeUrlApiImpl : public DevModeUrlApi {
 public:
  // Any argument may be null or empty.
  DevModeUrlApiImpl(CefRefPtr<CefClient> client,
                    CefRefPtr<CefBrowser> browser,
                    preferences::PreferenceManagerBase* preference_manager,
                    PreviewManagerBase* preview_manager,
                    const std::string& devtools_url);
  ~DevModeUrlApiImpl() override;

  std::string GetUrl() override;
  void GoBack() override;
  void GoForward() override;
  void ReloadPage() override;
  void GoToUrl(const std::string& url) override;
  void OpenDevToolsUrl() override;

 private:
  const CefRefPtr<CefClient> client_;
  const CefRefPtr<CefBrowser> browser_;
  preferences::PreferenceManagerBase* const preference_manager_;
  PreviewManagerBase* const preview_manager_;
  const std::string devtools_url_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_
