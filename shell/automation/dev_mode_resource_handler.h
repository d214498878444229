// The "/api/devmode" service: in developer mode the web app drives the main
// browser, opens the developer tools and the browser log, and plays and
// records UI-automation scripts.
#ifndef TSQ_SHELL_AUTOMATION_DEV_MODE_RESOURCE_HANDLER_H_
#define TSQ_SHELL_AUTOMATION_DEV_MODE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/cef_objects/dev_mode_url_api.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace automation {
class AutomationManagerBase;
}  // namespace automation

namespace core {
class PlatformUtilsBase;
}  // namespace core

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

namespace cef_objects {
class AutomationHost;
class ShellServices;
}  // namespace cef_objects

// Answers "/api/devmode?method=..." (the method names in any letter case):
// browser navigation, the page's URL, the developer tools, the browser log
// and the automation manager's playing and recording. Bad requests get 400
// and missing collaborators 500, at once on the IO thread; the action runs
// on the request's worker. The route exists only in developer mode.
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
  const char* mime_type_ = nullptr;

  IMPLEMENT_REFCOUNTING(DevModeResourceHandler);
};

// Adds the "/api/devmode" route to `routes` when the services run in
// developer mode (in any other mode the path names no service). Each
// request's handler gets the main browser's operations from `host` and the
// services' managers and automation manager as they are when the request
// comes. `services` and `host` are borrowed and must outlive `routes`' use.
// Call at start-up, before the browser is made; nothing for null arguments.
void RegisterDevModeRoutes(ApiRouteTable* routes,
                           cef_objects::ShellServices* services,
                           cef_objects::AutomationHost* host);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_DEV_MODE_RESOURCE_HANDLER_H_
