// Test support: a raw HTTP/1.1 client for the loopback servers, able to
// send a request's head and its body in separate parts, or to stop half-way.
#ifndef TSQ_PLATFORM_DEVTOOLS_TEST_LOOPBACK_HTTP_CLIENT_H_
#define TSQ_PLATFORM_DEVTOOLS_TEST_LOOPBACK_HTTP_CLIENT_H_

#include <cstdint>
#include <string>

namespace tsq_platform::devtools {

struct HttpAnswer {
  // 0 when no answer came.
  int status = 0;
  std::string head;
  std::string body;
};

// One connection to 127.0.0.1; closed when dropped. Used by one thread.
class LoopbackHttpClient {
 public:
  explicit LoopbackHttpClient(uint16_t port);
  LoopbackHttpClient(const LoopbackHttpClient&) = delete;
  LoopbackHttpClient& operator=(const LoopbackHttpClient&) = delete;
  ~LoopbackHttpClient();

  bool connected() const { return fd_ >= 0; }
  // Sends the bytes; false when the server has closed its end.
  bool Send(const std::string& bytes);
  // Closes the connection (as a page that goes away does).
  void Close();
  // Reads until the server closes the connection.
  HttpAnswer ReadAnswer();

  // The head of a request: `extra_headers` are whole "Name: value\r\n" lines.
  static std::string Head(const std::string& method,
                          const std::string& target,
                          const std::string& extra_headers);

 private:
  int fd_ = -1;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TEST_LOOPBACK_HTTP_CLIENT_H_
