// The "/api/browser" service: lists the outside browsers and opens URLs and
// local documents in them.
#ifndef TSQ_SHELL_CEF_OBJECTS_PREVIEW_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_PREVIEW_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/buffered_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

class PreviewManagerBase;

namespace http_server {
class ServerManager;
}

// Answers "/api/browser?method=list" with 204 and {"browsers":[...]}, the
// installed browsers, and "method=open" with the outcome of opening "url"
// in the browser "browser" or, with "usedefaultapp=true", in the default
// application: 204 opened, 404 browser unknown or not installed, 500
// failure, 400 bad arguments. A "file:///" URL is a local document: it is
// opened at the address of the preview server of its folder, never from the
// disk. Only "http" and "https" URLs go to a browser. Every answer is
// "text/plain".
//
// Ownership: reference counted, like every handler; borrows the preview
// manager and the server manager from the client (both outlive every
// request) and holds a reference on the file I/O manager.
// Threads: everything on the engine's IO thread. The open, and with it the
// start of a preview server or a browser, runs while the engine asks for the
// headers, so it may block that thread for as long as the launch takes.
class PreviewHandler : public BufferedResourceHandlerBase {
 public:
  // Every collaborator may be null; a request that needs a missing one
  // answers 500.
  PreviewHandler(PreviewManagerBase* preview_manager,
                 scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                 http_server::ServerManager* server_manager);
  PreviewHandler(const PreviewHandler&) = delete;
  PreviewHandler& operator=(const PreviewHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

 private:
  enum RequestKind { kNone = 0, kList = 1, kOpen = 2 };

  ~PreviewHandler() override;

  // The list answer's status, with the body in the buffer.
  int ListBrowsers();
  // Runs the open and returns its status.
  int OpenUrl();

  RequestKind kind_ = kNone;
  std::string url_;
  std::string browser_;
  bool use_default_app_ = false;
  PreviewManagerBase* const preview_manager_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  http_server::ServerManager* const server_manager_;

  IMPLEMENT_REFCOUNTING(PreviewHandler);
};

// Adds "/api/browser" to `routes`: each request gets a new handler over the
// services' preview manager and preview servers. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterPreviewRoutes(ApiRouteTable* routes,
                           cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_PREVIEW_RESOURCE_HANDLER_H_
