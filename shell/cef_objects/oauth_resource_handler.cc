/*
 * Starts or stops the OAuth manager's server as the "method" in the URL asks. Opening a request
 * settles which of the two is wanted, or sets an error status at once; the worker then makes the
 * call and turns its result into a status and, for a fresh start, a small JSON body. The wanted
 * action must be stored before the worker starts, and status and body must be complete before the
 * request continues.
 */
#include "shell/cef_objects/oauth_resource_handler.h"

#include <string>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/http_server/oauth_manager.h"

namespace tsq_shell {

namespace {

constexpr char kMethodParam[] = "method";
constexpr char kStartServerMethod[] = "startServer";
constexpr char kStopServerMethod[] = "stopServer";

}  // namespace

OAuthResourceHandler::OAuthResourceHandler(scoped_refptr<OAuthManager> manager)
    : manager_(std::move(manager)) {}

OAuthResourceHandler::~OAuthResourceHandler() = default;

bool OAuthResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // Marks the answer as ready at once for the error returns below, which leave the callback
  // unused.
  handle_request = true;
  // Checked before the query is read, so without a manager even a malformed request gets 500 and
  // not 400.
  if (!manager_) {
    TSQ_LOG(ERROR) << "The OAuth manager failed to instantiate.";
    set_status(500);
    return true;
  }
  std::string url = request->GetURL().ToString();
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (params.empty()) {
    TSQ_LOG(ERROR) << "Invalid parameters passed in OAuthHandler";
    set_status(400);
    return true;
  }
  auto method = params.find(kMethodParam);
  // A missing method becomes an empty name, which matches neither method and so ends in the same
  // 400 as an unknown one. The pointer stays valid because the map is not changed afterwards.
  const char* name = method == params.end() ? "" : method->second.c_str();
  if (core::CompareStringsNoCase(name, kStartServerMethod) == 0) {
    kind_ = kStart;
  } else if (core::CompareStringsNoCase(name, kStopServerMethod) == 0) {
    kind_ = kStop;
  } else {
    TSQ_LOG(ERROR) << "Invalid method passed in OAuthHandler";
    set_status(400);
    return true;
  }
  StartWorker(handle_request, callback);
  return true;
}

void OAuthResourceHandler::DoWorkOnThread() {
  // The other branch can only mean a start, since a request with any other method never reaches
  // the worker.
  if (kind_ == kStop) {
    set_status(manager_->StopServer() ? 200 : 500);
  } else {
    int port = 0;
    switch (manager_->StartServer(&port)) {
      // Answers 204 with no body, so a caller that finds the server running does not learn its
      // port here.
      case OAuthManager::kAlreadyRunning:
        set_status(204);
        break;
      case OAuthManager::kStarted:
        set_status(200);
        // A server started on port 8080 gives {"port":8080}.
        body().PrintData("{\"port\":%i}", port);
        break;
      // Any other result counts as a failed start, including a value added to the enum later.
      default:
        set_status(500);
        break;
    }
  }
  // Comes after the status and body are set, because the headers are built from them once the
  // request continues.
  ContinueRequest();
}

void OAuthResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  // Error answers take this path too, with an empty buffer and the same content type.
  SetBufferedResponse(response, response_length, "text/json");
}

void RegisterOAuthRoutes(ApiRouteTable* routes,
                         cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The manager is fetched for each request with that request's browser, and may come back null,
  // which the handler answers with 500.
  routes->Register("/api/oauth", [services](const ApiRequest& request) {
    return CefRefPtr<CefResourceHandler>(new OAuthResourceHandler(
        services->GetOrCreateOAuthManager(request.browser)));
  });
}

}  // namespace tsq_shell
