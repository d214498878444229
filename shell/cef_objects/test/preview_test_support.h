// Test support for the "/api/browser" service: a client that routes the
// service to a PreviewHandler with a test's collaborators, and an HTTP GET
// on loopback as an outside browser makes it.
#ifndef TSQ_SHELL_CEF_OBJECTS_TEST_PREVIEW_TEST_SUPPORT_H_
#define TSQ_SHELL_CEF_OBJECTS_TEST_PREVIEW_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "shell/cef_objects/preview_resource_handler.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/test/handler_test_client.h"

namespace tsq_shell {
class PreviewManagerBase;
namespace http_server {
class ServerManager;
}
}  // namespace tsq_shell

namespace tsq_shell::test {

inline constexpr char kBrowserApi[] = "https://velkor-shell/api/browser";

// The client's routing, cut down to the one service: "/api/browser" goes to
// a new PreviewHandler with the test's collaborators.
class PreviewClient : public HandlerTestClient {
 public:
  PreviewClient(PreviewManagerBase* previews,
                scoped_refptr<file_io::FileIOManagerBase> files,
                http_server::ServerManager* servers)
      : HandlerTestClient([previews, files = std::move(files), servers](
                              CefRefPtr<CefRequest> request)
                              -> CefRefPtr<CefResourceHandler> {
          if (request->GetURL().ToString().rfind(kBrowserApi, 0) != 0)
            return nullptr;
          return new PreviewHandler(previews, files, servers);
        }) {}
};

// An HTTP GET of |url| ("http://localhost:PORT/path") on loopback, as an
// outside browser would make it. Returns the status line's code and the
// body; 0 when the server could not be reached.
inline std::pair<int, std::string> HttpGet(const std::string& url) {
  const std::string prefix = "http://localhost:";
  if (url.rfind(prefix, 0) != 0)
    return {0, ""};
  size_t slash = url.find('/', prefix.size());
  std::string port = url.substr(prefix.size(), slash - prefix.size());
  std::string path = url.substr(slash);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {0, ""};
  timeval limit = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(atoi(port.c_str())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    close(fd);
    return {0, ""};
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + port +
                        "\r\nConnection: close\r\n\r\n";
  if (write(fd, request.data(), request.size()) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return {0, ""};
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  size_t body = answer.find("\r\n\r\n");
  if (answer.size() < 12 || body == std::string::npos)
    return {0, ""};
  return {atoi(answer.substr(9, 3).c_str()), answer.substr(body + 4)};
}

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_CEF_OBJECTS_TEST_PREVIEW_TEST_SUPPORT_H_
