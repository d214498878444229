/*
 * Buffers the bytes of one URL read and turns the end of the request into a single completion
 * call. OnDownloadData appends pieces to body_ until OnRequestComplete, or CompleteWithFailure for
 * a read that never started, enters Complete. That function alone calls the completion, and
 * completed_ makes later entries return early.
 */
#include "shell/core/url_request_delegate.h"

#include "shell/core/logging.h"

namespace tsq_shell::file_io {

URLRequestDelegate::URLRequestDelegate(URLReadCompletion completion,
                                       void* context)
    : completion_(completion), context_(context) {
  body_.reserve(kInitialBodyReserve);
}

URLRequestDelegate::~URLRequestDelegate() = default;

void URLRequestDelegate::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  // A null request counts as UR_UNKNOWN, so it takes the failure path and is logged as ERR_FAILED.
  cef_urlrequest_status_t status =
      request ? request->GetRequestStatus() : UR_UNKNOWN;
  // The completion runs before the error line is written, so code woken by the completion may not
  // find that line in the log yet.
  Complete(status == UR_SUCCESS);
  if (status != UR_SUCCESS) {
    TSQ_LOG(ERROR) << "CefRequest failed with error "
                   << static_cast<int>(request ? request->GetRequestError()
                                               : ERR_FAILED);
  }
}

void URLRequestDelegate::OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                          int64_t current,
                                          int64_t total) {
  (void)request;
  (void)current;
  (void)total;
}

void URLRequestDelegate::OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                            int64_t current,
                                            int64_t total) {
  (void)request;
  (void)current;
  (void)total;
}

void URLRequestDelegate::OnDownloadData(CefRefPtr<CefURLRequest> request,
                                        const void* data,
                                        size_t data_length) {
  (void)request;
  if (data != nullptr && data_length > 0)
    body_.append(static_cast<const char*>(data), data_length);
}

bool URLRequestDelegate::GetAuthCredentials(
    bool is_proxy,
    const CefString& host,
    int port,
    const CefString& realm,
    const CefString& scheme,
    CefRefPtr<CefAuthCallback> callback) {
  (void)is_proxy;
  (void)host;
  (void)port;
  (void)realm;
  (void)scheme;
  (void)callback;
  return false;
}

void URLRequestDelegate::CompleteWithFailure() {
  Complete(false);
}

void URLRequestDelegate::Complete(bool success) {
  if (completed_)
    return;
  // Set before the completion is called, so a nested or repeated end returns above instead of
  // calling it twice.
  completed_ = true;
  if (completion_ == nullptr) {
    TSQ_LOG(ERROR) << "No callback function provided to URLRequestDelegate";
    return;
  }
  // The size is reported in 32 bits; a larger body cannot be handed over
  // whole, so it is not reported as a success cut short.
  if (body_.size() > UINT32_MAX) {
    TSQ_LOG(ERROR) << "URL read of " << body_.size()
                   << " bytes is too large to hand over";
    completion_(false, nullptr, 0, context_);
    return;
  }
  // The pointer refers to body_ and lasts no longer than this delegate, so a receiver that needs
  // the bytes later must copy them. A failed read still passes on the bytes that came before the
  // failure.
  completion_(success, body_.empty() ? nullptr : body_.data(),
              static_cast<uint32_t>(body_.size()), context_);
}

}  // namespace tsq_shell::file_io
