// Test support: drives one resource handler through a request the way the
// engine does (Open, the wait for Continue, GetResponseHeaders, Read until
// the end), on the test's thread, and collects the answer.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_TEST_RESOURCE_HANDLER_DRIVER_H_
#define TSQ_SHELL_RESOURCE_HANDLER_TEST_RESOURCE_HANDLER_DRIVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_response.h"
#include "shell/resource_handler/http_response_buffer.h"
#include "shell/resource_handler/resource_handler_base.h"

namespace tsq_shell::test {

// A CefCallback whose Continue or Cancel a test can wait for. Any thread.
class WaitableCallback : public CefCallback {
 public:
  void Continue() override { Finish(true); }
  void Cancel() override { Finish(false); }

  // True when Continue came within the time; false for Cancel or time-out.
  bool WaitForContinue(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return done_; });
    return done_ && continued_;
  }

 private:
  void Finish(bool continued) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
      return;
    done_ = true;
    continued_ = continued;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool continued_ = false;

  IMPLEMENT_REFCOUNTING(WaitableCallback);
};

// What a handler answered.
struct HandlerAnswer {
  bool opened = false;          // Open's result
  bool handle_request = false;  // as Open left it
  bool cancelled = false;       // the request was cancelled or never continued
  int status = 0;
  std::string mime_type;
  CefResponse::HeaderMap headers;
  int64_t response_length = -1;
  std::string body;

  // The first value of a header, "" when absent.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second.ToString();
  }
};

// Fills the headers of an answer whose body is in `buffer`, as the shell's
// handlers do: the length (0 for HEAD), "text/plain", the shared headers
// and the status.
inline void AnswerFromBuffer(ResourceHandlerBase* handler,
                             const HttpResponseBuffer& buffer,
                             int status,
                             CefRefPtr<CefResponse> response,
                             int64_t& response_length) {
  response_length =
      handler->is_head_request() ? 0 : buffer.data_buffer_length();
  response->SetMimeType("text/plain");
  CefResponse::HeaderMap headers;
  handler->GetSharedResponseHeaders(&headers, response_length);
  response->SetHeaderMap(headers);
  response->SetStatus(status);
}

inline CefRefPtr<CefRequest> MakeRequest(
    const std::string& url,
    const std::string& method,
    const CefRequest::HeaderMap& headers = {}) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  request->SetHeaderMap(headers);
  return request;
}

// Gives `request` one bytes element holding `body` as its POST data.
inline void SetPostBody(CefRefPtr<CefRequest> request,
                        const std::string& body) {
  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(body.size(), body.data());
  post->AddElement(element);
  request->SetPostData(post);
}

// Runs the request through the handler. A handler that waits for Continue
// gets up to `limit` to give it.
inline HandlerAnswer DriveRequest(
    CefRefPtr<CefResourceHandler> handler,
    CefRefPtr<CefRequest> request,
    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  HandlerAnswer answer;
  CefRefPtr<WaitableCallback> callback = new WaitableCallback();
  answer.opened = handler->Open(request, answer.handle_request, callback);
  if (!answer.opened && answer.handle_request) {
    answer.cancelled = true;
    return answer;
  }
  if (answer.opened && !answer.handle_request &&
      !callback->WaitForContinue(limit)) {
    answer.cancelled = true;
    handler->Cancel();
    return answer;
  }
  CefRefPtr<CefResponse> response = CefResponse::Create();
  CefString redirect;
  handler->GetResponseHeaders(response, answer.response_length, redirect);
  answer.status = response->GetStatus();
  answer.mime_type = response->GetMimeType().ToString();
  response->GetHeaderMap(answer.headers);
  char buffer[7];  // small, so bodies arrive in several reads
  while (answer.response_length != 0 &&
         (answer.response_length < 0 ||
          static_cast<int64_t>(answer.body.size()) < answer.response_length)) {
    int read = 0;
    if (!handler->Read(buffer, sizeof(buffer), read, nullptr) || read <= 0)
      break;
    answer.body.append(buffer, static_cast<size_t>(read));
  }
  return answer;
}

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_RESOURCE_HANDLER_TEST_RESOURCE_HANDLER_DRIVER_H_
