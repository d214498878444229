/*
 * Runs the part of a request that is the same for every handler. Open first records origin and
 * method in the fields, then either finishes a preflight itself or passes the request to
 * OpenResponseInternal; GetResponseHeaders later picks the answer from those same fields. A
 * failure flagged through AnswerInternalError replaces the concrete handler's answer with a 500.
 * Header building is shared, and its dates come from the virtual GetCurrentTime.
 */
#include "shell/resource_handler/resource_handler_base.h"

#include <stdio.h>
#include <strings.h>

#include "shell/core/http_utils.h"
#include "shell/core/logging.h"
#include "shell/core/thread_check.h"

namespace tsq_shell {

namespace {

// The first value of the header, by its exact name; empty when absent.
bool FindHeader(const CefRequest::HeaderMap& headers,
                const char* name,
                std::string* value) {
  auto it = headers.find(name);
  // A miss leaves the target untouched. The fields passed in start out empty, so an absent header
  // reads as an empty string.
  if (it == headers.end())
    return false;
  *value = it->second.ToString();
  return true;
}

}  // namespace

ResourceHandlerBase::ResourceHandlerBase() = default;
ResourceHandlerBase::~ResourceHandlerBase() = default;

bool ResourceHandlerBase::Open(CefRefPtr<CefRequest> request,
                               bool& handle_request,
                               CefRefPtr<CefCallback> callback) {
  if (!core::OnCallbackThread(TID_IO)) {
    // A true handle_request with a false return cancels the request at once; a true return would
    // move on to the headers instead.
    handle_request = true;
    return false;
  }
  if (!request || !callback) {
    TSQ_LOG(ERROR) << "Request ignored: Invalid parameters passed to Open";
    handle_request = true;
    return false;
  }
  // Must come before the preflight test, since it sets the flag. A preflight never reaches
  // OpenResponseInternal.
  PreProcessRequest(request);
  if (preflight_) {
    handle_request = true;
    return true;
  }
  bool result = OpenResponseInternal(request, handle_request, callback);
  // Tested after the call because the concrete handler may raise the flag while opening. It
  // overrides both results: a handler that chose to wait for its callback would otherwise leave
  // the request hanging.
  if (internal_error_) {
    // Nothing will continue this request; answer it now.
    handle_request = true;
    return true;
  }
  return result;
}

// Fields are only set here, never cleared, so a handler can serve just one request.
void ResourceHandlerBase::PreProcessRequest(CefRefPtr<CefRequest> request) {
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  FindHeader(headers, "Origin", &origin_);
  std::string method = request->GetMethod().ToString();
  if (strcasecmp(method.c_str(), "options") == 0) {
    preflight_ = true;
    FindHeader(headers, "Access-Control-Request-Headers", &requested_headers_);
  }
  // Unlike a preflight, a HEAD request still goes to the concrete handler; only the body is held
  // back when the answer is built.
  if (strcasecmp(method.c_str(), "head") == 0)
    head_request_ = true;
}

void ResourceHandlerBase::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64_t& response_length,
                                             CefString& redirect_url) {
  if (!core::OnCallbackThread(TID_IO))
    return;
  // The order matters: a preflight gets its own answer first, then a flagged failure gets the 500,
  // and only then is the concrete handler asked.
  if (preflight_) {
    HandleCORSPreflightResponse(response, response_length);
    return;
  }
  if (internal_error_) {
    response_length = 0;
    CefResponse::HeaderMap headers;
    // Length 0 is a known length, so the error answer carries "Content-Length: 0".
    GetSharedResponseHeaders(&headers, 0);
    response->SetHeaderMap(headers);
    response->SetStatus(500);
    return;
  }
  GetResponseHeadersInternal(response, response_length, redirect_url);
}

void ResourceHandlerBase::HandleCORSPreflightResponse(
    CefRefPtr<CefResponse> response,
    int64_t& response_length) {
  response_length = 0;
  char date[200] = {};
  core::GetHttpResponseTime(static_cast<long>(GetCurrentTime()), date,
                            sizeof(date));
  CefResponse::HeaderMap headers;
  // Sent even when the request named no origin, then with an empty value.
  headers.emplace("Access-Control-Allow-Origin", origin_);
  headers.emplace("Access-Control-Allow-Methods",
                  "POST,PUT,GET,DELETE,OPTIONS");
  headers.emplace("Access-Control-Max-Age", "3600");
  if (!requested_headers_.empty())
    headers.emplace("Access-Control-Allow-Headers", requested_headers_);
  headers.emplace("Date", date);
  response->SetHeaderMap(headers);
  response->SetStatus(200);
}

void ResourceHandlerBase::GetSharedResponseHeaders(
    CefResponse::HeaderMap* headers,
    int64_t content_length) {
  if (headers == nullptr)
    return;
  char date[200] = {};
  core::GetHttpResponseTime(static_cast<long>(GetCurrentTime()), date,
                            sizeof(date));
  headers->emplace("Access-Control-Allow-Origin", origin_);
  headers->emplace("Cache-Control", "max-age=0, no-cache, no-store");
  headers->emplace("Date", date);
  // The same moment as Date, so the answer counts as expired as soon as it is sent.
  headers->emplace("Expires", date);
  // A negative length means unknown: -1 leaves the header out, while 0 is written as "0".
  if (content_length >= 0) {
    char length[32];
    snprintf(length, sizeof(length), "%lu",
             static_cast<unsigned long>(content_length));
    headers->emplace("Content-Length", length);
  }
}

void ResourceHandlerBase::SetBodyResponse(CefRefPtr<CefResponse> response,
                                          int64_t& response_length,
                                          int status,
                                          const char* mime_type,
                                          int64_t body_length) {
  // For a HEAD request with a body of 5 bytes, the engine is told 0 while the Content-Length
  // header below still says 5.
  response_length = is_head_request() ? 0 : body_length;
  CefResponse::HeaderMap headers;
  GetSharedResponseHeaders(&headers, body_length);
  response->SetStatus(status);
  if (mime_type)
    response->SetMimeType(mime_type);
  response->SetHeaderMap(headers);
}

bool ResourceHandlerBase::Skip(int64_t bytes_to_skip,
                               int64_t& bytes_skipped,
                               CefRefPtr<CefResourceSkipCallback> callback) {
  (void)callback;
  if (!core::OnCallbackThread(TID_IO)) {
    // A negative count with a false return reports the skip as failed. Both paths give this
    // result; only a call on the IO thread is logged.
    bytes_skipped = -2;
    return false;
  }
  TSQ_LOG(ERROR)
      << "Skip called in resource handler base class. Requested to skip "
      << bytes_to_skip << " bytes. Request canceled.";
  bytes_skipped = -2;
  return false;
}

void ResourceHandlerBase::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& redirect_url) {
  (void)response;
  (void)response_length;
  (void)redirect_url;
}

bool ResourceHandlerBase::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  (void)request;
  (void)callback;
  // With the false return this cancels, so a handler that does not override the method ends its
  // requests here.
  handle_request = true;
  return false;
}

// Virtual so that a subclass can supply the clock; a fixed time makes the date headers
// predictable.
time_t ResourceHandlerBase::GetCurrentTime() {
  return time(nullptr);
}

}  // namespace tsq_shell
