// The "/api/oauth" service: starts and stops the sign-in redirect server.
#ifndef TSQ_SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

class OAuthManager;

// Answers "/api/oauth?method=startServer" with the redirect server's port
// (200 {"port":N}, or 204 when a server runs already) and
// "method=stopServer" with 200 or, without a server, 500. Bad requests get
// 400 and a missing manager 500, at once on the IO thread; starting and
// stopping run on the request's worker, since both wait for a thread.
//
// Ownership: reference counted, like every handler; holds a reference on
// the manager so that the client may drop its own while the work runs.
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread,
// DoWorkOnThread on the worker.
class OAuthResourceHandler : public ThreadedResourceHandlerBase {
 public:
  // |manager| may be null; every request then answers 500.
  explicit OAuthResourceHandler(scoped_refptr<OAuthManager> manager);
  OAuthResourceHandler(const OAuthResourceHandler&) = delete;
  OAuthResourceHandler& operator=(const OAuthResourceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

 private:
  enum RequestKind { kNone = 0, kStart = 1, kStop = 2 };

  ~OAuthResourceHandler() override;

  RequestKind kind_ = kNone;
  const scoped_refptr<OAuthManager> manager_;

  IMPLEMENT_REFCOUNTING(OAuthResourceHandler);
};

// Adds "/api/oauth" to `routes`: the services make the sign-in manager for
// the request's browser on the first request and keep it until the browser
// closes. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterOAuthRoutes(ApiRouteTable* routes,
                         cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_
