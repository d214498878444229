// What the loopback servers of the engine share: their secrets and the way a
// decided response goes on the wire.
#ifndef TSQ_PLATFORM_DEVTOOLS_LOOPBACK_HTTP_H_
#define TSQ_PLATFORM_DEVTOOLS_LOOPBACK_HTTP_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/stream_body.h"

struct MHD_Connection;

namespace tsq_platform::devtools {

// A response the engine has decided on, to be served as is: status, headers
// (CORS headers included, since the page checks them) and body.
struct StreamResponse {
  int status = 200;
  HeaderList headers;
  // May be null for an empty body.
  std::unique_ptr<StreamBody> body;
};

// `bytes` random bytes from the kernel as hex. The empty string if the
// random source fails, which callers treat as fatal to what needs it.
std::string RandomHex(size_t bytes);

// Compares without leaking, through its time, how much of a secret matched.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Queues `response` on `connection`, the body read as the socket takes it
// (the connection then owns it). `extra` headers are added after the
// response's own. Returns what MHD_queue_response returns (an MHD_Result).
int QueueStreamResponse(MHD_Connection* connection,
                        StreamResponse response,
                        const HeaderList& extra = {});

// Queues an empty answer with `status`.
int QueueEmptyResponse(MHD_Connection* connection,
                       unsigned int status,
                       const HeaderList& headers = {});

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_LOOPBACK_HTTP_H_
