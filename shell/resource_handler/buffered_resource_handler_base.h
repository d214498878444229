// The base of resource handlers whose answer is a status and a body held in
// memory.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_BUFFERED_RESOURCE_HANDLER_BASE_H_
#define TSQ_SHELL_RESOURCE_HANDLER_BUFFERED_RESOURCE_HANDLER_BASE_H_

#include <cstdint>

#include "platform/cef/cef_response.h"
#include "shell/resource_handler/http_response_buffer.h"
#include "shell/resource_handler/resource_handler_base.h"

namespace tsq_shell {

// BufferedResourceHandlerBase owns what every handler with an in-memory
// answer needs: the status, the body buffer, Read, which drains the buffer,
// and Cancel, which has nothing to stop. A HEAD request is answered with the
// headers alone: Read gives no bytes and BodyLengthToSend is 0, whatever the
// body holds, so each handler decides only which headers a HEAD request sees.
//
// Ownership: as ResourceHandlerBase; the status and the body are plain
// members. Threads: as ResourceHandlerBase. The status and body are written
// while the request is opened (on the IO thread, or on a worker before its
// Continue) and read afterwards on the IO thread; the engine's callback
// orders the two, so there is no lock.
class BufferedResourceHandlerBase : public ResourceHandlerBase {
 public:
  BufferedResourceHandlerBase(const BufferedResourceHandlerBase&) = delete;
  BufferedResourceHandlerBase& operator=(const BufferedResourceHandlerBase&) =
      delete;

  // Copies the next part of the body; false at its end and, at once, for a
  // HEAD request. Never keeps the callback.
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  // The answer is in memory: nothing to stop.
  void Cancel() override;

  int status() const { return status_; }

 protected:
  // `initial_status` answers a request that the concrete handler never
  // gives a status of its own.
  explicit BufferedResourceHandlerBase(int initial_status);
  ~BufferedResourceHandlerBase() override;

  void set_status(int status) { status_ = status; }
  HttpResponseBuffer& body() { return body_; }
  const HttpResponseBuffer& body() const { return body_; }

  // The number of body bytes the engine will read: the body's length, 0 for
  // a HEAD request.
  int64_t BodyLengthToSend() const;

  // Fills the answer from the status and the body: `mime_type` (left unset
  // when null), the shared headers with the body's length, and the length
  // to read (0 for a HEAD request).
  void SetBufferedResponse(CefRefPtr<CefResponse> response,
                           int64_t& response_length,
                           const char* mime_type);

 private:
  int status_;
  HttpResponseBuffer body_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_BUFFERED_RESOURCE_HANDLER_BASE_H_
