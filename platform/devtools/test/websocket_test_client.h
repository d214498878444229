// A plain HTTP and WebSocket client of a loopback port, for tests of the
// developer-tools endpoint. Used from one thread; every call blocks for at
// most its time-out.
#ifndef TSQ_PLATFORM_DEVTOOLS_TEST_WEBSOCKET_TEST_CLIENT_H_
#define TSQ_PLATFORM_DEVTOOLS_TEST_WEBSOCKET_TEST_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tsq_platform::devtools {

struct HttpAnswer {
  // 0 when the server closed the connection without an answer.
  int status = 0;
  std::string body;
};

// GET `path` from 127.0.0.1:`port` ([::1]:`port` with `ipv6`) with
// `extra_headers` (each line ending in "\r\n"); the Host header is
// "127.0.0.1:<port>" unless given.
HttpAnswer HttpGet(int port,
                   const std::string& path,
                   const std::string& extra_headers = "",
                   bool ipv6 = false);

// The user id that OtherUserRequest runs as.
inline constexpr int kOtherUserId = 65534;

// Sends `request` (raw bytes) to 127.0.0.1:`port` from a child process
// running as kOtherUserId and returns how many bytes the server answered
// before it closed the connection; -1 when the child could not connect or
// run. Needs root; the caller skips otherwise.
int OtherUserRequest(int port, const std::string& request);

// The raw bytes of a WebSocket handshake for `path` on `port`.
std::string WebSocketHandshake(int port, const std::string& path);

class WebSocketTestClient {
 public:
  WebSocketTestClient() = default;
  ~WebSocketTestClient();
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  // Opens `path` on 127.0.0.1:`port`; returns the handshake's HTTP status
  // (101 when open, 0 when the server closed without an answer).
  int Open(int port,
           const std::string& path,
           const std::string& extra_headers = "");
  bool SendText(const std::string& text);
  bool Send(const nlohmann::json& message) { return SendText(message.dump()); }
  // The next text message; nothing on a close frame, the end of the
  // connection or the time-out. The close code is kept.
  std::optional<std::string> ReadText(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next message that is an object with "id" equal to `id`, skipping
  // events; null when none came.
  nlohmann::json ReadReply(int64_t id);
  int close_code() const { return close_code_; }
  void Close();

 private:
  int fd_ = -1;
  std::string buffer_;
  int close_code_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TEST_WEBSOCKET_TEST_CLIENT_H_
