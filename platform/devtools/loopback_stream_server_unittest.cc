/*
 * Tests the stream server over real sockets: each test starts its own server, registers responses
 * and fetches them with a small blocking HTTP client. The client returns the status, the raw head
 * and the raw body, so tests can check what went over the wire. File bodies are covered too, with
 * ranges, refused paths and a file that shrinks before it is served. The last test goes through a
 * fake DevTools peer and fetches the URL found in the command it receives.
 */
#include "platform/devtools/loopback_stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::string_literals::operator""s;

// The status stays 0 when the connection fails or no complete head arrives, so a check for a real
// status fails in both cases.
struct HttpResult {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on a fresh connection; reads until the server closes it.
HttpResult Request(uint16_t port,
                   const std::string& method,
                   const std::string& target,
                   const std::string& body = "") {
  HttpResult result;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    close(fd);
    return result;
  }
  // "Connection: close" is what ends the read loop below; on a kept connection it would wait for
  // the server's idle timeout.
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty())
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  // MSG_NOSIGNAL makes a connection closed by the server show up as a failed expectation instead
  // of a SIGPIPE that kills the test process.
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    response.append(buffer, static_cast<size_t>(n));
  close(fd);
  size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos || response.size() < 12)
    return result;
  // "HTTP/1.1 " is 9 characters long, so the code is at 9 to 11, which is why at least 12 bytes
  // are required above.
  result.status = std::stoi(response.substr(9, 3));
  result.head = response.substr(0, end);
  // Skips the 4 bytes of the blank line. Chunked framing is not undone, so exact comparisons need
  // a body of known size.
  result.body = response.substr(end + 4);
  return result;
}

// The path part of a registered URL.
std::string PathOf(const std::string& url) {
  size_t slash = url.find('/', std::string("http://").size());
  return url.substr(slash);
}

class LoopbackStreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = LoopbackStreamServer::Start(&error);
    ASSERT_TRUE(server_) << error;
  }

  std::unique_ptr<LoopbackStreamServer> server_;
};

TEST_F(LoopbackStreamServerTest, ServesEachResponseOnceWithItsHeaders) {
  StreamResponse response;
  response.status = 206;
  response.headers = {{"Content-Range", "bytes 2-5/10"},
                      {"Access-Control-Allow-Origin", "https://app.example"},
                      // The server frames the body; this must not reach the
                      // wire and contradict it.
                      {"Content-Length", "999"}};
  // The s suffix keeps the length of the literal; as a plain C string it would end at the leading
  // zero byte.
  response.body = MakeStringBody("\x00\x01\x02\xff"s);
  std::string url = server_->Register(std::move(response));
  EXPECT_THAT(url,
              ::testing::StartsWith(
                  "http://127.0.0.1:" + std::to_string(server_->port()) + "/"));
  EXPECT_EQ(server_->pending_count(), 1u);

  HttpResult first = Request(server_->port(), "GET", PathOf(url));
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "\x00\x01\x02\xff"s);
  EXPECT_THAT(first.head, HasSubstr("Content-Range: bytes 2-5/10"));
  EXPECT_THAT(first.head,
              HasSubstr("Access-Control-Allow-Origin: https://app.example"));
  // The length is that of the 4-byte body, not the 999 registered above.
  EXPECT_THAT(first.head, HasSubstr("Content-Length: 4"));
  EXPECT_THAT(first.head, Not(HasSubstr("999")));
  EXPECT_EQ(server_->pending_count(), 0u);

  // The first fetch took the entry out of the map, so the same URL now finds nothing.
  EXPECT_EQ(Request(server_->port(), "GET", PathOf(url)).status, 404);
}

TEST_F(LoopbackStreamServerTest, UnknownPathsAndWrongSecretsGet404) {
  std::string url = server_->Register({200, {}, MakeStringBody("secret")});
  std::string path = PathOf(url);
  // The secret lies between the two slashes: with 32 hex characters the second slash is at index
  // 33, and 33 - 1 gives the length.
  std::string secret = path.substr(1, path.find('/', 1) - 1);
  std::string token = path.substr(path.find('/', 1) + 1);
  std::string other_secret = secret;
  // Keeps the length and changes one character, so the attempt passes the length check and fails
  // on the content.
  other_secret[0] = other_secret[0] == 'a' ? 'b' : 'a';
  // The first three have no second slash to split at. An empty, lengthened or extended token fails
  // the map lookup, and a wrong secret or a leading "/x" fails before it.
  const std::string cases[] = {
      "/",
      "/" + token,
      "/" + secret,
      "/" + secret + "/",
      "/" + other_secret + "/" + token,
      "/" + secret + "/" + token + "x",
      "/" + secret + "/" + token + "/more",
      "/x/" + secret + "/" + token,
  };
  for (const std::string& attempt : cases) {
    HttpResult result = Request(server_->port(), "GET", attempt);
    EXPECT_EQ(result.status, 404) << attempt;
    EXPECT_EQ(result.body, "") << attempt;
  }
  // Failed guesses do not use the response up.
  EXPECT_EQ(Request(server_->port(), "GET", path).body, "secret");
}

TEST_F(LoopbackStreamServerTest, UploadsAreReadAndDroppedAndHeadHasNoBody) {
  std::string post_url = server_->Register({200, {}, MakeStringBody("reply")});
  // The upload is large enough to reach the handler in several pieces, each of which it must mark
  // as consumed before the answer is queued.
  HttpResult post = Request(server_->port(), "POST", PathOf(post_url),
                            std::string(300000, 'u'));
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "reply");

  std::string head_url = server_->Register({200, {}, MakeStringBody("body")});
  // The server queues the same reply as for GET; the library leaves the body off for HEAD.
  HttpResult head = Request(server_->port(), "HEAD", PathOf(head_url));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  // A null body takes the branch that builds an empty reply, and its headers must still be sent.
  std::string empty_url = server_->Register({204, {{"X-A", "1"}}, nullptr});
  HttpResult empty = Request(server_->port(), "GET", PathOf(empty_url));
  EXPECT_EQ(empty.status, 204);
  EXPECT_THAT(empty.head, HasSubstr("X-A: 1"));
}

TEST_F(LoopbackStreamServerTest, UnfetchedResponsesExpire) {
  // A lifetime below zero has every response expired as soon as it is
  // registered, without waiting for time to pass.
  server_->SetLifetimeForTesting(std::chrono::milliseconds(-1));
  std::string stale = server_->Register({200, {}, MakeStringBody("old")});
  // The age is at least 0 ms, which is more than -1 ms, so the entry is refused, and it is erased
  // as well.
  EXPECT_EQ(Request(server_->port(), "GET", PathOf(stale)).status, 404);
  // Registering drops what has expired.
  server_->Register({200, {}, MakeStringBody("a")});
  // The sweep runs before the insertion: this call drops "a" and then stores "b", which leaves one
  // entry although "b" counts as expired too.
  server_->Register({200, {}, MakeStringBody("b")});
  EXPECT_EQ(server_->pending_count(), 1u);
}

TEST_F(LoopbackStreamServerTest, HeaderValuesCannotInjectLines) {
  std::string url = server_->Register(
      {200,
       {{"X-Evil", "a\r\nSet-Cookie: stolen=1"}, {"X-Good", "fine"}},
       MakeStringBody("x")});
  // The library refuses the X-Evil value and the server goes on with the next header, so the
  // response still arrives with X-Good.
  HttpResult result = Request(server_->port(), "GET", PathOf(url));
  EXPECT_EQ(result.status, 200);
  EXPECT_THAT(result.head, Not(HasSubstr("Set-Cookie")));
  EXPECT_THAT(result.head, HasSubstr("X-Good: fine"));
}

TEST_F(LoopbackStreamServerTest, StreamsFileRanges) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/tsq-stream-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/data.bin";
  std::string content;
  // 3 MiB, so the body needs many 256 KiB blocks. i * 7 repeats every 256 bytes and i >> 9 adds
  // one every 512, so neighbouring 512-byte runs differ.
  for (int i = 0; i < 3 << 20; ++i)
    content.push_back(static_cast<char>(i * 7 + (i >> 9)));
  // The temporary stream closes at the end of the statement, so the file is complete before a body
  // opens it.
  std::ofstream(path, std::ios::binary) << content;

  struct Case {
    int64_t offset;
    // The whole file by length -1, a range inside it, its last byte at offset 3145727, and an
    // empty range, which is still a 200.
    int64_t length;
  } cases[] = {{0, -1}, {5, 10}, {(3 << 20) - 1, 1}, {1000, 0}};
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<StreamBody> body =
        MakeFileBody(path, c.offset, c.length, &error);
    ASSERT_TRUE(body) << error;
    std::string url = server_->Register({200, {}, std::move(body)});
    HttpResult result = Request(server_->port(), "GET", PathOf(url));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(
        result.body,
        content.substr(c.offset, c.length < 0 ? std::string::npos : c.length))
        << c.offset << "+" << c.length;
  }
  std::string error;
  // Offset 4194304 lies beyond the 3145728 bytes of the file. The next range starts inside but
  // would end at 3145738, 10 bytes too far.
  EXPECT_FALSE(MakeFileBody(path, 4 << 20, -1, &error));
  EXPECT_FALSE(MakeFileBody(path, 10, 3 << 20, &error));
  EXPECT_FALSE(MakeFileBody(path + ".missing", 0, -1, &error));
  // The path is the directory itself, which exists but cannot serve as a body.
  EXPECT_FALSE(MakeFileBody(pattern, 0, -1, &error));
  // Not regular files, refused at once: a FIFO without a writer, a device.
  const std::string fifo = std::string(pattern) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MakeFileBody(fifo, 0, -1, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("is not a regular file"));
  EXPECT_FALSE(MakeFileBody("/dev/zero", 0, 10, &error));
  std::filesystem::remove_all(pattern);
}

// A file that shrinks while it is served must not pass for complete.
TEST_F(LoopbackStreamServerTest, ATruncatedFileCutsTheTransferShort) {
  char pattern[] = "/tmp/tsq-stream-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/data.bin";
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'z');
  std::string error;
  std::unique_ptr<StreamBody> body = MakeFileBody(path, 0, -1, &error);
  ASSERT_TRUE(body);
  // The body has to be made before this: it was opened on 1048576 bytes, and only 1000 are left
  // when the server reads it.
  std::filesystem::resize_file(path, 1000);
  std::string url = server_->Register({200, {}, std::move(body)});
  HttpResult result = Request(server_->port(), "GET", PathOf(url));
  // Only an upper bound is checked: what matters is that the client does not receive a full-length
  // body.
  EXPECT_LT(result.body.size(), size_t{1} << 20);
  std::filesystem::remove_all(pattern);
}

TEST_F(LoopbackStreamServerTest, RouteContinuesThePausedRequestToItsUrl) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  FetchInterceptor interceptor(DevToolsSession(client.get(), "S"),
                               [](PausedRequest) {});
  server_->Route(interceptor, "job-1", {200, {}, MakeStringBody("big")});
  std::optional<nlohmann::json> command = peer.NextCommand();
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["method"], "Fetch.continueRequest");
  EXPECT_EQ((*command)["params"]["requestId"], "job-1");
  std::string url = (*command)["params"]["url"];
  // Fetching the URL taken from the command shows that it names a live entry of this server
  // holding the routed response.
  EXPECT_EQ(Request(server_->port(), "GET", PathOf(url)).body, "big");
}

}  // namespace
}  // namespace tsq_platform::devtools
