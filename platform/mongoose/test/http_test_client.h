// A small HTTP client for tests of the local servers, over libcurl. It talks
// to loopback addresses only and gives up after a few seconds, so a server
// that never answers fails the test instead of hanging it.
#ifndef TSQ_PLATFORM_MONGOOSE_TEST_HTTP_TEST_CLIENT_H_
#define TSQ_PLATFORM_MONGOOSE_TEST_HTTP_TEST_CLIENT_H_

#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace tsq_mongoose::test {

struct HttpRequest {
  // "http://127.0.0.1:PORT/..." or "http://localhost:PORT/...".
  std::string url = {};
  // When set, sent as the request target exactly as written (no
  // normalisation of dots or escapes); |url| then only gives host and port.
  std::string target = {};
  // "GET" unless set; "HEAD" asks for no body.
  std::string method = {};
  // Whole header lines, "Name: value".
  std::vector<std::string> headers = {};
  std::string body = {};
};

struct HttpResult {
  // False when no answer arrived (connection refused or closed, time-out).
  bool answered = false;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection was reused from the client's previous request.
  bool reused_connection = false;

  // The value of the first header called |name| (any case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// One client keeps its connection between requests (HTTP keep-alive).
// Used on one thread.
class HttpTestClient {
 public:
  HttpTestClient();
  ~HttpTestClient();
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  HttpResult Fetch(const HttpRequest& request);
  HttpResult Get(const std::string& url) { return Fetch({.url = url}); }

 private:
  CURL* curl_;
};

// A fresh connection for one request.
HttpResult Fetch(const HttpRequest& request);
inline HttpResult Get(const std::string& url) {
  return Fetch({.url = url});
}

}  // namespace tsq_mongoose::test

#endif  // TSQ_PLATFORM_MONGOOSE_TEST_HTTP_TEST_CLIENT_H_
