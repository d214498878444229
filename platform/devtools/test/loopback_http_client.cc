/*
 * Exchanges raw HTTP with a server on this machine over one blocking TCP connection. The
 * constructor connects, Send can be called repeatedly to pass a request in pieces, and ReadAnswer
 * gathers everything up to the server's close. fd_ is -1 while there is no connection, and the
 * methods check for that.
 */
#include "platform/devtools/test/loopback_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsq_platform::devtools {

LoopbackHttpClient::LoopbackHttpClient(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address),
                          sizeof(address)) != 0) {
    Close();
  }
}

LoopbackHttpClient::~LoopbackHttpClient() {
  Close();
}

bool LoopbackHttpClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a fatal SIGPIPE.
    ssize_t n =
        send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void LoopbackHttpClient::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

HttpAnswer LoopbackHttpClient::ReadAnswer() {
  HttpAnswer answer;
  std::string response;
  char buffer[65536];
  ssize_t n;
  while (fd_ >= 0 && (n = read(fd_, buffer, sizeof(buffer))) > 0)
    response.append(buffer, static_cast<size_t>(n));
  size_t end = response.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9. A shorter or unfinished head gives
  // the default answer, status 0.
  if (end == std::string::npos || response.size() < 12)
    return answer;
  answer.status = std::stoi(response.substr(9, 3));
  answer.head = response.substr(0, end);
  answer.body = response.substr(end + 4);
  return answer;
}

std::string LoopbackHttpClient::Head(const std::string& method,
                                     const std::string& target,
                                     const std::string& extra_headers) {
  // "Connection: close" makes the server end the connection, which ReadAnswer waits for.
  return method + " " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         extra_headers + "\r\n";
}

}  // namespace tsq_platform::devtools
