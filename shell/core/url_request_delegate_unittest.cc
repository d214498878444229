// URL reads of the file service: the delegate and ReadDataFromURL with a
// scripted engine, then the whole path against a loopback HTTP server.
#include "shell/core/url_request_delegate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/task_environment.h"
#include "platform/mongoose/test/taken_port.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::file_io {
namespace {

using ::testing::HasSubstr;

// One call of a completion function.
struct Outcome {
  bool success = false;
  bool had_data = false;
  std::string data;
  uint32_t size = 0;
  bool on_io_thread = false;
};

// Collects completions; any thread.
class Completions {
 public:
  // Static so that it fits the plain function pointer URLReadCompletion; the object comes back
  // through the context pointer, which must therefore outlive the read.
  static void Record(bool success,
                     const char* data,
                     uint32_t size,
                     void* context) {
    auto* self = static_cast<Completions*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Outcome outcome;
    outcome.success = success;
    outcome.had_data = data != nullptr;
    // Copies the bytes, because the pointer belongs to the delegate's buffer and the outcome is
    // examined after the delegate may be gone.
    if (data)
      outcome.data.assign(data, size);
    outcome.size = size;
    // Taken here, inside the callback, because the thread that later examines the outcome is the
    // test's own.
    outcome.on_io_thread = CefCurrentlyOn(TID_IO);
    self->outcomes_.push_back(outcome);
    // Notified with the mutex still held, so a thread in Wait cannot return before this call is
    // over.
    self->cv_.notify_all();
  }

  // The first outcome, waiting up to 20 s for it.
  std::optional<Outcome> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so an outcome recorded before Wait was called is
    // returned without delay, and a spurious wakeup does not end the wait.
    cv_.wait_for(lock, std::chrono::seconds(20),
                 [this] { return !outcomes_.empty(); });
    if (outcomes_.empty())
      return std::nullopt;
    // Returns a copy and leaves the vector as it is, so count() still gives the total afterwards
    // and a second completion would show up there.
    return outcomes_.front();
  }

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
};

// A finished URL request with a status the test chooses.
class ScriptedURLRequest : public CefURLRequest {
 public:
  // The status and the error are independent: the delegate decides success by the status alone and
  // uses the error only for its log line.
  ScriptedURLRequest(cef_urlrequest_status_t status, cef_errorcode_t error)
      : status_(status), error_(error) {}
  CefRefPtr<CefRequest> GetRequest() override { return nullptr; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return nullptr; }
  cef_urlrequest_status_t GetRequestStatus() override { return status_; }
  cef_errorcode_t GetRequestError() override { return error_; }
  CefRefPtr<CefResponse> GetResponse() override { return nullptr; }
  bool ResponseWasCached() override { return false; }
  void Cancel() override {}

 private:
  cef_urlrequest_status_t status_;
  cef_errorcode_t error_;

  IMPLEMENT_REFCOUNTING(ScriptedURLRequest);
};

// Runs posted tasks at once (or refuses them) and keeps the URL requests it
// is asked to start, so the test plays the engine's part.
class ScriptedManager : public test::StatOnlyFileIOManager {
 public:
  // When set, PostTask returns false and drops the closure without running it, which imitates an
  // IO thread that cannot be reached.
  bool refuse_tasks = false;
  std::vector<CefRefPtr<CefRequest>> requests;
  std::vector<CefRefPtr<URLRequestDelegate>> delegates;

  // Runs the closure on the calling thread before returning, so whatever ReadDataFromURL posts has
  // already happened when it returns and the tests need no waiting.
  bool PostTask(CefThreadId thread, base::OnceClosure closure) override {
    EXPECT_EQ(thread, TID_IO);
    if (refuse_tasks)
      return false;
    std::move(closure).Run();
    return true;
  }
  // Records the request without starting it. No end is ever reported by itself, which is how a
  // test can see that the completion has not been called too early.
  void CreateUrlRequest(CefRefPtr<CefRequest> request,
                        CefRefPtr<URLRequestDelegate> delegate) override {
    requests.push_back(request);
    delegates.push_back(delegate);
  }

 private:
  // Private because the manager is reference counted: it is released through scoped_refptr and
  // cannot be placed on the stack.
  ~ScriptedManager() override = default;
};

TEST(URLReadTest, StartsOneGetOfTheUrl) {
  scoped_refptr<ScriptedManager> manager = new ScriptedManager();
  Completions completions;
  ASSERT_TRUE(manager->ReadDataFromURL("https://static.example/data.json",
                                       &Completions::Record, &completions));
  ASSERT_EQ(manager->requests.size(), 1u);
  CefRefPtr<CefRequest> request = manager->requests[0];
  EXPECT_EQ(request->GetMethod().ToString(), "GET");
  EXPECT_EQ(request->GetURL().ToString(), "https://static.example/data.json");
  CefRequest::HeaderMap headers;
  // GetHeaderMap fills the map passed in; with the null post data checked below, an empty map
  // shows that the read adds neither headers nor a body of its own.
  request->GetHeaderMap(headers);
  EXPECT_TRUE(headers.empty());
  EXPECT_EQ(request->GetPostData(), nullptr);
  EXPECT_EQ(completions.count(), 0u);  // not before the request ends
}

TEST(URLReadTest, RefusesAnEmptyUrlOrNoCompletion) {
  scoped_refptr<ScriptedManager> manager = new ScriptedManager();
  Completions completions;
  // Bad arguments are reported by the false result alone. The completion must stay uncalled, or a
  // caller that handles both would process the same failure twice.
  EXPECT_FALSE(
      manager->ReadDataFromURL("", &Completions::Record, &completions));
  EXPECT_FALSE(
      manager->ReadDataFromURL(nullptr, &Completions::Record, &completions));
  EXPECT_FALSE(manager->ReadDataFromURL("https://x", nullptr, &completions));
  EXPECT_TRUE(manager->requests.empty());
  EXPECT_EQ(completions.count(), 0u);
}

TEST(URLReadTest, AReadThatCannotReachTheIoThreadFailsAtOnce) {
  core::test::LogCapture log;
  scoped_refptr<ScriptedManager> manager = new ScriptedManager();
  manager->refuse_tasks = true;
  Completions completions;
  // The result is true although the task was refused: it says that the arguments were accepted,
  // and the failure then arrives through the completion.
  EXPECT_TRUE(manager->ReadDataFromURL("https://x/y", &Completions::Record,
                                       &completions));
  ASSERT_EQ(completions.count(), 1u);
  // The count of 1 was asserted just above, so Wait returns at once and the optional can be
  // dereferenced unchecked.
  std::optional<Outcome> outcome = completions.Wait();
  EXPECT_FALSE(outcome->success);
  EXPECT_FALSE(outcome->had_data);
  EXPECT_EQ(outcome->size, 0u);
  EXPECT_THAT(log.Text(),
              HasSubstr("ReadDataFromURL could not reach the IO thread"));
}

// Feeds the delegate by hand, without manager or engine. In the first row the pieces of 2, 0 and 3
// bytes give "abcde" with size 5. Rows without any bytes expect a null data pointer, even on
// success, because the delegate passes null for an empty body.
TEST(URLReadTest, TheDelegateHandsOverWhatArrived) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    cef_urlrequest_status_t status;
    bool success;
    bool had_data;
    std::string data;
  } cases[] = {
      {"body in pieces", {"ab", "", "cde"}, UR_SUCCESS, true, true, "abcde"},
      {"empty body", {}, UR_SUCCESS, true, false, ""},
      {"failure after some bytes", {"par"}, UR_FAILED, false, true, "par"},
      {"failure before any byte", {}, UR_FAILED, false, false, ""},
      {"cancelled", {}, UR_CANCELED, false, false, ""},
  };
  for (const Case& c : cases) {
    core::test::LogCapture log;
    Completions completions;
    CefRefPtr<URLRequestDelegate> delegate =
        new URLRequestDelegate(&Completions::Record, &completions);
    // Each failing row carries the same error code, the cancelled one included, so one expected
    // log text serves them all.
    CefRefPtr<CefURLRequest> request = new ScriptedURLRequest(
        c.status, c.success ? ERR_NONE : ERR_CONNECTION_REFUSED);
    for (const std::string& chunk : c.chunks)
      delegate->OnDownloadData(request, chunk.data(), chunk.size());
    delegate->OnDownloadData(request, nullptr, 5);  // ignored
    delegate->OnRequestComplete(request);
    delegate->OnRequestComplete(request);  // a second end changes nothing
    ASSERT_EQ(completions.count(), 1u) << c.what;
    Outcome outcome = *completions.Wait();
    EXPECT_EQ(outcome.success, c.success) << c.what;
    EXPECT_EQ(outcome.had_data, c.had_data) << c.what;
    EXPECT_EQ(outcome.data, c.data) << c.what;
    EXPECT_EQ(outcome.size, c.data.size()) << c.what;
    if (!c.success) {
      // A substring match is needed because the failure is logged twice: the second
      // OnRequestComplete no longer reaches the completion, but it still writes its error line.
      EXPECT_THAT(
          log.Text(),
          HasSubstr("CefRequest failed with error " +
                    std::to_string(static_cast<int>(ERR_CONNECTION_REFUSED))))
          << c.what;
    }
  }
}

TEST(URLReadTest, TheDelegateSuppliesNoCredentials) {
  core::test::LogCapture log;
  CefRefPtr<URLRequestDelegate> delegate =
      new URLRequestDelegate(nullptr, nullptr);
  // The null callback is fine here because the delegate does not touch it; it only answers false.
  EXPECT_FALSE(delegate->GetAuthCredentials(false, "host", 443, "realm",
                                            "basic", nullptr));
  // With a null completion the end of the request can be seen only in the log, so that line is
  // what the test checks.
  delegate->OnRequestComplete(new ScriptedURLRequest(UR_SUCCESS, ERR_NONE));
  EXPECT_THAT(log.Text(),
              HasSubstr("No callback function provided to URLRequestDelegate"));
}

// A loopback HTTP/1.0 server with a few fixed answers, served one connection
// at a time on a thread of its own.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    // The port stays 0 from the initialiser, so the kernel picks a free one and parallel test runs
    // do not collide; getsockname below reads back the number chosen.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      // A constructor cannot use ASSERT macros, which return a value-less failure, so the failure
      // is added by hand. The thread is then not started and port_ stays 0.
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, after port_ is set, because the serving thread reads port_ through Url()
    // without a lock.
    thread_ = std::thread([this] { Serve(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    stop_ = true;
    // On Linux this makes a blocked accept() return with an error, which ends Serve; without it
    // the join below could wait forever.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    // Not joinable when the constructor gave up early. A thread that was started must be joined,
    // since destroying a joinable std::thread terminates the process.
    if (thread_.joinable())
      thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve() {
    while (!stop_) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0)
        return;
      std::string request;
      char buffer[1024];
      // The headers may arrive in several pieces, so reading goes on until the blank line that
      // ends them. A GET has no body, so nothing follows.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
        // The client closed or the read failed; what came so far is still answered, and an empty
        // request gets the 400 reply.
        if (n <= 0)
          break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string answer = Answer(request);
      // MSG_NOSIGNAL turns writing to a client that has gone into an error return instead of a
      // SIGPIPE that would kill the test process.
      send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  static std::string Reply(const std::string& status,
                           const std::string& extra,
                           const std::string& body) {
    // Content-Length is computed from the body, so the client can tell a whole answer from a cut
    // one: "no such thing" gives 13.
    return "HTTP/1.0 " + status +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "Connection: close\r\n\r\n" + body;
  }

  std::string Answer(const std::string& request) {
    // rfind with position 0 tests for a prefix only. The blank after the path keeps a longer path
    // such as "/bodyguard" from matching.
    if (request.rfind("GET /body ", 0) == 0)
      return Reply("200 OK", "", "hello from the server");
    if (request.rfind("GET /missing ", 0) == 0)
      return Reply("404 Not Found", "", "no such thing");
    if (request.rfind("GET /empty ", 0) == 0)
      return Reply("200 OK", "", "");
    // Points back at this server, so following it takes a second connection, which is accepted
    // once this one is closed.
    if (request.rfind("GET /redirect ", 0) == 0)
      return Reply("302 Found", "Location: " + Url("/body") + "\r\n", "");
    // No row of the test expects this text, so a malformed or unknown request shows up as a data
    // mismatch.
    return Reply("400 Bad Request", "", "unexpected request");
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(URLReadTest, ReadsFromALoopbackServer) {
  // Declared first and so destroyed last, after the server, the reserved port and the manager.
  tsq_platform::cef_engine::TaskEnvironment engine(
      tsq_platform::cef_engine::TaskEnvironment::ClockKind::kReal);
  ASSERT_TRUE(engine.started());
  LoopbackServer server;
  // Supplies the port for the "nobody listening" row, where the read has to fail.
  tsq_mongoose::test::TakenPort closed(
      tsq_mongoose::test::TakenPort::Mode::kRefusing);
  ASSERT_GT(closed.port(), 0);
  scoped_refptr<FileIOManagerBase> manager = new test::StatOnlyFileIOManager();
  struct Case {
    const char* what;
    std::string url;
    bool success;
    std::string data;
  } cases[] = {
      {"a body", server.Url("/body"), true, "hello from the server"},
      {"an error page is still a transfer", server.Url("/missing"), true,
       "no such thing"},
      {"an empty body", server.Url("/empty"), true, ""},
      {"a redirect is followed", server.Url("/redirect"), true,
       "hello from the server"},
      {"nobody listening",
       "http://127.0.0.1:" + std::to_string(closed.port()) + "/body", false,
       ""},
  };
  for (const Case& c : cases) {
    core::test::LogCapture log;
    Completions completions;
    ASSERT_TRUE(manager->ReadDataFromURL(c.url.c_str(), &Completions::Record,
                                         &completions))
        << c.what;
    // Unlike in the scripted tests the outcome comes from another thread, so Wait may time out;
    // the check below stops the test before an empty optional is used.
    std::optional<Outcome> outcome = completions.Wait();
    ASSERT_TRUE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome->success, c.success) << c.what;
    EXPECT_EQ(outcome->data, c.data) << c.what;
    // An empty body arrives as a null pointer, so data is expected exactly when the text is not
    // empty.
    EXPECT_EQ(outcome->had_data, !c.data.empty()) << c.what;
    EXPECT_TRUE(outcome->on_io_thread) << c.what;
    // The request lets go of its client once the completion is delivered; the
    // failure line is written after the completion, so wait for the IO thread.
    EXPECT_TRUE(engine.RunUntilIdle()) << c.what;
    if (!c.success) {
      EXPECT_THAT(log.Text(), HasSubstr("CefRequest failed with error "))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace tsq_shell::file_io
