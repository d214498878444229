// The base of every resource handler of the shell's HTTP API.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_RESOURCE_HANDLER_BASE_H_
#define TSQ_SHELL_RESOURCE_HANDLER_RESOURCE_HANDLER_BASE_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_response.h"

namespace tsq_shell {

// ResourceHandlerBase answers one request of the web app on behalf of a
// concrete handler. It answers CORS preflight requests (OPTIONS) itself,
// remembers the request's origin and whether it is a HEAD request, and
// leaves opening and answering every other request to the concrete class
// through OpenResponseInternal and GetResponseHeadersInternal. Every answer
// carries the shared headers (GetSharedResponseHeaders).
//
// Ownership: reference counted; the router creates one handler per request
// and the engine holds it. Concrete classes supply the counting and Cancel.
//
// Threads: the engine calls Open, GetResponseHeaders, Skip, Read and Cancel
// on its IO thread. The fields set by Open are read afterwards, on the same
// thread.
class ResourceHandlerBase : public CefResourceHandler {
 public:
  ResourceHandlerBase(const ResourceHandlerBase&) = delete;
  ResourceHandlerBase& operator=(const ResourceHandlerBase&) = delete;

  // Reads the request's origin and method, answers a preflight at once and
  // hands anything else to OpenResponseInternal. A missing request or
  // callback cancels the request.
  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override;
  // The preflight answer, or the concrete handler's.
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirect_url) override;
  // Refuses: the shell's answers are never read from the middle.
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;

  // The concrete handler's headers. Does nothing by default.
  virtual void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                          int64_t& response_length,
                                          CefString& redirect_url);
  // The concrete handler's opening of the request, with Open's contract. By
  // default the request is cancelled.
  virtual bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                                    bool& handle_request,
                                    CefRefPtr<CefCallback> callback);
  // Seconds since 1970 by the system clock.
  virtual time_t GetCurrentTime();

  // Reads the origin, the method and, for a preflight, the requested headers
  // into the fields.
  void PreProcessRequest(CefRefPtr<CefRequest> request);
  // Fills the answer of a preflight: status 200, no body.
  void HandleCORSPreflightResponse(CefRefPtr<CefResponse> response,
                                   int64_t& response_length);
  // Adds the headers every answer carries to `headers` (nothing for null).
  // "Content-Length" only when `content_length` is 0 or more.
  void GetSharedResponseHeaders(CefResponse::HeaderMap* headers,
                                int64_t content_length);

  // Fills the answer of a body of `body_length` bytes: `status`, `mime_type`
  // (left unset when null) and the shared headers. A HEAD request is told
  // the length in its headers but gets no body.
  void SetBodyResponse(CefRefPtr<CefResponse> response,
                       int64_t& response_length,
                       int status,
                       const char* mime_type,
                       int64_t body_length);

  bool is_preflight_request() const { return preflight_; }
  bool is_head_request() const { return head_request_; }
  const std::string& origin() const { return origin_; }
  const std::string& requested_headers() const { return requested_headers_; }

 protected:
  ResourceHandlerBase();
  ~ResourceHandlerBase() override;

  // Makes the request end with 500 and no body, whatever the concrete
  // handler does: Open answers at once and GetResponseHeaders gives the
  // error. For failures of the framework itself (a worker that cannot run).
  void AnswerInternalError() { internal_error_ = true; }

 private:
  bool preflight_ = false;
  bool head_request_ = false;
  std::string origin_;
  std::string requested_headers_;
  bool internal_error_ = false;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_RESOURCE_HANDLER_BASE_H_
