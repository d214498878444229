// The "/api/eyedropper" service: the user picks a colour anywhere on the
// screen.
#ifndef TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_browser.h"
#include "shell/cef_objects/eyedropper.h"
#include "shell/core/geometry.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

// Answers a request with "x" and "y" (required, not negative; they do not
// steer the picker) by showing the colour picker and, once the user has
// picked, 200 with {"red":R, "green":G, "blue":B} as "text/json"; a cancel
// answers 500 and bad coordinates 400. The request stays open while the
// user picks.
//
// Ownership: reference counted, like every handler. Keeps the main
// window's native handle without using it.
//
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread;
// DoWorkOnThread, and so the picker, on the worker, which blocks until the
// user has decided.
class EyedropperResourceHandler : public ThreadedResourceHandlerBase {
 public:
  explicit EyedropperResourceHandler(CefWindowHandle window);
  EyedropperResourceHandler(const EyedropperResourceHandler&) = delete;
  EyedropperResourceHandler& operator=(const EyedropperResourceHandler&) =
      delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

  // Lets the user pick a colour; `point` is not used. Worker thread; blocks
  // until the user has decided.
  virtual bool GetPixelWrapper(const geometry::Point& point,
                               eyedropper::RGBColor& color);

 protected:
  ~EyedropperResourceHandler() override;

 private:
  const CefWindowHandle window_;

  // Set on the IO thread before the worker starts.
  geometry::Point point_;

  // Set by the worker before Continue; read on the IO thread after it.

  IMPLEMENT_REFCOUNTING(EyedropperResourceHandler);
};

// Adds "/api/eyedropper" to `routes`: each request gets a new handler over
// the window of the request's browser (none when it has closed); it needs
// none of the services. Start-up calls it before the browser is made;
// nothing for null `routes`.
void RegisterEyedropperRoutes(ApiRouteTable* routes,
                              cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_
