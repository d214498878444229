// The server side of the WebSocket framing (RFC 6455): the handshake's
// accept key, frames to send, and a reader that turns the bytes a client
// sent into whole messages. No extensions are offered, so none are read.
//
// Pure functions and a value-type reader; a reader is used by one thread at
// a time.
#ifndef TSQ_PLATFORM_DEVTOOLS_WEBSOCKET_FRAMES_H_
#define TSQ_PLATFORM_DEVTOOLS_WEBSOCKET_FRAMES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsq_platform::devtools {

enum class WebSocketOpcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

// Close codes the reader reports.
inline constexpr int kWebSocketCloseNormal = 1000;
inline constexpr int kWebSocketCloseProtocolError = 1002;
inline constexpr int kWebSocketCloseTooBig = 1009;

// The SHA-1 digest of `bytes` (FIPS 180-4), which the handshake needs.
std::array<uint8_t, 20> Sha1Digest(std::string_view bytes);

// The Sec-WebSocket-Accept value answering a client's Sec-WebSocket-Key.
std::string WebSocketAcceptKey(std::string_view client_key);

// One whole frame (FIN set) with `payload`. Servers send frames unmasked
// (`mask` null); clients must mask theirs with a fresh 4-byte key.
std::string EncodeWebSocketFrame(WebSocketOpcode opcode,
                                 std::string_view payload,
                                 const uint8_t* mask = nullptr);

// A close frame's payload: the code and a reason of at most 123 bytes.
std::string WebSocketClosePayload(int code, std::string_view reason = {});

class WebSocketReader {
 public:
  enum class Status {
    // Nothing complete yet; append more bytes.
    kNeedMore,
    // `Next` filled in a message.
    kMessage,
    // The client broke the protocol; close with close_code(). The reader
    // stays in this state.
    kError,
  };

  // A whole message: text or binary with its fragments joined, or a
  // control frame (close, ping, pong) with its payload.
  struct Message {
    WebSocketOpcode opcode = WebSocketOpcode::kText;
    std::string payload;
  };

  // A data message (all its fragments) longer than `max_message_size` is an
  // error with code 1009.
  explicit WebSocketReader(size_t max_message_size);

  WebSocketReader(const WebSocketReader&) = delete;
  WebSocketReader& operator=(const WebSocketReader&) = delete;

  void Append(std::string_view bytes);
  Status Next(Message* message);
  int close_code() const { return close_code_; }

 private:
  Status Fail(int code);

  const size_t max_message_size_;
  std::string buffer_;
  size_t consumed_ = 0;
  // A fragmented data message being joined.
  bool in_message_ = false;
  WebSocketOpcode message_opcode_ = WebSocketOpcode::kText;
  std::string message_;
  int close_code_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_WEBSOCKET_FRAMES_H_
