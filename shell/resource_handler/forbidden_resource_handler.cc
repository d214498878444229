/*
 * Refuses a request on the spot: the constructor gives status 403 to the buffered base, opening
 * finishes without the callback, and the header step supplies no body.
 */
#include "shell/resource_handler/forbidden_resource_handler.h"

namespace tsq_shell {

ForbiddenResourceHandler::ForbiddenResourceHandler()
    : BufferedResourceHandlerBase(403) {}

ForbiddenResourceHandler::~ForbiddenResourceHandler() = default;

bool ForbiddenResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> /*request*/,
    bool& handle_request,
    CefRefPtr<CefCallback> /*callback*/) {
  // Together with the true return, this sends the engine straight on to the headers.
  handle_request = true;
  return true;
}

void ForbiddenResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBufferedResponse(response, response_length, nullptr);
}

}  // namespace tsq_shell
