// The client of one URL read of the file service.
#ifndef TSQ_SHELL_CORE_URL_REQUEST_DELEGATE_H_
#define TSQ_SHELL_CORE_URL_REQUEST_DELEGATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cef/cef_urlrequest.h"
#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::file_io {

// URLRequestDelegate collects the body of one GET in memory and hands the
// outcome to the caller's completion function once, when the request ends.
// Success means the transfer ended normally: the HTTP status is not
// examined, so an error page arrives as success with its body. No
// credentials are ever supplied.
//
// Ownership: reference counted; the file manager's queued task and the
// engine's URL request hold it until the request has completed.
//
// Threads: the engine calls it on its IO thread; its members are touched
// only there.
class URLRequestDelegate : public CefURLRequestClient {
 public:
  // Bytes reserved for the body at the start.
  static constexpr size_t kInitialBodyReserve = 8192;

  // `completion` may be null (the end is then only logged); `context` is
  // handed back to it untouched.
  URLRequestDelegate(URLReadCompletion completion, void* context);
  URLRequestDelegate(const URLRequestDelegate&) = delete;
  URLRequestDelegate& operator=(const URLRequestDelegate&) = delete;

  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                        int64_t current,
                        int64_t total) override;
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                          int64_t current,
                          int64_t total) override;
  void OnDownloadData(CefRefPtr<CefURLRequest> request,
                      const void* data,
                      size_t data_length) override;
  bool GetAuthCredentials(bool is_proxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;

  // Calls the completion with failure, for a read that never reached the
  // engine. Does nothing once the completion has been called.
  void CompleteWithFailure();

 private:
  ~URLRequestDelegate() override;

  void Complete(bool success);

  std::string body_;
  URLReadCompletion completion_;
  void* context_;
  bool completed_ = false;

  IMPLEMENT_REFCOUNTING(URLRequestDelegate);
};

}  // namespace tsq_shell::file_io

#endif  // TSQ_SHELL_CORE_URL_REQUEST_DELEGATE_H_
