#include "shell/cef_objects/oauth_resource_handler.h"

#include <string>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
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
  handle_request = true;
  if (!manager_) {
    TSQ_LOG(ERROR) << "The OAuth manager failed to instantiate.";
    status_ = 500;
    return true;
  }
  std::string url = request->GetURL().ToString();
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (params.empty()) {
    TSQ_LOG(ERROR) << "Invalid parameters passed in OAuthHandler";
    status_ = 400;
    return true;
  }
  auto method = params.find(kMethodParam);
  const char* name = method == params.end() ? "" : method->second.c_str();
  if (core::CompareStringsNoCase(name, kStartServerMethod) == 0) {
    kind_ = kStart;
  } else if (core::CompareStringsNoCase(name, kStopServerMethod) == 0) {
    kind_ = kStop;
  } else {
    TSQ_LOG(ERROR) << "Invalid method passed in OAuthHandler";
    status_ = 400;
    return true;
  }
  StartWorker(handle_request, callback);
  return true;
}

void OAuthResourceHandler::DoWorkOnThread() {
  if (kind_ == kStop) {
    status_ = manager_->StopServer() ? 200 : 500;
  } else {
    int port = 0;
    switch (manager_->StartServer(&port)) {
      case OAuthManager::kAlreadyRunning:
        status_ = 204;
        break;
      case OAuthManager::kStarted:
        status_ = 200;
        buffer_.PrintData("{\"port\":%i}", port);
        break;
      default:
        status_ = 500;
        break;
    }
  }
  ContinueRequest();
}

void OAuthResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBodyResponse(response, response_length, status_, "text/json",
                  buffer_.data_buffer_length());
}

bool OAuthResourceHandler::Read(
    void* data_out,
    int bytes_to_read,
    int& bytes_read,
    CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return buffer_.ReadResponse(data_out, bytes_to_read, &bytes_read);
}

void OAuthResourceHandler::Cancel() {}

}  // namespace tsq_shell
