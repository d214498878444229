/*
 * Answers a request by letting the user pick a screen colour. The query is checked while the
 * request opens, the worker then runs the picker and writes the JSON body, and the header step
 * hands out what was buffered. The status is set ahead of each stage to the failure that holds if
 * nothing later replaces it.
 */
#include "shell/cef_objects/eyedropper_resource_handler.h"

#include <string>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

// The value of `name`, or "" when the query lacks it.
std::string ParamValue(const core::QueryParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

EyedropperResourceHandler::EyedropperResourceHandler(CefWindowHandle window)
    : window_(window) {}

EyedropperResourceHandler::~EyedropperResourceHandler() = default;

bool EyedropperResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // Each early return below leaves this 400 as the answer, and the picker is not shown.
  set_status(400);
  core::QueryParams params;
  core::ParseURLQueryString(
      core::GetUrlQueryParameters(request->GetURL().ToString().c_str()).c_str(),
      &params);
  if (params.empty())
    return true;
  const std::string x = ParamValue(params, "x");
  const std::string y = ParamValue(params, "y");
  if (x.empty() || y.empty())
    return true;
  // Text that is no number reads as 0 and passes: the point is checked but
  // does not steer the picker.
  point_.x = core::StringToInt(x.c_str());
  point_.y = core::StringToInt(y.c_str());
  if (point_.x < 0 || point_.y < 0)
    return true;
  // The coordinates have passed, so what can still go wrong is no longer the request's fault;
  // DoWorkOnThread replaces this with 200 on a pick.
  set_status(500);
  StartWorker(handle_request, callback);
  return true;
}

void EyedropperResourceHandler::DoWorkOnThread() {
  eyedropper::RGBColor color;
  if (GetPixelWrapper(point_, color)) {
    set_status(200);
    body().PrintData("{\"red\":%d, \"green\":%d, \"blue\":%d}", color.red,
                     color.green, color.blue);
  } else {
    set_status(500);
  }
  // Reached after a pick and after a cancel alike. It has to come last: status and body must be
  // complete before the request goes on.
  ContinueRequest();
}

// The tests override this to answer in the user's place. The point is dropped here because
// GetPixel takes no position.
bool EyedropperResourceHandler::GetPixelWrapper(
    const geometry::Point& /*point*/,
    eyedropper::RGBColor& color) {
  return eyedropper::GetPixel(color);
}

void EyedropperResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBufferedResponse(response, response_length, "text/json");
}

void RegisterEyedropperRoutes(ApiRouteTable* routes,
                              cef_objects::ShellServices* /*services*/) {
  if (!routes)
    return;
  routes->Register("/api/eyedropper", [](const ApiRequest& request) {
    // The browser or its host may be gone; the handler then gets a null window.
    CefRefPtr<CefBrowserHost> host =
        request.browser ? request.browser->GetHost() : nullptr;
    return CefRefPtr<CefResourceHandler>(new EyedropperResourceHandler(
        host ? host->GetWindowHandle() : nullptr));
  });
}

}  // namespace tsq_shell
