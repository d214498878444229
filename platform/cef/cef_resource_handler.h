// A handler that answers one request itself, and the callbacks through which
// it answers asynchronously.
//
// The engine drives a handler on TID_IO, in this order:
//  1. Open(request, handle_request, callback). Returning true with
//     handle_request true answers at once; true with handle_request false
//     means the handler calls callback->Continue() (any thread) when it is
//     ready, or Cancel() to fail; false with handle_request true cancels the
//     request; false with handle_request false falls back to ProcessRequest.
//  2. GetResponseHeaders(response, response_length, redirect_url). A
//     response_length of -1 means unknown (read to the end); 0 means no
//     body. Any status keeps its body, 204 included.
//  3. When the request asked for a byte range starting at N > 0 and the
//     answer is 206, Skip is called until N bytes are skipped; a skip that
//     fails cancels the request.
//  4. Read until it returns false or the response length is reached. True
//     with bytes_read > 0 delivers data; true with bytes_read 0 means the
//     handler calls callback->Continue(n) later (n > 0 data, 0 end, < 0
//     error); false with bytes_read 0 ends the body; false with bytes_read
//     < 0 fails it.
//  5. Cancel() when the request ends early (page gone, error, engine
//     shutdown). The engine then releases the handler.
// The engine calls Read again only after an asynchronous read completed.
#ifndef TSQ_PLATFORM_CEF_CEF_RESOURCE_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_RESOURCE_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_string.h"

// Completes an asynchronous Skip. Any thread, once.
class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  // |bytes_skipped| > 0 is progress; <= 0 fails the request.
  virtual void Continue(int64_t bytes_skipped) = 0;
};

// Completes an asynchronous Read. Any thread, once; the data must already be
// in the buffer that Read was given.
class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  // |bytes_read| > 0 is data, 0 ends the body, < 0 fails the request.
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // TID_IO. See the sequence above.
  virtual bool Open(CefRefPtr<CefRequest> /*request*/,
                    bool& handle_request,
                    CefRefPtr<CefCallback> /*callback*/) {
    handle_request = false;
    return false;
  }
  // TID_IO. The older form of Open: true to handle the request (calling
  // callback->Continue() when headers are ready), false to cancel it.
  virtual bool ProcessRequest(CefRefPtr<CefRequest> /*request*/,
                              CefRefPtr<CefCallback> /*callback*/) {
    return false;
  }
  // TID_IO.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) = 0;
  // TID_IO. True with bytes_skipped > 0 skipped that many; true with 0 means
  // the callback follows; false with bytes_skipped -2 fails.
  virtual bool Skip(int64_t /*bytes_to_skip*/,
                    int64_t& bytes_skipped,
                    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
    bytes_skipped = -2;
    return false;
  }
  // TID_IO. See the sequence above; |data_out| stays valid until the read
  // completes.
  virtual bool Read(void* /*data_out*/,
                    int /*bytes_to_read*/,
                    int& bytes_read,
                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
    bytes_read = -2;
    return false;
  }
  // The older form of Read. The engine never calls it; a handler that does
  // not override Read fails its body (the default Read reports -2).
  virtual bool ReadResponse(void* /*data_out*/,
                            int /*bytes_to_read*/,
                            int& bytes_read,
                            CefRefPtr<CefCallback> /*callback*/) {
    bytes_read = -2;
    return false;
  }
  // TID_IO.
  virtual void Cancel() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_RESOURCE_HANDLER_H_
