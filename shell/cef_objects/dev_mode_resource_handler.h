// The "/api/devmode" service: in developer mode the web app drives the main
// browser, opens the developer tools and the browser log, and plays and
// records UI-automation scripts.
#ifndef TSQ_SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "shell/resource_handler/http_response_buffer.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

class PreviewManagerBase;

namespace automation {
class AutomationManagerBase;
}  // namespace automation

namespace core {
class PlatformUtilsBase;
}  // namespace core

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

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
// preference and preview managers, which the client owns and which must
// outlive it. Threads: any; the engine accepts browser calls from any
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

// Answers "/api/devmode?method=..." (the method names in any letter case):
// browser navigation, the page's URL, the developer tools, the browser log
// and the automation manager's playing and recording. Bad requests get 400
// and missing collaborators 500, at once on the IO thread; the action runs
// on the request's worker. The router makes one only in developer mode.
//
// Ownership: reference counted, like every handler. Owns its DevModeUrlApi;
// holds a reference on the file I/O manager; borrows the platform utilities
// and the automation manager, which must outlive the request.
//
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread,
// DoWorkOnThread on the worker. No lock: the automation manager guards its
// own state.
class DevModeResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method {
    kNoMethod = 0,
    kGoBack = 1,
    kGoForward = 2,
    kRefresh = 3,
    kReloadAutomationSettings = 4,
    kGetAutomationStatus = 5,
    kGetCurrentUrl = 6,
    kGoToUrl = 7,
    kOpenDevTools = 8,
    kOpenLog = 9,
    kPlayAutomation = 10,
    kStopAutomation = 11,
    kRecordAutomation = 12,
    kStopRecordAutomation = 13,
  };

  // Any collaborator may be null; every good request then answers 500.
  DevModeResourceHandler(std::unique_ptr<DevModeUrlApi> url_api,
                         scoped_refptr<file_io::FileIOManagerBase> file_io,
                         core::PlatformUtilsBase* platform_utils,
                         automation::AutomationManagerBase* automation);
  DevModeResourceHandler(const DevModeResourceHandler&) = delete;
  DevModeResourceHandler& operator=(const DevModeResourceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override;

  // The method of `text`, in any letter case; kNoMethod when unknown.
  static Method ParseMethodString(const std::string& text);

 private:
  ~DevModeResourceHandler() override;

  // Reads and checks the query of `url` into the fields, logging the first
  // fault it finds.
  bool ValidateRequestParameters(const std::string& url);
  // The status of "play-automation" and "record-automation". Worker thread.
  int PlayAutomation();
  int RecordAutomation();
  // The body of "get-automation-status".
  void WriteAutomationStatus();

  const std::unique_ptr<DevModeUrlApi> url_api_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_;
  core::PlatformUtilsBase* const platform_utils_;
  automation::AutomationManagerBase* const automation_;

  // Set on the IO thread before the worker starts; read by the worker.
  Method method_ = kNoMethod;
  std::string url_;
  std::string script_;

  // Set by the worker before Continue; read on the IO thread after it.
  int status_ = 500;
  const char* mime_type_ = nullptr;
  HttpResponseBuffer buffer_;

  IMPLEMENT_REFCOUNTING(DevModeResourceHandler);
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_
