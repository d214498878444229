/*
 * Serves a status and an in-memory body, which a derived handler sets while the request is opened.
 * The headers then come from SetBufferedResponse, and repeated Read calls drain the buffer.
 */
#include "shell/resource_handler/buffered_resource_handler_base.h"

#include "shell/core/thread_check.h"

namespace tsq_shell {

BufferedResourceHandlerBase::BufferedResourceHandlerBase(int initial_status)
    : status_(initial_status) {}

BufferedResourceHandlerBase::~BufferedResourceHandlerBase() = default;

bool BufferedResourceHandlerBase::Read(
    void* data_out,
    int bytes_to_read,
    int& bytes_read,
    CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Set first, so that both early returns report no bytes.
  bytes_read = 0;
  if (!core::OnCallbackThread(TID_IO))
    return false;
  if (is_head_request())
    return false;
  return body_.ReadResponse(data_out, bytes_to_read, &bytes_read);
}

void BufferedResourceHandlerBase::Cancel() {
  core::OnCallbackThread(TID_IO);
}

int64_t BufferedResourceHandlerBase::BodyLengthToSend() const {
  return is_head_request() ? 0 : body_.data_buffer_length();
}

void BufferedResourceHandlerBase::SetBufferedResponse(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    const char* mime_type) {
  // The full length is passed even for HEAD, so Content-Length can tell the size of a body that is
  // not sent.
  SetBodyResponse(response, response_length, status_, mime_type,
                  body_.data_buffer_length());
}

}  // namespace tsq_shell
