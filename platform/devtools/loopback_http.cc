/*
 * Turns a decided response into a libmicrohttpd one and draws and compares the secrets used in
 * loopback URLs and keys. A body is handed over as a raw pointer with a read and a free callback,
 * so it is pulled piece by piece while the connection sends it. Both queueing functions filter
 * headers the same way and drop their own reference to the reply once it is queued.
 */
#include "platform/devtools/loopback_http.h"

#include <microhttpd.h>
#include <sys/random.h>

#include <utility>

namespace tsq_platform::devtools {

namespace {

// Bytes handed to the socket per read of a body.
constexpr size_t kBlockSize = 256 * 1024;

bool IsFramingHeader(std::string_view name) {
  // The server frames the body itself; a second length would contradict it.
  return HeaderNameEquals(name, "content-length") ||
         HeaderNameEquals(name, "transfer-encoding") ||
         HeaderNameEquals(name, "connection");
}

// The position argument goes unused, as a body is read once from front to back. An error ends the
// connection early, so the client can tell a cut body from a finished one.
ssize_t ReadBody(void* body, uint64_t, char* buffer, size_t max) {
  int64_t n = static_cast<StreamBody*>(body)->Read(buffer, max);
  if (n < 0)
    return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0)
    return MHD_CONTENT_READER_END_OF_STREAM;
  return static_cast<ssize_t>(n);
}

void FreeBody(void* body) {
  delete static_cast<StreamBody*>(body);
}

void AddHeaders(MHD_Response* reply, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // Values with line breaks are refused by the library, so a header
    // cannot smuggle another one in.
    if (!IsFramingHeader(name))
      MHD_add_response_header(reply, name.c_str(), value.c_str());
  }
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues after those already
  // filled.
  while (filled < bytes) {
    ssize_t n = getrandom(raw.data() + filled, bytes - filled, 0);
    if (n <= 0)
      return {};
    filled += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The byte must be unsigned: a negative value would index outside the digits. 0xa7 gives "a7",
  // and 16 bytes give 32 characters.
  for (unsigned char byte : raw) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Differences are gathered over the whole length with no early exit; only a length mismatch
  // returns sooner.
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

int QueueStreamResponse(MHD_Connection* connection,
                        StreamResponse response,
                        const HeaderList& extra) {
  MHD_Response* reply;
  if (response.body) {
    int64_t size = response.body->Size();
    StreamBody* body = response.body.release();
    reply = MHD_create_response_from_callback(
        size < 0 ? MHD_SIZE_UNKNOWN : static_cast<uint64_t>(size), kBlockSize,
        &ReadBody, body, &FreeBody);
    // Without a reply the library never calls FreeBody, so the released body is still ours to
    // delete.
    if (!reply) {
      delete body;
      return MHD_NO;
    }
  } else {
    reply = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!reply)
      return MHD_NO;
  }
  AddHeaders(reply, response.headers);
  AddHeaders(reply, extra);
  MHD_Result result = MHD_queue_response(
      connection, static_cast<unsigned int>(response.status), reply);
  // Queueing took its own reference. If queueing failed, this was the last one, and the body is
  // freed here.
  MHD_destroy_response(reply);
  return result;
}

int QueueEmptyResponse(MHD_Connection* connection,
                       unsigned int status,
                       const HeaderList& headers) {
  MHD_Response* response =
      MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response)
    return MHD_NO;
  AddHeaders(response, headers);
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace tsq_platform::devtools
