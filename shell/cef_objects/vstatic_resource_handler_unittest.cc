/*
 * Tests the handler at three levels: against a real local server through an in-process engine,
 * with a read held open across a cancel, and through a bare driver that needs no page.
 * CountingFiles performs real reads, while DeferredFiles stores the completion so that a test
 * picks the moment it runs. OpenSignal adds the ordering that a completion from another thread
 * needs. Together they cover bodies, MIME types, CORS origins, failures and the lifetime of a
 * pending read.
 */
#include "shell/cef_objects/vstatic_resource_handler.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/cef/engine/test/in_process_engine.h"
#include "platform/mongoose/test/taken_port.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "shell/http_server/preview_server.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using test::MemoryFileIOManager;
using tsq_platform::cef_engine::FetchRequest;
using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppOrigin[] = "https://app.example";

// The file service with its real URL reader, counting the reads it starts.
class CountingFiles : public MemoryFileIOManager {
 public:
  bool ReadDataFromURL(const char* url,
                       file_io::URLReadCompletion completion,
                       void* context) override {
    // Counted before the read is tried, so a read that is refused counts too.
    ++reads;
    return MemoryFileIOManager::ReadDataFromURL(url, completion, context);
  }

  // Atomic so that a test can look at the count from a thread other than the one that starts the
  // reads.
  std::atomic<int> reads{0};

 private:
  ~CountingFiles() override = default;
};

// A URL reader that keeps the read pending until the test completes it.
class DeferredFiles : public MemoryFileIOManager {
 public:
  // Returning true without completing leaves the handler with its extra reference and its callback
  // still held. There is room for one read: a second call would overwrite the first, whose handler
  // reference would then not be released.
  bool ReadDataFromURL(const char* url,
                       file_io::URLReadCompletion completion,
                       void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied, because the caller's pointer need not outlive the call.
    url_ = url ? url : "";
    completion_ = completion;
    context_ = context;
    return true;
  }

  bool pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A non-null completion is what marks a read as pending; Complete clears it.
    return completion_ != nullptr;
  }
  std::string url() {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  // Runs the completion of the pending read once.
  void Complete(bool success, const std::string& data) {
    file_io::URLReadCompletion completion;
    void* context;
    {
      // The lock covers the hand-over and is gone before the completion runs, so code reached from
      // there may call back into this object without deadlocking on the non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking the completion out makes a second Complete do nothing, which matters because the
      // first has already released the handler's reference.
      completion = std::exchange(completion_, nullptr);
      context = context_;
    }
    if (completion) {
      // Empty data goes out as a null pointer with size 0, which ProcessData has to accept as a
      // successful read without a body.
      completion(success, data.empty() ? nullptr : data.data(),
                 static_cast<uint32_t>(data.size()), context);
    }
  }

 private:
  ~DeferredFiles() override = default;

  std::mutex mutex_;
  std::string url_;
  file_io::URLReadCompletion completion_ = nullptr;
  void* context_ = nullptr;
};

// Hands a request on to |inner| and tells when the inner Open has returned.
// The URL reader completes on the thread that opened the request, after
// Open; a test that completes reads from a thread of its own waits for this
// so that the completion never runs while Open still does.
class OpenSignal : public CefResourceHandler {
 public:
  explicit OpenSignal(CefRefPtr<CefResourceHandler> inner)
      : inner_(std::move(inner)) {}

  bool opened() const { return opened_.load(); }

  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    const bool result = inner_->Open(request, handle_request, callback);
    // Set after the inner Open has returned, so a thread that sees true also sees the handler's
    // opening_ back at false and takes the Continue path.
    opened_ = true;
    return result;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirect_url) override {
    inner_->GetResponseHeaders(response, response_length, redirect_url);
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    return inner_->Read(data_out, bytes_to_read, bytes_read, callback);
  }
  void Cancel() override { inner_->Cancel(); }

 private:
  const CefRefPtr<CefResourceHandler> inner_;
  std::atomic<bool> opened_{false};

  IMPLEMENT_REFCOUNTING(OpenSignal);
};

// A page on the app's origin whose requests to the local static host are
// answered by VstaticResourceHandler, fetching from a real server on
// 127.0.0.1.
class VstaticHandlerTest : public ::testing::Test {
 protected:
  // Order matters: the files and the server must exist before base_url_ is known, and the client
  // must exist before the browser that uses it.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Content unique to this test, so a server of a test running beside
    // this one on a reused port cannot pass for this one.
    json_ = "{\"folder\":\"" + folder_.path() + "\"}";
    folder_.Write("data.json", json_);
    // The explicit length of 9 keeps the two NUL bytes; built from the literal alone, the string
    // would end after 4 bytes. The upper-case name also checks that the MIME lookup ignores case.
    folder_.Write("ARCHIVE.ZIP", std::string("PK\x03\x04\0\0zip", 9));
    folder_.Write("feed.xml", "<feed/>");
    folder_.Write("page.html", "<p>page</p>");
    server_ = std::make_unique<http_server::PreviewServer>(
        std::make_unique<http_server::MongooseWrapper>());
    ASSERT_TRUE(server_->StartServer(folder_.path().c_str()));
    base_url_ = server_->base_url();  // "http://localhost:PORT/"

    // The prefix stops before the port, so a URL on any localhost port gets a
    // VstaticResourceHandler. The unreachable-host test relies on this.
    client_ = new test::HandlerTestClient(
        [this](CefRefPtr<CefRequest> request) {
          return CefRefPtr<CefResourceHandler>(new VstaticResourceHandler(
              files_, request->GetURL().ToString().c_str()));
        },
        "http://localhost:");
    ASSERT_TRUE(engine_.started());
    // A canned document gives the page the app's origin without touching the network, which makes
    // its requests to localhost cross-origin.
    engine_.SetNetworkResponse("https://app.example/", 200, "text/html",
                               "<html></html>");
    page_ = engine_.page(
        engine_.CreateBrowser(client_, std::string(kAppOrigin) + "/"));
    ASSERT_TRUE(page_.valid());
  }

  // Members are destroyed in reverse order, so the page and the engine go before the client,
  // server, folder and file service that their requests use.
  scoped_refptr<CountingFiles> files_ = new CountingFiles();
  tsq_testing::TemporaryFolder folder_;
  std::string json_;
  std::unique_ptr<http_server::PreviewServer> server_;
  std::string base_url_;
  CefRefPtr<test::HandlerTestClient> client_;
  InProcessEngine engine_;
  TestPage page_;
};

// Runs the whole path for four file types. The MIME type follows the URL's extension, and the zip
// body shows that NUL bytes survive the trip.
TEST_F(VstaticHandlerTest, AnswersWithTheFetchedFile) {
  struct {
    const char* name;
    int status;
    const char* mime_type;
    std::string body;
  } cases[] = {
      {"data.json", 200, "text/json", json_},
      {"ARCHIVE.ZIP", 200, "application/x-zip-compressed",
       std::string("PK\x03\x04\0\0zip", 9)},
      {"feed.xml", 200, "text/xml", "<feed/>"},
      {"page.html", 200, "text/html", "<p>page</p>"},
  };
  for (const auto& c : cases) {
    FetchResponse answer = page_.Fetch(base_url_ + c.name);
    ASSERT_TRUE(answer.completed) << c.name;
    EXPECT_TRUE(answer.handled) << c.name;
    EXPECT_EQ(c.status, answer.status) << c.name;
    EXPECT_EQ(c.mime_type, answer.mime_type) << c.name;
    EXPECT_EQ(c.body, answer.body) << c.name;
    // The length is that of the fetched bytes, for example 7 for "<feed/>".
    EXPECT_EQ(std::to_string(c.body.size()), answer.Header("Content-Length"))
        << c.name;
    EXPECT_EQ(kAppOrigin, answer.Header("Access-Control-Allow-Origin"))
        << c.name;
    EXPECT_EQ("max-age=0, no-cache, no-store", answer.Header("Cache-Control"));
  }
}

// The static host's error page counts as a fetched file: the URL reader
// reports a transfer that ended normally, whatever its status.
TEST_F(VstaticHandlerTest, AnUpstreamErrorPageIsAnsweredAsFetched) {
  // No such file was written to the folder, so the server answers with its own error text. The
  // handler still sets 200, and labels the plain text as JSON because the URL ends in ".json".
  FetchResponse answer = page_.Fetch(base_url_ + "missing.json");
  ASSERT_TRUE(answer.completed);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("text/json", answer.mime_type);
  EXPECT_EQ("Not Found\n", answer.body);
  EXPECT_EQ(std::to_string(answer.body.size()),
            answer.Header("Content-Length"));
}

// The read starts but the connection is refused, so the failure arrives through ReadDataCallback
// with success false rather than through a false return from ReadDataFromURL.
TEST_F(VstaticHandlerTest, AnUnreachableHostAnswers404WithoutBody) {
  core::test::LogCapture log;
  // Held for the whole test so that the port stays refusing while the fetch runs.
  tsq_mongoose::test::TakenPort closed(
      tsq_mongoose::test::TakenPort::Mode::kRefusing);
  ASSERT_GT(closed.port(), 0);
  FetchResponse answer = page_.Fetch(
      "http://localhost:" + std::to_string(closed.port()) + "/data.json");
  ASSERT_TRUE(answer.completed);
  EXPECT_EQ(404, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_EQ("0", answer.Header("Content-Length"));
  EXPECT_NE(std::string::npos,
            log.Text().find("VstaticResourceHandler request failed"));
  // The message text spells the name in mixed case, so this lower-case match has to come from what
  // the logging adds to the entry.
  EXPECT_NE(std::string::npos, log.Text().find("vstatic_resource_handler"));
}

TEST_F(VstaticHandlerTest, APreflightIsAnsweredWithoutFetching) {
  FetchRequest preflight;
  preflight.url = base_url_ + "data.json";
  preflight.method = "OPTIONS";
  preflight.headers = {{"Origin", kAppOrigin},
                       {"Access-Control-Request-Headers", "content-type"}};
  FetchResponse answer = page_.Fetch(preflight);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_EQ(kAppOrigin, answer.Header("Access-Control-Allow-Origin"));
  // Still 0, so the OPTIONS request was answered before reaching the file service.
  EXPECT_EQ(0, files_->reads.load());
  // A HEAD request is fetched and answered like a GET.
  FetchResponse head = page_.Fetch(base_url_ + "feed.xml", "HEAD");
  EXPECT_EQ(200, head.status);
  // The HEAD request accounts for the single read, which also confirms that the preflight added
  // none.
  EXPECT_EQ(1, files_->reads.load());
}

// Cancels between the start of a read and its completion. By then the engine may have dropped its
// references, and the one taken in OpenResponseInternal keeps the context pointer valid.
TEST(VstaticHandlerCancelTest, ACancelledRequestOutlivesItsPendingRead) {
  scoped_refptr<DeferredFiles> files = new DeferredFiles();
  CefRefPtr<test::HandlerTestClient> client = new test::HandlerTestClient(
      [files](CefRefPtr<CefRequest> request) {
        return CefRefPtr<CefResourceHandler>(new VstaticResourceHandler(
            files, request->GetURL().ToString().c_str()));
      },
      "https://static.example/");
  InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html", "");
  TestPage page =
      engine.page(engine.CreateBrowser(client, std::string(kAppOrigin) + "/"));
  FetchRequest request;
  request.url = "https://static.example/data.json";
  auto pending = page.StartFetch(request);
  // Cancelling before the read is pending would not exercise the extra reference, so the test
  // waits for it first.
  ASSERT_TRUE(engine.RunUntil([&] { return files->pending(); }));
  EXPECT_EQ("https://static.example/data.json", files->url());
  pending.Cancel();
  // Lets the cancel take full effect before the completion runs.
  engine.RunUntilIdle();
  // The completion still finds the handler and then lets it go.
  ASSERT_TRUE(
      engine.RunOn(TID_IO, [&] { files->Complete(true, "{\"late\":1}"); }));
  // Runs whatever the late completion left queued while the engine is still alive. No answer
  // remains to be checked; the test is about the completion reaching a live handler.
  engine.RunUntilIdle();
}

// Origins for the answer, through the framework's own driver.
TEST(VstaticHandlerOriginTest, TheOriginComesFromOriginElseTheReferrer) {
  struct {
    const char* origin;
    const char* referrer;
    const char* allowed;
  } cases[] = {
      {"https://a.example", "https://b.example/page", "https://a.example"},
      {nullptr, "https://b.example:8443/dir/page?x=1",
       "https://b.example:8443"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // A fresh reader for each case, so pending() cannot report a read left from the case before.
    scoped_refptr<DeferredFiles> files = new DeferredFiles();
    CefRefPtr<VstaticResourceHandler> handler =
        new VstaticResourceHandler(files, "https://static.example/a.json");
    CefRequest::HeaderMap headers;
    if (c.origin)
      headers.emplace("Origin", c.origin);
    CefRefPtr<CefRequest> request =
        test::MakeRequest("https://static.example/a.json", "GET", headers);
    if (c.referrer)
      request->SetReferrer(c.referrer, REFERRER_POLICY_DEFAULT);
    CefRefPtr<OpenSignal> signal = new OpenSignal(handler);
    // The completion comes from a second thread because DriveRequest occupies this one until the
    // answer is there.
    std::thread completer([&] {
      // Both conditions are needed: pending() turns true while Open is still running, and
      // completing then would race with the handler's unlocked fields.
      tsq_testing::WaitUntil(
          [&] { return signal->opened() && files->pending(); });
      files->Complete(true, "{}");
    });
    test::HandlerAnswer answer = test::DriveRequest(signal, request);
    // Joined before the loop body ends, since the thread's lambda refers to locals of this
    // iteration.
    completer.join();
    EXPECT_EQ(200, answer.status) << c.allowed;
    EXPECT_EQ("{}", answer.body) << c.allowed;
    // Exactly one value, which checks that the referrer's origin replaced the shared header
    // instead of being added beside it.
    ASSERT_EQ(1u, answer.headers.count("Access-Control-Allow-Origin"))
        << c.allowed;
    EXPECT_EQ(c.allowed, answer.Header("Access-Control-Allow-Origin"));
  }
}

// Covers the two ways a read fails to start: no file service at all, and a real reader that turns
// down an empty URL. No completion follows in either case, so a handler waiting for one would hang
// the request.
TEST(VstaticHandlerOriginTest, ReadsThatCannotStartAnswerAtOnce) {
  core::test::LogCapture log;
  struct {
    scoped_refptr<file_io::FileIOManagerBase> files;
    const char* url;
  } cases[] = {
      {nullptr, "https://static.example/a.json"},
      {new CountingFiles(), ""},
  };
  for (const auto& c : cases) {
    CefRefPtr<VstaticResourceHandler> handler =
        new VstaticResourceHandler(c.files, c.url);
    test::HandlerAnswer answer =
        test::DriveRequest(handler, test::MakeRequest(c.url, "GET"));
    // True means that the handler has answered within Open and that no Continue will follow.
    EXPECT_TRUE(answer.handle_request) << c.url;
    EXPECT_EQ(404, answer.status) << c.url;
    EXPECT_EQ("", answer.body) << c.url;
  }
}

}  // namespace
}  // namespace tsq_shell
