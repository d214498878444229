/*
 * Serves one page request by starting a URL read in Open and holding the engine's callback until
 * the read completes. The outcome meets in ProcessData, which stores status and body; header
 * generation then reads both. opening_ and completed_while_opening_ tell a completion that runs
 * inside Open from a later one, since the first is answered through handle_request and the second
 * through Continue.
 */
#include "shell/cef_objects/vstatic_resource_handler.h"

#include <limits>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/core/http_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

constexpr char kAllowOriginHeader[] = "Access-Control-Allow-Origin";
constexpr unsigned int kMimeTypeBufferSize = 150;

}  // namespace

VstaticResourceHandler::VstaticResourceHandler(
    scoped_refptr<file_io::FileIOManagerBase> manager,
    const char* url)
    : BufferedResourceHandlerBase(404),
      url_(url ? url : ""),
      manager_(std::move(manager)) {}

VstaticResourceHandler::~VstaticResourceHandler() = default;

bool VstaticResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // The referrer has to be read here, because GetResponseHeadersInternal no longer has the
  // request.
  if (origin().empty()) {
    std::string referrer =
        core::CefStringToTsqString(request->GetReferrerURL());
    if (!referrer.empty())
      referrer_origin_ = core::GetUrlOrigin(referrer.c_str());
  }
  callback_ = callback;
  handle_request = false;
  // Must be set before the read starts, as ReadDataFromURL may run the completion before it
  // returns.
  opening_ = true;
  if (!manager_) {
    ProcessData(false, nullptr, 0);
  } else {
    // The pending read's reference; the completion releases it.
    AddRef();
    if (!manager_->ReadDataFromURL(url_.c_str(), &ReadDataCallback, this)) {
      // No completion will come (an empty URL): a failed fetch.
      ProcessData(false, nullptr, 0);
      // ReadDataCallback will not run, so the reference taken above is given back here; otherwise
      // the handler would leak.
      Release();
    }
  }
  opening_ = false;
  if (completed_while_opening_) {
    // Answered before Open returns: the engine must not wait for Continue.
    callback_ = nullptr;
    handle_request = true;
  }
  return true;
}

// static
void VstaticResourceHandler::ReadDataCallback(bool success,
                                              const char* data,
                                              uint32_t size,
                                              void* context) {
  if (!context)
    return;
  VstaticResourceHandler* handler =
      static_cast<VstaticResourceHandler*>(context);
  handler->ProcessData(success, data, size);
  // Must come last: this may drop the final reference and delete the handler.
  handler->Release();
}

void VstaticResourceHandler::ProcessData(bool success,
                                         const char* data,
                                         uint32_t size) {
  if (success &&
      size > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    // The answer's body cannot hold it; better no answer than a cut one.
    success = false;
  }
  if (success) {
    set_status(200);
    if (data && size > 0)
      body().SetData(data, static_cast<int>(size));
  } else {
    TSQ_LOG(ERROR) << "VstaticResourceHandler request failed";
    set_status(404);
  }
  if (opening_) {
    completed_while_opening_ = true;
    return;
  }
  // Moving the callback out empties the member first, so a second outcome finds null and cannot
  // continue the request twice.
  CefRefPtr<CefCallback> callback = std::move(callback_);
  if (callback)
    callback->Continue();
}

void VstaticResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  response_length = BodyLengthToSend();
  CefResponse::HeaderMap headers;
  GetSharedResponseHeaders(&headers, body().data_buffer_length());
  if (origin().empty()) {
    // HeaderMap is a multimap, so inserting without the erase would leave two values for this
    // header.
    headers.erase(kAllowOriginHeader);
    headers.insert({kAllowOriginHeader, referrer_origin_});
  }
  response->SetHeaderMap(headers);
  response->SetStatus(status());
  char mime_type[kMimeTypeBufferSize];
  if (core::GetMimeType(core::GetExtensionFromPath(url_.c_str()), mime_type,
                        sizeof(mime_type))) {
    response->SetMimeType(mime_type);
  }
}

}  // namespace tsq_shell
