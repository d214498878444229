/*
 * Runs CefURLRequest against a small HTTP server that lives in the test process, and compares what
 * the client was told with what the server sent. A test builds a request, hands it to
 * CefURLRequest::Create with a recording client, then blocks until that client has seen the
 * completion or a piece of data. The server parses the request on a thread of its own per
 * connection, logs it, and lets the path pick a canned answer. Callbacks and test body run on
 * different threads, so the recorded results are read through accessors that take the client's
 * lock. Client options have to be set before the request is created.
 */
#include "platform/cef/cef_urlrequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/task_environment.h"

namespace {

using namespace std::chrono_literals;

// Bounds every wait so that a broken test fails instead of hanging.
constexpr auto kWaitLimit = 20s;

// A tiny HTTP/1.1 server on 127.0.0.1 and a port the system chooses. Each
// connection gets one answer and is closed. Owned by the test; its threads
// stop and are joined in the destructor.
class TestServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string headers;
    std::string body;
  };
  // Returns the raw answer to write; |hold| keeps the connection open after
  // writing until the server stops.
  using Handler = std::function<std::string(const Request&, bool* hold)>;

  // Listens before the accept thread starts, so a connection made right after construction waits
  // in the backlog instead of being refused. If any socket call fails, the test is marked as
  // failed and no thread is started.
  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the address is still 0 when bind runs, which makes the system pick a free one.
    // getsockname then overwrites the same struct with the port that was chosen.
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&address),
             sizeof(address)) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      ADD_FAILURE() << "test server could not listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread(&TestServer::AcceptLoop, this);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // The order matters. The accept thread is joined first, so connections_ can no longer grow while
  // it is walked, and the listening socket is closed last, when nothing polls it any more.
  ~TestServer() {
    {
      // Setting the flag under the lock keeps a held connection from testing it, finding it false,
      // and then going to sleep just after the notification has passed.
      std::lock_guard<std::mutex> hold(stop_lock_);
      stop_ = true;
    }
    stopping_.notify_all();
    // Not joinable when the constructor gave up before starting the thread.
    if (accept_thread_.joinable())
      accept_thread_.join();
    for (std::thread& thread : connections_)
      thread.join();
    if (listen_fd_ >= 0)
      close(listen_fd_);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Returns a copy, so the caller can look through it while connection threads go on adding
  // entries.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd poll_fd = {listen_fd_, POLLIN, 0};
      // The 50 ms limit is what lets the loop notice stop_ when nobody connects. A timeout and an
      // error both lead back to the loop test.
      if (poll(&poll_fd, 1, 50) <= 0)
        continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0)
        connections_.emplace_back(&TestServer::Serve, this, fd);
    }
  }

  // Owns fd and closes it on every return. Reads until the header block and as many body bytes as
  // Content-Length names have arrived, then logs the request and writes the handler's answer.
  void Serve(int fd) {
    std::string data;
    char buffer[4096];
    size_t header_end = std::string::npos;
    size_t content_length = 0;
    while (!stop_) {
      pollfd poll_fd = {fd, POLLIN, 0};
      if (poll(&poll_fd, 1, 50) <= 0)
        continue;
      ssize_t got = read(fd, buffer, sizeof(buffer));
      // End of stream or a read error. Whatever has arrived by then is still answered if the
      // header block was complete.
      if (got <= 0)
        break;
      data.append(buffer, static_cast<size_t>(got));
      if (header_end == std::string::npos) {
        // Searches the whole buffer again after each read, because the blank line may be split
        // between two reads.
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          size_t at = data.find("Content-Length: ");
          // The position test keeps a match inside the body from being taken for the header. 16 is
          // the length of "Content-Length: ", and stoul stops at the carriage return behind the
          // digits.
          if (at != std::string::npos && at < header_end)
            content_length = std::stoul(data.substr(at + 16));
        }
      }
      // The 4 counts the blank-line marker itself. With the header block ending at offset 100 and
      // a 5-byte body, reading stops once 109 bytes are there.
      if (header_end != std::string::npos &&
          data.size() >= header_end + 4 + content_length) {
        break;
      }
    }
    // The peer left or the server is stopping before a full header block came. Such a connection
    // is neither logged nor answered.
    if (header_end == std::string::npos) {
      close(fd);
      return;
    }
    Request request;
    std::string first_line = data.substr(0, data.find("\r\n"));
    request.method = first_line.substr(0, first_line.find(' '));
    // For "PUT /echo HTTP/1.1" the method is "PUT", the rest starts at offset 4 as "/echo
    // HTTP/1.1", and the next line cuts it at the space to "/echo".
    request.path = first_line.substr(request.method.size() + 1);
    request.path = request.path.substr(0, request.path.find(' '));
    request.headers = data.substr(0, header_end);
    request.body = data.substr(header_end + 4);
    {
      // Logged before the answer is written, so a test that has received the answer will find its
      // request in the list.
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
    }
    bool hold_open = false;
    std::string answer = handler_(request, &hold_open);
    size_t written = 0;
    // send may accept just part of a large answer, so the loop continues from the first unsent
    // byte. MSG_NOSIGNAL turns a write to a connection the client has dropped into an error return
    // instead of a SIGPIPE that would end the test process.
    while (written < answer.size()) {
      ssize_t sent = send(fd, answer.data() + written, answer.size() - written,
                          MSG_NOSIGNAL);
      if (sent <= 0)
        break;
      written += static_cast<size_t>(sent);
    }
    if (hold_open) {
      // Keeps the socket open without sending more, so the client sees a transfer that has
      // stalled, not one that has ended. The destructor wakes this wait.
      std::unique_lock<std::mutex> hold(stop_lock_);
      stopping_.wait(hold, [this] { return stop_.load(); });
    }
    close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the accept and read loops test it without taking stop_lock_.
  std::atomic<bool> stop_{false};
  // Held connections wait on this for the server to stop.
  std::mutex stop_lock_;
  std::condition_variable stopping_;
  std::thread accept_thread_;
  // Touched by the accept thread only, then joined by the destructor.
  std::vector<std::thread> connections_;
  // Guards requests_, which connection threads append to while the test reads it.
  std::mutex lock_;
  std::vector<Request> requests_;
};

// |headers| is either empty or whole lines that each end in CRLF, since the blank line that closes
// the header block is added right behind it. Content-Length is taken from |body|, so the two
// agree.
std::string Answer(const std::string& status,
                   const std::string& headers,
                   const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// Runs on the connection threads, possibly several at once, and works from its arguments alone, so
// it needs no lock.
std::string Route(const TestServer::Request& request, bool* hold) {
  const std::string& path = request.path;
  if (path == "/body")
    return Answer("200 OK", "Content-Type: text/plain; charset=utf-8\r\n",
                  "hello world");
  if (path == "/empty")
    return Answer("200 OK", "", "");
  if (path == "/missing")
    return Answer("404 Not Found", "Content-Type: text/html\r\n", "not here");
  // The body "moved" differs from that of /body, so a test can tell if the redirect's own body
  // leaks through to the client.
  if (path == "/redirect")
    return Answer("302 Found", "Location: /body\r\n", "moved");
  if (path == "/loop")
    return Answer("302 Found", "Location: /loop\r\n", "");
  if (path == "/to-file")
    return Answer("302 Found", "Location: file:///etc/hostname\r\n", "");
  // 3145735 bytes, far more than one read is likely to return, and an odd number, so the body does
  // not end on an even buffer boundary.
  if (path == "/big")
    return Answer("200 OK", "", std::string(3 * 1024 * 1024 + 7, 'b'));
  if (path == "/echo")
    return Answer("200 OK", "X-Echo: yes\r\n",
                  request.method + "|" + request.body);
  if (path == "/auth") {
    // "user:pw" in Basic form.
    if (request.headers.find("Authorization: Basic dXNlcjpwdw==") !=
        std::string::npos) {
      return Answer("200 OK", "", "secret");
    }
    return Answer("401 Unauthorized",
                  "WWW-Authenticate: Basic realm=\"tsq\"\r\n", "refused");
  }
  if (path == "/stall") {
    // Headers and a first piece of a longer body, then nothing.
    *hold = true;
    // Promises 100000 bytes and sends 5, which leaves the transfer unfinished for as long as the
    // connection is held.
    return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst";
  }
  return Answer("500 Internal Server Error", "", "unknown path");
}

// Records what a request tells its client. Thread-safe; the test waits on it.
class RecordingClient : public CefURLRequestClient {
 public:
  // With |answer| left false the client declines to give credentials, and the two strings are not
  // used.
  struct AuthAnswer {
    bool answer = false;
    std::string username;
    std::string password;
  };

  RecordingClient() = default;
  RecordingClient(const RecordingClient&) = delete;
  RecordingClient& operator=(const RecordingClient&) = delete;

  // Status and error are copied at the moment of the callback. The thread check also happens
  // before the lock is released, so a waiter that sees the new count sees its result too.
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++completions_;
    status_ = request->GetRequestStatus();
    error_ = request->GetRequestError();
    NoteThread();
    done_.notify_all();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>,
                          int64_t current,
                          int64_t total) override {
    std::lock_guard<std::mutex> hold(lock_);
    last_progress_ = {current, total};
    NoteThread();
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request,
                      const void* data,
                      size_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Appends by length, so zero bytes in the data are kept. Pieces are joined in the order they
    // arrive.
    body_.append(static_cast<const char*>(data), length);
    ++chunks_;
    NoteThread();
    done_.notify_all();
    // lock_ is still held during Cancel and is not recursive, so this relies on the completion
    // being reported after this callback has returned, not from inside Cancel.
    if (cancel_on_data_)
      request->Cancel();
  }
  bool GetAuthCredentials(bool is_proxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    std::lock_guard<std::mutex> hold(lock_);
    auth_question_ = std::string(is_proxy ? "proxy " : "") + host.ToString() +
                     ":" + std::to_string(port) + " " + scheme.ToString() +
                     " " + realm.ToString();
    if (!auth_.answer)
      return false;
    // Answers at once, from inside the callback, before returning true to say that the question is
    // being handled.
    callback->Continue(auth_.username, auth_.password);
    return true;
  }

  // Returns false if the time limit passes first. A completion that came before the call counts as
  // well, because the condition is tested before sleeping.
  bool WaitForCompletion() {
    std::unique_lock<std::mutex> hold(lock_);
    return done_.wait_for(hold, kWaitLimit, [&] { return completions_ > 0; });
  }
  bool WaitForData() {
    std::unique_lock<std::mutex> hold(lock_);
    return done_.wait_for(hold, kWaitLimit, [&] { return !body_.empty(); });
  }

  void set_cancel_on_data() { cancel_on_data_ = true; }
  // Takes no lock, as does expect_thread below, so both must be called before the request is
  // created and callbacks can start.
  void set_auth(AuthAnswer auth) { auth_ = std::move(auth); }
  void expect_thread(CefThreadId thread) { expected_thread_ = thread; }

  int completions() {
    std::lock_guard<std::mutex> hold(lock_);
    return completions_;
  }
  cef_urlrequest_status_t status() {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
  }
  cef_errorcode_t error() {
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
  }
  std::string body() {
    std::lock_guard<std::mutex> hold(lock_);
    return body_;
  }
  int chunks() {
    std::lock_guard<std::mutex> hold(lock_);
    return chunks_;
  }
  std::pair<int64_t, int64_t> last_progress() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_progress_;
  }
  std::string auth_question() {
    std::lock_guard<std::mutex> hold(lock_);
    return auth_question_;
  }
  bool off_thread_calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return off_thread_calls_;
  }

 private:
  // Private, so that the object is destroyed through its reference count and cannot be placed on
  // the stack or deleted directly.
  ~RecordingClient() override = default;

  // Callers hold lock_. One call on the wrong thread sets the flag for good, and later correct
  // calls do not clear it. Without an expected thread nothing is checked.
  void NoteThread() {
    if (expected_thread_ && !CefCurrentlyOn(*expected_thread_))
      off_thread_calls_ = true;
  }

  std::mutex lock_;
  std::condition_variable done_;
  int completions_ = 0;
  cef_urlrequest_status_t status_ = UR_UNKNOWN;
  cef_errorcode_t error_ = ERR_NONE;
  std::string body_;
  int chunks_ = 0;
  std::pair<int64_t, int64_t> last_progress_ = {0, 0};
  std::string auth_question_;
  bool off_thread_calls_ = false;
  std::atomic<bool> cancel_on_data_{false};
  AuthAnswer auth_;
  std::optional<CefThreadId> expected_thread_;

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Passes both strings on as given, which lets tests hand in malformed ones such as "not a url" or
// the method "GET /x".
CefRefPtr<CefRequest> MakeRequest(const std::string& url,
                                  const std::string& method = "GET") {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  return request;
}

class CefURLRequestTest : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the request log starts empty and counts in it
  // belong to one test alone.
  TestServer server_{&Route};
};

TEST_F(CefURLRequestTest, DeliversBodyStatusAndHeaders) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefURLRequest> request =
      CefURLRequest::Create(MakeRequest(server_.Url("/body")), client, nullptr);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, client->status());
  EXPECT_EQ(ERR_NONE, client->error());
  EXPECT_EQ("hello world", client->body());
  // "hello world" is 11 bytes, so the last report must show all of them received out of the 11
  // that Content-Length announced.
  EXPECT_EQ(std::make_pair(int64_t{11}, int64_t{11}), client->last_progress());
  CefRefPtr<CefResponse> response = request->GetResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(200, response->GetStatus());
  EXPECT_EQ("text/plain", response->GetMimeType().ToString());
  EXPECT_EQ("utf-8", response->GetCharset().ToString());
  // The server sends the name as "Content-Length", so this also checks that the lookup ignores
  // case.
  EXPECT_EQ("11", response->GetHeaderByName("content-length").ToString());
  EXPECT_EQ(server_.Url("/body"), response->GetURL().ToString());
  EXPECT_FALSE(request->ResponseWasCached());
  EXPECT_EQ(1, client->completions());
}

// The request status tells whether the transfer worked, not what the server thought of it: a 404
// still ends in UR_SUCCESS. For the redirect, the status and body seen are those of the final
// answer.
TEST_F(CefURLRequestTest, HttpErrorsAndEmptyBodiesAreSuccessfulTransfers) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } const kCases[] = {
      {"/missing", 404, "not here"},
      {"/empty", 200, ""},
      {"/redirect", 200, "hello world"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    CefRefPtr<RecordingClient> client(new RecordingClient());
    CefRefPtr<CefURLRequest> request = CefURLRequest::Create(
        MakeRequest(server_.Url(c.path)), client, nullptr);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_EQ(UR_SUCCESS, request->GetRequestStatus());
    EXPECT_EQ(c.body, client->body());
    ASSERT_TRUE(request->GetResponse());
    EXPECT_EQ(c.status, request->GetResponse()->GetStatus());
  }
}

TEST_F(CefURLRequestTest, SendsMethodHeadersAndBody) {
  CefRefPtr<CefRequest> request = MakeRequest(server_.Url("/echo"), "PUT");
  CefRefPtr<CefPostData> post_data = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  // The length is given because the data holds a zero byte, at which a plain C string would end.
  element->SetToBytes(5, "a\0b\nc");
  post_data->AddElement(element);
  request->SetPostData(post_data);
  request->SetHeaderByName("X-Custom", "value 1", true);
  CefRefPtr<RecordingClient> client(new RecordingClient());
  // The returned reference is dropped at once, so this also requires the transfer to finish
  // without the caller holding on to the request.
  CefURLRequest::Create(request, client, nullptr);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, client->status());
  // Four bytes of "PUT|" and five of body. The explicit 9 keeps the string from being cut at the
  // zero byte.
  EXPECT_EQ(std::string("PUT|a\0b\nc", 9), client->body());
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_NE(std::string::npos,
            server_.requests()[0].headers.find("X-Custom: value 1"));
}

TEST_F(CefURLRequestTest, FailuresCarryTheirError) {
  // A bound socket that does not listen refuses connections.
  int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 again lets the system choose. The socket stays open until the loop is over, so the port
  // remains taken and no other process can start answering on it.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(
      0, bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(
      0, getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length));
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  struct Case {
    std::string url;
    cef_errorcode_t error;
  } const kCases[] = {
      {refused, ERR_CONNECTION_REFUSED},
      {server_.Url("/loop"), static_cast<cef_errorcode_t>(-310)},
      // A redirect may not lead out of http and https.
      {server_.Url("/to-file"), ERR_UNKNOWN_URL_SCHEME},
      {"file:///etc/hostname", ERR_UNKNOWN_URL_SCHEME},
      {"ftp://127.0.0.1/x", ERR_UNKNOWN_URL_SCHEME},
      {"not a url", ERR_INVALID_URL},
  };
  // Every case must still report a completion, including those whose URL cannot be fetched at all,
  // and must deliver no body bytes.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    CefRefPtr<RecordingClient> client(new RecordingClient());
    CefRefPtr<CefURLRequest> request =
        CefURLRequest::Create(MakeRequest(c.url), client, nullptr);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_EQ(UR_FAILED, client->status());
    EXPECT_EQ(c.error, client->error());
    EXPECT_EQ("", client->body());
  }
  close(blocker);
}

TEST_F(CefURLRequestTest, RefusesHeadersThatWouldSplitTheRequest) {
  // The first two cases put a line break into the value, which would begin a new header line. The
  // other two put a space or a colon into the name, where it would no longer be a valid header
  // name.
  struct Case {
    const char* name;
    const char* value;
  } const kCases[] = {
      {"X-Bad", "a\r\nInjected: 1"},
      {"X-Bad", "a\nb"},
      {"X Bad", "a"},
      {"X-Bad:", "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    CefRefPtr<CefRequest> request = MakeRequest(server_.Url("/body"));
    CefRequest::HeaderMap headers = {{c.name, c.value}};
    request->SetHeaderMap(headers);
    CefRefPtr<RecordingClient> client(new RecordingClient());
    CefURLRequest::Create(request, client, nullptr);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_EQ(UR_FAILED, client->status());
    EXPECT_EQ(ERR_INVALID_ARGUMENT, client->error());
  }
  CefRefPtr<RecordingClient> client(new RecordingClient());
  // A method with a space in it would shift the fields of the request line, so it is refused with
  // the same error as a bad header.
  CefURLRequest::Create(MakeRequest(server_.Url("/body"), "GET /x"), client,
                        nullptr);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(ERR_INVALID_ARGUMENT, client->error());
  // The log covers the header cases as well as the method case, so this shows that they were
  // refused before a request reached the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CefURLRequestTest, LargeBodiesArriveWholeInPieces) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefURLRequest::Create(MakeRequest(server_.Url("/big")), client, nullptr);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, client->status());
  EXPECT_EQ(std::string(3 * 1024 * 1024 + 7, 'b'), client->body());
  // More than one piece means the body was passed on while it was arriving, not gathered and
  // delivered in one call.
  EXPECT_GT(client->chunks(), 1);
}

TEST_F(CefURLRequestTest, CancelStopsATransferInFlight) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefURLRequest> request = CefURLRequest::Create(
      MakeRequest(server_.Url("/stall")), client, nullptr);
  // Waiting for the first bytes makes sure the transfer is really under way. The server then sends
  // nothing more, so it cannot complete by itself before Cancel.
  ASSERT_TRUE(client->WaitForData());
  EXPECT_EQ(UR_IO_PENDING, request->GetRequestStatus());
  request->Cancel();
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_CANCELED, client->status());
  EXPECT_EQ(ERR_ABORTED, client->error());
  // Data delivered before the cancel stays with the client.
  EXPECT_EQ("first", client->body());
  // Later calls change nothing.
  request->Cancel();
  EXPECT_EQ(UR_CANCELED, request->GetRequestStatus());
  EXPECT_EQ(1, client->completions());
}

TEST_F(CefURLRequestTest, CancelFromTheClientEndsDelivery) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  client->set_cancel_on_data();
  CefURLRequest::Create(MakeRequest(server_.Url("/big")), client, nullptr);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_CANCELED, client->status());
  // The client cancels from within its first data callback, so no second piece may follow even
  // though most of the 3 MiB body may still be outstanding.
  EXPECT_EQ(1, client->chunks());
  EXPECT_EQ(1, client->completions());
}

TEST_F(CefURLRequestTest, AsksForCredentialsAndHoldsTheRefusalBack) {
  // No credentials: the refusal is the answer, body included.
  CefRefPtr<RecordingClient> refused(new RecordingClient());
  // The client keeps its default AuthAnswer here and so declines when asked.
  CefRefPtr<CefURLRequest> request = CefURLRequest::Create(
      MakeRequest(server_.Url("/auth")), refused, nullptr);
  ASSERT_TRUE(refused->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, refused->status());
  EXPECT_EQ(401, request->GetResponse()->GetStatus());
  EXPECT_EQ("refused", refused->body());
  EXPECT_EQ("127.0.0.1:" + server_.Url("").substr(17) + " Basic tsq",
            refused->auth_question());

  // Credentials given: only the second answer's body arrives.
  CefRefPtr<RecordingClient> allowed(new RecordingClient());
  allowed->set_auth({true, "user", "pw"});
  request = CefURLRequest::Create(MakeRequest(server_.Url("/auth")), allowed,
                                  nullptr);
  ASSERT_TRUE(allowed->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, allowed->status());
  EXPECT_EQ(200, request->GetResponse()->GetStatus());
  // An exact match, so the "refused" body of the first 401 answer must not have been delivered
  // ahead of it.
  EXPECT_EQ("secret", allowed->body());
  // Two exchanges with the server still make one request for the client, with one completion.
  EXPECT_EQ(1, allowed->completions());
}

TEST_F(CefURLRequestTest, CallsBackOnTheCreatingEngineThread) {
  tsq_platform::cef_engine::TaskEnvironment environment(
      tsq_platform::cef_engine::TaskEnvironment::ClockKind::kReal);
  ASSERT_TRUE(environment.started());
  struct Case {
    const char* path;
    cef_urlrequest_status_t status;
  } const kCases[] = {{"/body", UR_SUCCESS}, {"/auth", UR_SUCCESS}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    CefRefPtr<RecordingClient> client(new RecordingClient());
    client->expect_thread(TID_IO);
    // Create is called on the IO thread, which is therefore the thread where the client expects
    // its callbacks.
    ASSERT_TRUE(environment.RunOn(TID_IO, [&] {
      CefURLRequest::Create(MakeRequest(server_.Url(c.path)), client, nullptr);
    }));
    ASSERT_TRUE(
        environment.RunUntil([&] { return client->completions() > 0; }));
    EXPECT_EQ(c.status, client->status());
    // A body that is not empty proves the data callback ran, so the thread check below covers it
    // as well as the completion.
    EXPECT_FALSE(client->body().empty());
    EXPECT_FALSE(client->off_thread_calls());
  }
}

}  // namespace
