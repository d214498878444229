/*
 * Runs the embedded server on a real loopback port and checks it as a client sees it. In many
 * tests a PolledServer calls the given lambda on its polling thread while the test body sends
 * requests, so what a handler changes sits behind a mutex or an atomic. TricklingClient uses a
 * plain socket instead, to hold unfinished requests open. Other tests call the mg_ functions
 * directly on a local manager, without a polling thread.
 */
#include "platform/mongoose/mongoose.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mongoose/test/http_test_client.h"
#include "platform/mongoose/test/polled_server.h"
#include "testing/wait_until.h"

namespace {

using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::Get;
using tsq_mongoose::test::HttpResult;
using tsq_mongoose::test::HttpTestClient;
using tsq_mongoose::test::PolledServer;

// Copies the text, since an event's strings are gone once the handler returns. The length is
// tested first because buf may be null when it is 0.
std::string Text(const struct mg_str& s) {
  return s.len ? std::string(s.buf, s.len) : std::string();
}

// What a request looked like from inside the event function.
struct SeenRequest {
  std::string method;
  std::string uri;
  std::string query;
  std::string body;
  std::string custom_header;
  // Starts false, so the test fails if the handler does not run.
  bool missing_header_is_null = false;
};

TEST(MongooseTest, EventSeesTheRequestAsItArrived) {
  // Written on the polling thread, read here once the answer has come.
  std::mutex mutex;
  SeenRequest seen;
  PolledServer server([&](mg_connection* c, mg_http_message* hm) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.method = Text(hm->method);
    seen.uri = Text(hm->uri);
    seen.query = Text(hm->query);
    seen.body = Text(hm->body);
    // Spelled in another case than the header sent below, to show that the lookup ignores case.
    struct mg_str* header = mg_http_get_header(hm, "x-TEST-header");
    seen.custom_header = header ? Text(*header) : "<none>";
    seen.missing_header_is_null = !mg_http_get_header(hm, "X-Absent");
    mg_http_reply(c, 200, "", "ok");
  });
  ASSERT_TRUE(server.Start());
  // The target carries an escaped dot, slash and space. If a layer decoded it, "%2F" would turn
  // into a path separator and the comparisons below would fail.
  HttpResult result = Fetch({.url = server.origin(),
                             .target = "/a%2e%2Fb/c%20d.html?code=a%2Fb&x=1",
                             .method = "POST",
                             .headers = {"X-Test-Header: Value 1"},
                             .body = "payload"});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(200, result.status);
  // The answer is queued only after the handler has returned and released the lock, so this does
  // not wait long; taking it makes the handler's writes visible here.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ("POST", seen.method);
  // Neither the path nor the query is decoded on the way in.
  EXPECT_EQ("/a%2e%2Fb/c%20d.html", seen.uri);
  EXPECT_EQ("code=a%2Fb&x=1", seen.query);
  EXPECT_EQ("payload", seen.body);
  EXPECT_EQ("Value 1", seen.custom_header);
  EXPECT_TRUE(seen.missing_header_is_null);
}

TEST(MongooseTest, RequestWithoutQueryHasAnEmptyQuery) {
  std::mutex mutex;
  // A value no request produces, so that an empty query proves the handler ran.
  std::string query = "unset";
  PolledServer server([&](mg_connection* c, mg_http_message* hm) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      query = Text(hm->query);
    }
    // Null headers count as none. The empty body goes through "%s" because an empty format string
    // draws a compiler warning.
    mg_http_reply(c, 204, nullptr, "%s", "");
  });
  ASSERT_TRUE(server.Start());
  HttpResult result = Get(server.origin() + "/path");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(204, result.status);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ("", query);
}

TEST(MongooseTest, ReplyCarriesStatusHeadersFormattedBodyAndLength) {
  PolledServer server([](mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 302,
                  "Location: https://example.test/done\r\n"
                  "Content-Type: text/html\r\n",
                  "<a href='%s'>%d</a>", "https://example.test/done", 7);
  });
  ASSERT_TRUE(server.Start());
  HttpResult result = Get(server.origin() + "/");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(302, result.status);
  EXPECT_EQ("https://example.test/done", result.Header("Location"));
  EXPECT_EQ("text/html", result.Header("Content-Type"));
  // The length must be that of the formatted text, 41 bytes here, not that of the format string.
  std::string body = "<a href='https://example.test/done'>7</a>";
  EXPECT_EQ(body, result.body);
  EXPECT_EQ(std::to_string(body.size()), result.Header("Content-Length"));
}

TEST(MongooseTest, RawOutputIsSentAsOneAnswer) {
  PolledServer server([](mg_connection* c, mg_http_message*) {
    const char kBody[] = "ERROR: 404 NOT_FOUND";
    // The sizeof counts the closing NUL, so one is taken off: the body is 20 bytes. Both writes
    // collect in the request's raw output, which is parsed as one answer after the handler
    // returns.
    mg_printf(c, "%s\r\n%s\r\n%s%d\r\n\r\n", "HTTP/1.1 404 NOT_FOUND",
              "Content-Type: text/plain",
              "Content-Length: ", static_cast<int>(sizeof(kBody) - 1));
    EXPECT_TRUE(mg_send(c, kBody, sizeof(kBody) - 1));
  });
  ASSERT_TRUE(server.Start());
  HttpResult result = Get(server.origin() + "/anything");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(404, result.status);
  EXPECT_EQ("text/plain", result.Header("Content-Type"));
  EXPECT_EQ("20", result.Header("Content-Length"));
  EXPECT_EQ("ERROR: 404 NOT_FOUND", result.body);
}

TEST(MongooseTest, UnreadableRawOutputBecomesAServerError) {
  PolledServer server([](mg_connection* c, mg_http_message*) {
    // This text has no status line, so SetFromRaw refuses it and QueueAnswer puts a 500 in its
    // place.
    mg_printf(c, "not an answer");
  });
  ASSERT_TRUE(server.Start());
  HttpResult result = Get(server.origin() + "/");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(500, result.status);
}

TEST(MongooseTest, NoAnswerClosesTheConnectionInsteadOfHanging) {
  std::atomic<int> calls{0};
  PolledServer server([&](mg_connection*, mg_http_message*) { ++calls; });
  ASSERT_TRUE(server.Start());
  HttpResult result = Get(server.origin() + "/silent");
  EXPECT_FALSE(result.answered);
  // One call shows that the request did reach the handler, so the missing answer is not just a
  // failed connection.
  EXPECT_EQ(1, calls.load());
  // The server goes on answering other requests.
}

TEST(MongooseTest, HeadGetsHeadersOnly) {
  PolledServer server([](mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 200, "X-Kind: text\r\n", "twelve bytes");
  });
  ASSERT_TRUE(server.Start());
  HttpResult result = Fetch({.url = server.origin() + "/", .method = "HEAD"});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("text", result.Header("X-Kind"));
  // The handler answers as for GET. The library keeps the length of the 12-byte body and leaves
  // out the body itself.
  EXPECT_EQ("12", result.Header("Content-Length"));
  EXPECT_EQ("", result.body);
}

TEST(MongooseTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::atomic<int> calls{0};
  PolledServer server([&](mg_connection* c, mg_http_message* hm) {
    ++calls;
    // Passing the path through "%s" keeps its percent signs from being read as format directives.
    // The temporary string lives until the call ends, and the body is formatted within it.
    mg_http_reply(c, 200, "", "%s", Text(hm->uri).c_str());
  });
  ASSERT_TRUE(server.Start());
  // Both requests must go through this one client, since the connection is kept in it between
  // them.
  HttpTestClient client;
  HttpResult first = client.Get(server.origin() + "/one");
  HttpResult second = client.Get(server.origin() + "/two");
  ASSERT_TRUE(first.answered);
  ASSERT_TRUE(second.answered);
  EXPECT_EQ("/one", first.body);
  EXPECT_EQ("/two", second.body);
  // Without this check two separate connections would pass the test too, as the bodies would be
  // the same.
  EXPECT_TRUE(second.reused_connection);
  EXPECT_EQ(2, calls.load());
}

TEST(MongooseTest, OversizedRequestsNeverReachTheEventFunction) {
  std::atomic<int> calls{0};
  PolledServer server([&](mg_connection* c, mg_http_message*) {
    ++calls;
    mg_http_reply(c, 200, "", "ok");
  });
  ASSERT_TRUE(server.Start());
  // The 2 MiB body is twice kMaxBodyBytes, so OnRequest discards it and answers 413 without
  // calling the handler. The 64 KiB header does not fit the memory the library gives a connection
  // by default, so it is turned away before OnRequest sees it.
  struct {
    const char* what;
    tsq_mongoose::test::HttpRequest request;
  } cases[] = {
      {"body",
       {.url = server.origin() + "/",
        .method = "POST",
        .body = std::string(2 * 1024 * 1024, 'x')}},
      {"headers",
       {.url = server.origin() + "/",
        .headers = {"X-Big: " + std::string(64 * 1024, 'a')}}},
  };
  for (const auto& c : cases) {
    HttpResult result = Fetch(c.request);
    // The library may close the connection instead of answering.
    if (result.answered) {
      EXPECT_GE(result.status, 400) << c.what;
      EXPECT_LT(result.status, 500) << c.what;
    }
    // The server still works afterwards.
    EXPECT_EQ(200, Get(server.origin() + "/").status) << c.what;
  }
  // The ordinary GET after each of the two cases accounts for the whole count.
  EXPECT_EQ(2, calls.load());
  // The loop accepts a closed connection as well; this pins the answer for the body. OnRequest
  // goes on reading and dropping the upload, so the client can finish sending and then read the
  // 413.
  HttpResult body = Fetch(cases[0].request);
  ASSERT_TRUE(body.answered);
  EXPECT_EQ(413, body.status);
}

// A client that sends |at_once| and then |trickled| one byte per Step(),
// the way a client holds a connection open without ever finishing a request.
class TricklingClient {
 public:
  // Leaves connected() true only if the connect worked and the whole of at_once went out; a short
  // send counts as failure. Callers must check it, as Step() does nothing on a client that is not
  // connected.
  TricklingClient(int port, const std::string& at_once, std::string trickled)
      : trickled_(std::move(trickled)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address),
                                     sizeof(address)) == 0;
    // Taken before at_once is sent, so that the time spent sending counts towards held().
    started_ = std::chrono::steady_clock::now();
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    if (connected_ && !at_once.empty())
      connected_ = send(fd_, at_once.data(), at_once.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(at_once.size());
  }
  ~TricklingClient() {
    if (fd_ >= 0)
      close(fd_);
  }
  // A copy would close the same descriptor a second time. This also rules out moving, which is why
  // the tests keep clients behind unique_ptr.
  TricklingClient(const TricklingClient&) = delete;
  TricklingClient& operator=(const TricklingClient&) = delete;

  // Reads what the server sent, notes whether it has closed the connection,
  // and sends the next byte while it is open.
  void Step() {
    if (!connected_ || closed_)
      return;
    char buffer[4096];
    // Reads until the socket is drained, because a close is only reported after the data sent
    // before it. MSG_DONTWAIT keeps a quiet server from blocking the other clients stepped in the
    // same round.
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Zero is an orderly close by the server. errno has meaning only for a negative result, so
      // zero is tested first; an error other than "nothing there yet", such as a reset, counts as
      // closed too.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        MarkClosed();
      break;
    }
    // Once trickled_ is used up, later steps only read.
    if (!closed_ && sent_ < trickled_.size()) {
      if (send(fd_, trickled_.data() + sent_, 1, MSG_NOSIGNAL) == 1)
        ++sent_;
      else
        MarkClosed();
    }
  }

  bool connected() const { return connected_; }
  bool closed() const { return closed_; }
  // From the connection's start to the moment its close was seen.
  std::chrono::milliseconds held() const {
    // Meaningful only once closed() is true; before that closed_at_ has not been set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(closed_at_ -
                                                                 started_);
  }
  const std::string& received() const { return received_; }

 private:
  // Runs at most once per client, since Step() does nothing after a close. The time is that of the
  // step which noticed the close, so it can lag behind the real one by the gap between steps.
  void MarkClosed() {
    closed_ = true;
    closed_at_ = std::chrono::steady_clock::now();
  }

  std::string trickled_;
  int fd_ = -1;
  // Stays true after the server closes the connection; closed_ records that end.
  bool connected_ = false;
  bool closed_ = false;
  // Index of the next byte of trickled_ to send; it moves on only after a successful send.
  size_t sent_ = 0;
  std::string received_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point closed_at_;
};

// The library's own time-out restarts on every byte; the request deadline
// does not. Every way of never finishing a request ends at the deadline,
// and a request that arrived whole in time is answered.
TEST(MongooseTest, SlowClientsAreCutAtTheRequestDeadline) {
  // Far below the 30 second idle time-out in mongoose.cc, so a close near this mark comes from the
  // request deadline.
  constexpr int kDeadlineMs = 400;
  constexpr int kDeadlineSlackMs = 50;
  std::atomic<int> calls{0};
  PolledServer server([&](mg_connection* c, mg_http_message* hm) {
    ++calls;
    mg_http_reply(c, 200, "", "%s", Text(hm->uri).c_str());
  });
  ASSERT_TRUE(server.Start(0, kDeadlineMs));
  // One byte goes out per step, so this would take 100000 steps and does not run out before the
  // deadline.
  const std::string endless(100000, 'a');
  // Each row stalls at a later stage of a request: nothing sent, then within the request line, the
  // headers, the body, and a second request. The last row shows that the clock starts anew when an
  // answer is complete. It must stay last, because the checks at the end read clients.back().
  struct Case {
    const char* what;
    std::string at_once;
    std::string trickled;
  } cases[] = {
      {"silent", "", ""},
      {"request line", "", "GET /" + endless},
      {"headers", "GET /slow HTTP/1.1\r\n", "X-Slow: " + endless},
      {"body",
       "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
       endless},
      {"next request on a kept-alive connection",
       "GET /first HTTP/1.1\r\nHost: x\r\n\r\n",
       "GET /second HTTP/1.1\r\nX-Slow: " + endless},
  };
  std::vector<std::unique_ptr<TricklingClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(
        std::make_unique<TricklingClient>(server.port(), c.at_once, c.trickled));
    ASSERT_TRUE(clients.back()->connected()) << c.what;
  }
  EXPECT_TRUE(tsq_testing::WaitUntil(
      [&] {
        bool all_closed = true;
        for (auto& client : clients) {
          client->Step();
          // Step() comes before this test and the loop has no early exit, so every client keeps
          // trickling even while an earlier one is still open.
          all_closed = all_closed && client->closed();
        }
        return all_closed;
      },
      tsq_testing::kDefaultWaitDeadline, std::chrono::milliseconds(20)));
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(clients[i]->closed());
    // The client's clock starts at its connect, the server's when its poll
    // first sees the connection, and the poll that cuts it may wake a tick
    // early; a client still held for most of the deadline was not cut by a
    // time-out of its own.
    EXPECT_GE(clients[i]->held().count(), kDeadlineMs - kDeadlineSlackMs);
  }
  // Only the whole first request reached the event function, and its answer
  // was sent before the connection was cut.
  EXPECT_EQ(1, calls.load());
  // A position of 0 means the received bytes begin with the status line of the first answer; the
  // handler echoes the path, hence "/first" in the body.
  EXPECT_EQ(0u, clients.back()->received().find("HTTP/1.1 200"));
  EXPECT_NE(std::string::npos, clients.back()->received().find("/first"));
}

// More slow clients than the server takes connections: once their deadline
// has passed, an ordinary request is answered although they go on sending.
TEST(MongooseTest, SlowClientsCannotLockOutOthers) {
  PolledServer server([](mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 200, "", "ok");
  });
  ASSERT_TRUE(server.Start(0, 500));
  std::vector<std::unique_ptr<TricklingClient>> clients;
  // 140 is above kConnectionLimit, which is 128, so the slow clients alone can fill the server.
  for (int i = 0; i < 140; ++i) {
    clients.push_back(std::make_unique<TricklingClient>(
        server.port(), "GET / HTTP/1.1\r\n", std::string(100000, 'x')));
  }
  EXPECT_TRUE(tsq_testing::WaitUntil(
      [&] {
        for (auto& client : clients)
          client->Step();
        // While the slots are taken this request may fail; its body is then not "ok" and the wait
        // tries again. Clients that were cut do not reconnect, so slots do come free.
        return Get(server.origin() + "/").body == "ok";
      },
      tsq_testing::kDefaultWaitDeadline, std::chrono::milliseconds(50)));
}

TEST(MongooseTest, ListensOnLoopbackAddressesOnly) {
  const char* kRefused[] = {
      "0.0.0.0:0",
      "192.168.1.10:0",
      "example.com:80",
      "[::1]:0",
      "127.0.0.1",
      "127.0.0.1:",
      "127.0.0.1:abc",
      "127.0.0.1:70000",
      "127.0.0.1:-1",
      ":0",
      "",
      "http://127.0.0.1:0",
  };
  for (const char* address : kRefused) {
    // A new manager for each address, so that a refusal cannot come from a listener that is
    // already open.
    mg_mgr mgr{};
    mg_mgr_init(&mgr);
    EXPECT_EQ(nullptr, mg_http_listen(&mgr, address, nullptr, nullptr))
        << address;
    mg_mgr_free(&mgr);
  }
  EXPECT_EQ(nullptr, mg_http_listen(nullptr, "127.0.0.1:0", nullptr, nullptr));

  for (const char* address : {"127.0.0.1:0", "localhost:0", "LOCALHOST:0"}) {
    mg_mgr mgr{};
    mg_mgr_init(&mgr);
    mg_connection* listener = mg_http_listen(&mgr, address, nullptr, nullptr);
    ASSERT_NE(nullptr, listener) << address;
    EXPECT_TRUE(listener->is_listening);
    // Port 0 asks the system for a free port; the listener must report the one really bound.
    EXPECT_NE(0, listener->port);
    // One listener per manager.
    EXPECT_EQ(nullptr, mg_http_listen(&mgr, "127.0.0.1:0", nullptr, nullptr));

    // No poll is needed for this connect: the kernel completes the handshake for a listening
    // socket before the server accepts it.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(listener->port);
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(
        0, connect(probe, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)))
        << address;
    close(probe);
    mg_mgr_free(&mgr);
  }
}

TEST(MongooseTest, PortInUseIsRefused) {
  PolledServer first([](mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 200, "", "first");
  });
  ASSERT_TRUE(first.Start());
  mg_mgr mgr{};
  mg_mgr_init(&mgr);
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_EQ(nullptr, mg_http_listen(&mgr, address.c_str(), nullptr, nullptr));
  // A failed listen leaves no daemon behind, so this frees only the manager's state.
  mg_mgr_free(&mgr);
  // The failed attempt must not have disturbed the server that holds the port.
  EXPECT_EQ("first", Get(first.origin() + "/").body);
}

TEST(MongooseTest, FreeClosesTheListenerAndThePortCanBeTakenAgain) {
  // Unique to this process, so that a server of a test running beside this
  // one that happens to get the freed port cannot pass for this one.
  const std::string token = "up " + std::to_string(getpid());
  // Holds token by reference. Token is declared before both servers, so it outlives the handlers
  // that read it.
  auto handler = [&token](mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 200, "", "%s", token.c_str());
  };
  PolledServer server(handler);
  ASSERT_TRUE(server.Start());
  // Saved before the stop, because the second server has to ask for this very port.
  int port = server.port();
  HttpTestClient client;
  // Leave a kept-alive connection open while the server goes away.
  ASSERT_EQ(token, client.Get(server.origin() + "/").body);
  server.Stop();
  // Compares with the token instead of expecting no answer, as another process may have taken the
  // port by now.
  EXPECT_NE(token, Get(server.origin() + "/").body);

  PolledServer again(handler);
  ASSERT_TRUE(again.Start(port));
  EXPECT_EQ(port, again.port());
  // The client's earlier connection ended with the first server, so this also shows that it can
  // connect afresh.
  EXPECT_EQ(token, client.Get(again.origin() + "/").body);
}

TEST(MongooseTest, FreeAndPollAreSafeWithoutAListener) {
  mg_mgr mgr{};
  mg_mgr_init(&mgr);
  EXPECT_EQ(nullptr, mgr.userdata);
  mg_mgr_poll(&mgr, 1);
  mg_mgr_free(&mgr);
  // The first call set the state to null, so the second returns at once.
  mg_mgr_free(&mgr);
  // With no state left, the poll just waits its millisecond and returns.
  mg_mgr_poll(&mgr, 1);
  mg_mgr_free(nullptr);
}

TEST(MongooseTest, RepliesOutsideAnEventAreIgnored) {
  // Its request pointer is null, as on a listener. The reply functions test that before they touch
  // anything, so each call here has no effect and those with a result report that nothing was
  // written.
  mg_connection detached{};
  mg_http_reply(&detached, 200, "", "x");
  EXPECT_EQ(0u, mg_printf(&detached, "x"));
  EXPECT_FALSE(mg_send(&detached, "x", 1));
  mg_http_reply(nullptr, 200, "", "x");
}

struct CompareCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(MongooseTest, CaseInsensitiveComparisonsUseTheWholeText) {
  // A text that is only a prefix of the other is unequal in either order, so a trailing slash
  // matters. The last row is an accented letter in both cases as UTF-8: its bytes lie outside
  // ASCII, so they are not folded.
  const CompareCase kCases[] = {
      {"cross-site", "CROSS-SITE", true},
      {"Cross-Site", "cross-site", true},
      {"cross-site", "cross-sit", false},
      {"cross-sit", "cross-site", false},
      {"", "", true},
      {"a", "", false},
      {"/tmggyXhgoguex_7446406", "/TMGGYXHGOGUEX_7446406", true},
      {"/tmggyXhgoguex_7446406/", "/tmggyXhgoguex_7446406", false},
      {"\xC3\xA9", "\xC3\x89", false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const CompareCase& c = kCases[i];
    EXPECT_EQ(c.equal, mg_casecmp(c.a, c.b) == 0) << "case " << i;
    // Same pair through the length-delimited variant, which must agree with the NUL-terminated
    // one.
    EXPECT_EQ(c.equal, mg_strcasecmp(mg_str(c.a), mg_str(c.b)) == 0)
        << "case " << i;
  }
  EXPECT_EQ(0, mg_casecmp(nullptr, ""));
  // Gives a null buf with length 0, which must compare like an empty string without being read.
  struct mg_str empty = mg_str(nullptr);
  EXPECT_EQ(0u, empty.len);
  EXPECT_EQ(0, mg_strcasecmp(empty, mg_str("")));
  // Callers may rely on the sign: the texts first differ at the third letter, and c sorts before
  // d.
  EXPECT_LT(mg_casecmp("abc", "abd"), 0);
  EXPECT_GT(mg_strcasecmp(mg_str("abd"), mg_str("ABC")), 0);
}

}  // namespace
