/*
 * Talks HTTP and WebSocket to a port on this machine through blocking sockets whose waits are
 * bounded by poll. HttpGet and OtherUserRequest open a connection for each call, while
 * WebSocketTestClient keeps one from Open to Close. Its buffer_ carries unread bytes from one call
 * to the next, so frames that arrive together, or right behind the handshake's answer, are kept
 * for ReadText.
 */
#include "platform/devtools/test/websocket_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/devtools/websocket_frames.h"

namespace tsq_platform::devtools {

namespace {

// The WebSocket standard requires a client to mask its frames. A fixed key keeps the bytes sent
// the same in each run.
constexpr uint8_t kMask[4] = {0x12, 0x34, 0x56, 0x78};
constexpr auto kIoTimeout = std::chrono::seconds(30);

int ConnectLoopback(int port, bool ipv6 = false) {
  const int fd =
      socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // The storage is large enough for either address family; `length` tells connect how much of it
  // is in use.
  sockaddr_storage storage{};
  socklen_t length;
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(*address);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(*address);
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends what arrives to `buffer`; false at the end of the connection, an
// error or the time-out.
bool ReadMore(int fd, std::string* buffer, std::chrono::milliseconds timeout) {
  pollfd p = {fd, POLLIN, 0};
  // The time-out bounds this one wait for data, not a whole exchange: each call starts it afresh.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
    return false;
  char chunk[65536];
  const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
  if (n <= 0)
    return false;
  buffer->append(chunk, static_cast<size_t>(n));
  return true;
}

std::string Request(int port,
                    const std::string& path,
                    const std::string& extra_headers) {
  std::string request = "GET " + path + " HTTP/1.1\r\n";
  // A test can present a host name of its own by passing a "Host:" line, matched with this exact
  // case.
  if (extra_headers.find("Host:") == std::string::npos)
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  return request + extra_headers + "\r\n";
}

int StatusOf(const std::string& head) {
  // The prefix takes 9 characters and the code 3, so "HTTP/1.1 404 Not Found" gives 404. Anything
  // shorter or different gives 0.
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 12)
    return 0;
  return std::atoi(head.substr(9, 3).c_str());
}

}  // namespace

HttpAnswer HttpGet(int port,
                   const std::string& path,
                   const std::string& extra_headers,
                   bool ipv6) {
  HttpAnswer answer;
  const int fd = ConnectLoopback(port, ipv6);
  if (fd < 0)
    return answer;
  std::string text;
  // The added "Connection: close" lets the loop end when the server hangs up; on a connection kept
  // open it would run into the time-out.
  if (WriteAll(fd,
               Request(port, path, extra_headers + "Connection: close\r\n")))
    while (ReadMore(fd, &text, kIoTimeout)) {
    }
  close(fd);
  answer.status = StatusOf(text);
  const size_t body = text.find("\r\n\r\n");
  if (body != std::string::npos)
    answer.body = text.substr(body + 4);
  return answer;
}

std::string WebSocketHandshake(int port, const std::string& path) {
  return Request(port, path,
                 "Upgrade: websocket\r\n"
                 "Connection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n");
}

int OtherUserRequest(int port, const std::string& request) {
  // The address is filled in before the fork, which leaves less for the child to do.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const pid_t child = fork();
  if (child < 0)
    return -1;
  // The group is changed before the user, because a process that has given up root may no longer
  // change its group.
  if (child == 0) {
    // Only system calls from here on: the parent has other threads.
    if (setgid(kOtherUserId) != 0 || setuid(kOtherUserId) != 0)
      _exit(255);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address),
                          sizeof(address)) != 0) {
      _exit(255);
    }
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      // A server that closed at once may refuse the bytes; what it
      // answered is what counts.
    }
    int answered = 0;
    char chunk[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0)
        break;
      answered += static_cast<int>(n);
    }
    // An exit status holds eight bits and 255 stands for failure, so the count stops at 254: an
    // answer of 300 bytes is reported as 254. _exit skips the exit handlers and stdio buffers
    // copied from the parent.
    _exit(answered > 254 ? 254 : answered);
  }
  int status = 0;
  // A child killed by a signal has no exit status and counts as a failure too.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

WebSocketTestClient::~WebSocketTestClient() {
  Close();
}

int WebSocketTestClient::Open(int port,
                              const std::string& path,
                              const std::string& extra_headers) {
  // Reopening drops the old connection and its leftover bytes, which would otherwise be read as
  // the start of the new answer.
  Close();
  fd_ = ConnectLoopback(port);
  if (fd_ < 0)
    return 0;
  // The key is fixed, and the accept value checked below is derived from it: change one and the
  // other must change with it.
  const std::string headers = extra_headers +
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
  if (!WriteAll(fd_, Request(port, path, headers)))
    return 0;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // If the connection ends before the blank line, the status is still reported when the status
    // line arrived; with nothing received it is 0.
    if (!ReadMore(fd_, &buffer_, kIoTimeout))
      return StatusOf(buffer_);
  }
  const std::string head = buffer_.substr(0, end);
  // Whatever follows the blank line already belongs to the first frames and stays for ReadText.
  buffer_.erase(0, end + 4);
  const int status = StatusOf(head);
  // A 101 with the wrong accept value becomes -1, so that it cannot pass for an open connection.
  if (status == 101 &&
      head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") ==
          std::string::npos) {
    return -1;
  }
  return status;
}

bool WebSocketTestClient::SendText(const std::string& text) {
  return fd_ >= 0 && WriteAll(fd_, EncodeWebSocketFrame(WebSocketOpcode::kText,
                                                        text, kMask));
}

std::optional<std::string> WebSocketTestClient::ReadText(
    std::chrono::milliseconds timeout) {
  std::string message;
  while (fd_ >= 0) {
    // Server frames are unmasked: header, optional length, payload.
    if (buffer_.size() >= 2) {
      const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
      // The low seven bits hold a length up to 125; 126 means it is in the next two bytes and 127
      // in the next eight, high byte first. The bytes 81 7e 01 00 thus announce 256 bytes of
      // payload after a 4-byte header.
      uint64_t length = b[1] & 0x7f;
      size_t header = 2;
      if (length == 126 && buffer_.size() >= 4) {
        length = (uint64_t{b[2]} << 8) | b[3];
        header = 4;
      } else if (length == 127 && buffer_.size() >= 10) {
        length = 0;
        for (int i = 0; i < 8; ++i)
          length = (length << 8) | b[2 + i];
        header = 10;
      } else if (length >= 126) {
        // The extended length has not fully arrived; a header of 0 skips the parsing and goes on
        // to read more.
        header = 0;
      }
      // A frame is taken only once it is complete; until then its bytes stay in buffer_.
      if (header && buffer_.size() >= header + length) {
        const int opcode = b[0] & 0x0f;
        const bool fin = b[0] & 0x80;
        std::string payload = buffer_.substr(header, length);
        buffer_.erase(0, header + length);
        // A close payload starts with the code, high byte first: 03 e8 gives 1000. Without one the
        // code is 1005, the value reserved for a missing status.
        if (opcode == 8) {
          close_code_ = payload.size() >= 2
                            ? (static_cast<unsigned char>(payload[0]) << 8) |
                                  static_cast<unsigned char>(payload[1])
                            : 1005;
          return std::nullopt;
        }
        // Pings and pongs may come between the fragments of a message, so they are skipped without
        // disturbing it. No pong is sent back.
        if (opcode == 9 || opcode == 10)
          continue;
        // Fragments are joined until one carries the final bit; an unfragmented message has it on
        // its only frame.
        message += payload;
        if (fin)
          return message;
        continue;
      }
    }
    if (!ReadMore(fd_, &buffer_, timeout))
      return std::nullopt;
  }
  return std::nullopt;
}

nlohmann::json WebSocketTestClient::ReadReply(int64_t id) {
  // Messages passed over here are gone, so a test that needs an event must read it before it waits
  // for a reply that follows.
  while (std::optional<std::string> text = ReadText()) {
    // With exceptions turned off, invalid JSON parses to a discarded value, which is not an object
    // and is skipped.
    nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"] == id) {
      return message;
    }
  }
  return nullptr;
}

// close_code_ is left alone, so it can still be read after closing.
void WebSocketTestClient::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  buffer_.clear();
}

}  // namespace tsq_platform::devtools
