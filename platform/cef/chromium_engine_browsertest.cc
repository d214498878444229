// The engine API driven by a real Chromium: a page of the test's own, served
// by the client's resource handlers, and the handler calls it causes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; the compiler ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_render_process_handler.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/chromium_engine_backend.h"
#include "platform/cef/engine_context.h"
#include "platform/cef/engine_selection.h"
#include "platform/cef/intercepted_urls.h"
#include "platform/cef/test/recording_client.h"
#include "platform/devtools/browser_launch_options.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/stream_body.h"
#include "platform/devtools/targets.h"
#include "platform/devtools/test/byte_pattern.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"
#include "testing/x11_display.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using tsq_platform::devtools::Checksum;
using tsq_platform::devtools::Pattern;

constexpr char kAppUrl[] = "https://app.test/";
constexpr int64_t kWaitMs = 30000;

constexpr char kPage[] = R"(<!doctype html><title>engine test</title>
<script>
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + (i >> 9)) & 255;
  return bytes;
}
const seenAtParse = [typeof velkorShell, typeof velkorShell.add];
addEventListener('message', (e) => { window.fromFrame = e.data; });
velkorShell.addEventListener('ping', (e) => { window.pinged = e.detail; });
function checksum(buffer) {
  const bytes = new Uint8Array(buffer);
  let h = 0;
  for (let i = 0; i < bytes.length; ++i) h = (Math.imul(h, 31) + bytes[i]) >>> 0;
  return h;
}
</script>)";

struct Answer {
  int status = 200;
  std::string mime = "text/plain";
  CefResponse::HeaderMap headers;
  std::string body;
  // Bytes announced and served after a skip; -1 for the whole body.
  int64_t length = -1;
};

// Serves one prepared answer, a few kilobytes per read.
class FixedHandler : public CefResourceHandler {
 public:
  explicit FixedHandler(Answer answer) : answer_(std::move(answer)) {}

  bool Open(CefRefPtr<CefRequest>,
            bool& handle_request,
            CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString&) override {
    response->SetStatus(answer_.status);
    response->SetMimeType(answer_.mime);
    response->SetHeaderMap(answer_.headers);
    response_length = answer_.length >= 0
                          ? answer_.length
                          : static_cast<int64_t>(answer_.body.size());
  }
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback>) override {
    offset_ = std::min(answer_.body.size(),
                       offset_ + static_cast<size_t>(bytes_to_skip));
    start_ = offset_;
    bytes_skipped = bytes_to_skip;
    return true;
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override {
    const size_t end =
        answer_.length >= 0
            ? std::min(answer_.body.size(),
                       start_ + static_cast<size_t>(answer_.length))
            : answer_.body.size();
    const size_t left = end - offset_;
    bytes_read = static_cast<int>(
        std::min(left, static_cast<size_t>(std::min(bytes_to_read, 65536))));
    if (bytes_read == 0)
      return false;
    memcpy(data_out, answer_.body.data() + offset_, bytes_read);
    offset_ += bytes_read;
    return true;
  }
  void Cancel() override {}

 private:
  Answer answer_;
  size_t offset_ = 0;
  size_t start_ = 0;
  IMPLEMENT_REFCOUNTING(FixedHandler);
};

// Byte i of a generated answer: cheap, and without a period short enough
// to hide a lost or repeated piece.
inline char GeneratedByte(uint64_t i) {
  return static_cast<char>((i * 7 + (i >> 9) + (i >> 20)) & 255);
}

uint32_t GeneratedChecksum(uint64_t size) {
  uint32_t h = 0;
  for (uint64_t i = 0; i < size; ++i)
    h = h * 31 + static_cast<unsigned char>(GeneratedByte(i));
  return h;
}

// Produces |size| generated bytes as it is read, holding none of them.
class GeneratedHandler : public CefResourceHandler {
 public:
  GeneratedHandler(uint64_t size, CefResponse::HeaderMap headers)
      : size_(size), headers_(std::move(headers)) {}

  bool Open(CefRefPtr<CefRequest>,
            bool& handle_request,
            CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("application/octet-stream");
    response->SetHeaderMap(headers_);
    response_length = static_cast<int64_t>(size_);
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override {
    const uint64_t n =
        std::min<uint64_t>(size_ - offset_, static_cast<uint64_t>(bytes_to_read));
    char* out = static_cast<char*>(data_out);
    for (uint64_t i = 0; i < n; ++i)
      out[i] = GeneratedByte(offset_ + i);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  const uint64_t size_;
  const CefResponse::HeaderMap headers_;
  uint64_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(GeneratedHandler);
};

CefResponse::HeaderMap Cors() {
  CefResponse::HeaderMap headers;
  headers.emplace("Access-Control-Allow-Origin", "https://app.test");
  headers.emplace("Access-Control-Allow-Methods",
                  "GET, POST, PUT, DELETE, PATCH, OPTIONS, HEAD");
  headers.emplace("Access-Control-Allow-Headers",
                  "Content-Type, X-Test, Range");
  headers.emplace("Access-Control-Expose-Headers", "X-Method, Content-Range");
  headers.emplace("Access-Control-Max-Age", "0");
  return headers;
}

// The native functions the render side installs as window.velkorShell:
// add(a, b), and note(text), which refuses anything but one text.
class TestApp : public CefApp,
                public CefRenderProcessHandler,
                public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return this;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    if (!frame->IsMain())
      return;
    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    shell->SetValue("version", CefV8Value::CreateString("1.2"),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    for (const char* name : {"add", "note"}) {
      shell->SetValue(name, CefV8Value::CreateFunction(name, this),
                      V8_PROPERTY_ATTRIBUTE_NONE);
    }
    context->GetGlobal()->SetValue("velkorShell", shell,
                                   V8_PROPERTY_ATTRIBUTE_NONE);
  }
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    if (name.ToString() == "add") {
      if (arguments.size() != 2 || !arguments[0]->IsInt() ||
          !arguments[1]->IsInt()) {
        exception = "add takes two integers";
        return true;
      }
      retval = CefV8Value::CreateInt(arguments[0]->GetIntValue() +
                                     arguments[1]->GetIntValue());
      return true;
    }
    if (arguments.size() != 1 || !arguments[0]->IsString()) {
      exception = "note takes one text";
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    noted_.push_back(arguments[0]->GetStringValue().ToString());
    return true;
  }
  std::vector<std::string> noted() {
    std::lock_guard<std::mutex> lock(mu_);
    return noted_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> noted_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// The app's answers: its pages, a cross-origin frame and the shell's test
// endpoints, with a record of what the page asked for. Shared by the test
// and the handler factory of its clients; any thread.
class AppServer {
 public:
  // TID_IO: the handler for |request| of |frame|; null for the network.
  CefRefPtr<CefResourceHandler> Serve(CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefRequest> request) {
    const std::string url = request->GetURL().ToString();
    if (frame && !frame->IsMain()) {
      std::lock_guard<std::mutex> lock(mu_);
      sub_frame_requests_.push_back(url + " in " + frame->GetURL().ToString());
    }
    const std::string method = request->GetMethod().ToString();
    std::string body;
    if (CefRefPtr<CefPostData> post = request->GetPostData()) {
      CefPostData::ElementVector elements;
      post->GetElements(elements);
      for (auto& element : elements) {
        std::string part(element->GetBytesCount(), '\0');
        element->GetBytes(part.size(), part.data());
        body += part;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(method + " " + url);
      if (method == "POST" && url.ends_with("/upload"))
        upload_ = body;
    }
    Answer answer;
    if (url == "https://other.test/frame") {
      answer.mime = "text/html";
      answer.body =
          "<script>parent.postMessage(typeof velkorShell, '*');"
          "fetch('https://velkor-shell/echo?from-frame')</script>";
      return new FixedHandler(answer);
    }
    if (url == std::string(kAppUrl) + "first") {
      // The page's very first sub-resource is the shell's.
      answer.mime = "text/html";
      answer.body =
          "<!doctype html><script src='https://velkor-shell/first.js'>"
          "</script><title>first</title>";
      return new FixedHandler(answer);
    }
    if (url == kAppUrl || url == std::string(kAppUrl) + "second") {
      answer.mime = "text/html";
      answer.body = kPage;
      return new FixedHandler(answer);
    }
    if (!url.starts_with("https://velkor-shell/"))
      return nullptr;
    answer.headers = Cors();
    if (method == "OPTIONS" &&
        request->GetHeaderByName("Access-Control-Request-Method").length()) {
      answer.status = 204;
      return new FixedHandler(answer);
    }
    if (url.ends_with("/first.js")) {
      answer.mime = "text/javascript";
      answer.body = "window.firstRan = true;";
    } else if (url.ends_with("/echo")) {
      answer.headers.emplace("X-Method", method);
      answer.body = method + ":" + body;
    } else if (url.ends_with("/no-content")) {
      answer.status = 204;
      answer.body = "{\"success\":true}";
    } else if (url.ends_with("/upload")) {
      answer.body = std::to_string(body.size());
    } else if (url.ends_with("/ranged")) {
      // One range of a 1000-byte resource, as file streaming answers it.
      size_t first = 0;
      size_t last = 0;
      const std::string range = request->GetHeaderByName("Range").ToString();
      if (sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last) != 2 ||
          last < first || first >= 1000) {
        answer.status = 416;
      } else {
        last = std::min<size_t>(last, 999);
        answer.status = 206;
        answer.body = Pattern(1000);
        answer.length = static_cast<int64_t>(last - first + 1);
        answer.headers.emplace("Content-Range",
                               "bytes " + std::to_string(first) + "-" +
                                   std::to_string(last) + "/1000");
      }
    } else if (url.ends_with("/large")) {
      answer.mime = "application/octet-stream";
      answer.body = Pattern(3 << 20);
    } else if (url.find("/generated?size=") != std::string::npos) {
      return new GeneratedHandler(
          std::stoull(url.substr(url.find('=') + 1)), answer.headers);
    } else {
      answer.status = 404;
    }
    return new FixedHandler(answer);
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::vector<std::string> sub_frame_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return sub_frame_requests_;
  }
  std::string upload() {
    std::lock_guard<std::mutex> lock(mu_);
    return upload_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> sub_frame_requests_;
  std::string upload_;
};

// A recording client of the app: served by |server|, refusing navigations
// and pop-ups to ".../refused".
CefRefPtr<RecordingClient> AppClient(std::shared_ptr<AppServer> server) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->SetHandlers(
      [server](CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request) {
        return server->Serve(frame, request);
      });
  auto refused = [](const std::string& url) {
    return url.ends_with("/refused");
  };
  client->RefuseNavigations(refused);
  client->RefusePopups(refused);
  return client;
}

class ChromiumEngineTest : public ::testing::Test {
 protected:
  // Headed under a display of the test's own when set by a test.
  std::string display_;

  void SetUp() override {
    const std::string test_name =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test_name == "AWindowUnderXvfbLoadsThePage" ||
        test_name == "TheUserClosingTheWindowClosesTheBrowser") {
      if (!StartXvfb())
        GTEST_SKIP() << "Xvfb is not available";
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->name() ==
        std::string("RemoteDebuggingPortAnswersAlongsideThePipe")) {
      debugging_port_ = FreePort();
      ASSERT_GT(debugging_port_, 0);
    }
    char dir_template[] = "/tmp/tsq-chromium-engine-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    ChromiumEngineOptions options;
    options.headed = !display_.empty();
    if (test_name == "AFramesRequestsBeforeItIsReportedStayTheFramesOwn")
      options.frame_attach_delay_ms = 1000;
    if (test_name == "AFramesGigabyteUploadLeavesTheAppsRequestsFast") {
      ASSERT_TRUE(UsePublicSiteOnTheLoopback(&options));
    }
    UseChromiumEngine(options);
    CefSettings settings;
    settings.cache_path = dir_ + "/cache";
    settings.remote_debugging_port = debugging_port_;
    app_ = new TestApp();
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app_, nullptr))
        << ChromiumEngineStartError();
    client_ = AppClient(server_);
    CefWindowInfo window;
    const std::string start =
        test_name == "TheStartPagesFirstRequestIsIntercepted"
            ? std::string(kAppUrl) + "first"
            : std::string(kAppUrl);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(
        window, client_, start, CefBrowserSettings(), nullptr, nullptr));
    ASSERT_TRUE(RunUntil([&] {
      return client_->Has("OnLoadEnd " + start + " 200");
    })) << ::testing::PrintToString(client_->notes());
    browser_ = client_->browser();
  }

  void TearDown() override {
    browser_ = nullptr;
    if (EngineContext::Get())
      CefShutdown();
    // The engine's own end of the browser is never taken for a loss.
    if (!browser_killed_) {
      EXPECT_EQ(ChromiumEngineLostReason(), "");
    }
    UseChromiumEngine();
    if (!display_.empty()) {
      if (had_display_)
        setenv("DISPLAY", old_display_.c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void AddFrameAndSeeItsRequest();

  // How many pages the browser has open; 0 when it cannot tell.
  size_t PageTargetCount() {
    std::vector<devtools::TargetInfo> pages;
    std::string error;
    EXPECT_TRUE(devtools::ListPageTargets(
        backend().process()->browser_session(), &pages, &error))
        << error;
    return pages.size();
  }

  bool RunUntil(const std::function<bool()>& done, int64_t wait_ms = kWaitMs) {
    auto context = EngineContext::Get();
    return context && context->runtime().RunUntil(done, wait_ms);
  }

  ChromiumEngineBackend& backend() {
    return static_cast<ChromiumEngineBackend&>(EngineContext::Get()->backend());
  }

  // Appends an iframe named |name| (none when empty) showing |src| and waits
  // for its load event.
  void AppendFrame(const std::string& name, const std::string& src) {
    Eval(R"(new Promise(done => {
    const f = document.createElement('iframe');
    f.name = ')" + name + R"(';
    f.src = ')" + src + R"(';
    f.onload = () => done(1);
    document.body.appendChild(f);
  }))");
  }

  // Runs |expression| in the page, awaiting a promise, while the UI thread
  // keeps running; an exception becomes {"exception": text}.
  nlohmann::json Eval(const std::string& expression,
                      int64_t wait_ms = kWaitMs) {
    devtools::DevToolsSession session =
        backend().PageSession(browser_->GetIdentifier());
    auto reply = std::make_shared<std::optional<devtools::Reply>>();
    auto mu = std::make_shared<std::mutex>();
    session.Send("Runtime.evaluate",
                 {{"expression", expression},
                  {"awaitPromise", true},
                  {"returnByValue", true}},
                 [reply, mu](devtools::Reply r) {
                   std::lock_guard<std::mutex> lock(*mu);
                   *reply = std::move(r);
                 });
    RunUntil([&] {
      std::lock_guard<std::mutex> lock(*mu);
      return reply->has_value();
    }, wait_ms);
    std::lock_guard<std::mutex> lock(*mu);
    if (!reply->has_value() || !(*reply)->ok())
      return {{"exception", "no reply"}};
    const nlohmann::json& result = (*reply)->result;
    if (const nlohmann::json* details =
            devtools::FindField(result, "exceptionDetails")) {
      return {{"exception", devtools::StringField(*details, "text")}};
    }
    const nlohmann::json* value = devtools::FindField(result, "result");
    value = value ? devtools::FindField(*value, "value") : nullptr;
    return value ? *value : nlohmann::json();
  }

  // Starts Xvfb on a display number of its choosing and points DISPLAY at
  // it (browser tests run one at a time, each in a process of its own).
  bool StartXvfb() {
    if (!xvfb_.Start({.width = 1280, .height = 800}))
      return false;
    const char* old = getenv("DISPLAY");
    had_display_ = old != nullptr;
    old_display_ = old ? old : "";
    display_ = xvfb_.name();
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  // A port nobody listens on now, picked by the system.
  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (fd >= 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    if (fd >= 0)
      close(fd);
    return port;
  }

  // The first line of the answer to GET |path| on 127.0.0.1:|port|.
  static std::string HttpStatusLine(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address),
                           sizeof(address)) == 0) {
      const std::string request =
          "GET " + path +
          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (write(fd, request.data(), request.size()) ==
          static_cast<ssize_t>(request.size())) {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0)
          answer.assign(buffer, static_cast<size_t>(n));
      }
    }
    if (fd >= 0)
      close(fd);
    return answer.substr(0, answer.find('\r'));
  }

  // A site of the test's own on 127.0.0.1:|site_port_| that the browser
  // takes for a public server elsewhere, as a frame's own server would be:
  // a wrapper adds its port to the engine's own address-space overrides.
  bool UsePublicSiteOnTheLoopback(ChromiumEngineOptions* options) {
    site_port_ = FreePort();
    std::string error;
    const std::string chromium = devtools::FindBrowserBinary(
        devtools::BrowserKind::kChromium, "",
        getenv("PATH") ? getenv("PATH") : "",
        devtools::DefaultBrowserLibraryDirs(), &error);
    if (site_port_ <= 0 || chromium.empty())
      return false;
    options->binary_path = dir_ + "/chromium";
    std::ofstream(options->binary_path)
        << "#!/bin/sh\n"
           "for arg; do\n"
           "  shift\n"
           "  case \"$arg\" in\n"
           "    --ip-address-space-overrides=*) arg=\"$arg,127.0.0.1:"
        << site_port_
        << "=public\" ;;\n"
           "  esac\n"
           "  set -- \"$@\" \"$arg\"\n"
           "done\n"
           "exec '"
        << chromium << "' \"$@\"\n";
    return chmod(options->binary_path.c_str(), 0700) == 0;
  }

  int site_port_ = 0;
  int debugging_port_ = 0;
  // Set by a test that kills the browser process.
  bool browser_killed_ = false;
  tsq_testing::XvfbDisplay xvfb_;
  bool had_display_ = false;
  std::string old_display_;
  // Evaluates |expression| until |done| accepts its value (the UI thread
  // runs meanwhile), for at most kWaitMs.
  bool EvalUntil(const std::string& expression,
                 const std::function<bool(const nlohmann::json&)>& done) {
    return PollUntil([&] { return done(Eval(expression)); });
  }

  // Asks |done| until it holds, for at most kWaitMs, for states the browser
  // reaches without an event to wait for.
  static bool PollUntil(const std::function<bool()>& done) {
    return tsq_testing::WaitUntil(done, std::chrono::milliseconds(kWaitMs),
                                  std::chrono::milliseconds(10));
  }

  std::string dir_;
  CefRefPtr<TestApp> app_;
  std::shared_ptr<AppServer> server_ = std::make_shared<AppServer>();
  CefRefPtr<RecordingClient> client_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(ChromiumEngineTest, CreationReportsTheLoadInOrder) {
  std::vector<std::string> notes = client_->notes();
  const std::string created =
      "OnAfterCreated " + std::to_string(browser_->GetIdentifier());
  const std::string address = std::string("OnAddressChange ") + kAppUrl;
  const std::string start = std::string("OnLoadStart ") + kAppUrl + " main";
  const std::string end = std::string("OnLoadEnd ") + kAppUrl + " 200";
  auto at = [&](const std::string& note) {
    return std::find(notes.begin(), notes.end(), note) - notes.begin();
  };
  ASSERT_LT(at(end), static_cast<ptrdiff_t>(notes.size()))
      << ::testing::PrintToString(notes);
  EXPECT_LT(at(created), at(address));
  EXPECT_LT(at(address), at(start));
  EXPECT_LT(at(start), at(end));
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), kAppUrl);
  EXPECT_EQ(Eval("document.title"), "engine test");
}

// The first browser's page loads in the page the browser started with, and
// not before the shell intercepts its requests.
TEST_F(ChromiumEngineTest, TheStartPagesFirstRequestIsIntercepted) {
  const std::vector<std::string> requests = server_->requests();
  ASSERT_GE(requests.size(), 2u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[0], std::string("GET ") + kAppUrl + "first");
  EXPECT_EQ(requests[1], "GET https://velkor-shell/first.js");
  EXPECT_EQ(Eval("[document.title, window.firstRan]"),
            nlohmann::json::array({"first", true}));
  // No second page was opened for it.
  EXPECT_EQ(PageTargetCount(), 1u);
}

TEST_F(ChromiumEngineTest, EveryMethodReachesTheResourceHandler) {
  nlohmann::json results = Eval(R"((async () => {
    const out = [];
    for (const m of ['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'HEAD']) {
      const init = {method: m, headers: {'X-Test': '1'}};
      if (m !== 'GET' && m !== 'HEAD') init.body = 'body-' + m;
      const r = await fetch('https://velkor-shell/echo', init);
      out.push([m, r.status, r.headers.get('X-Method'), await r.text()]);
    }
    return out;
  })())");
  EXPECT_EQ(results, nlohmann::json::parse(R"([
    ["GET", 200, "GET", "GET:"],
    ["POST", 200, "POST", "POST:body-POST"],
    ["PUT", 200, "PUT", "PUT:body-PUT"],
    ["DELETE", 200, "DELETE", "DELETE:body-DELETE"],
    ["PATCH", 200, "PATCH", "PATCH:body-PATCH"],
    ["HEAD", 200, "HEAD", ""]])"));
  // The custom header makes each call preflighted, and the preflight is the
  // handler's to answer too.
  EXPECT_THAT(server_->requests(),
              Contains("OPTIONS https://velkor-shell/echo"));
}

TEST_F(ChromiumEngineTest, BodiesArriveExactBothWays) {
  nlohmann::json result = Eval(R"((async () => {
    const up = await fetch('https://velkor-shell/upload', {
      method: 'POST', body: pattern(5 << 20),
      headers: {'Content-Type': 'application/octet-stream'}});
    const none = await fetch('https://velkor-shell/no-content',
                             {method: 'POST', body: 'x'});
    const large = await fetch('https://velkor-shell/large');
    const bytes = await large.arrayBuffer();
    return [await up.text(), none.status, await none.text(),
            large.url, bytes.byteLength, checksum(bytes)];
  })())");
  const std::string large = Pattern(3 << 20);
  EXPECT_EQ(result,
            nlohmann::json::array(
                {std::to_string(5 << 20), 204, "{\"success\":true}",
                 "https://velkor-shell/large", large.size(), Checksum(large)}));
  EXPECT_TRUE(server_->upload() == Pattern(5 << 20)) << "uploads differ";
}

TEST_F(ChromiumEngineTest, RefusedNavigationKeepsThePage) {
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "refused");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("OnLoadError " + std::to_string(ERR_ABORTED) +
                        " net::ERR_ABORTED " + kAppUrl + "refused");
  })) << ::testing::PrintToString(client_->notes());
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  })) << ::testing::PrintToString(client_->notes());
  EXPECT_FALSE(
      client_->Has(std::string("OnAddressChange ") + kAppUrl + "refused"));
}

TEST_F(ChromiumEngineTest, UncaughtExceptionsBecomeConsoleLines) {
  Eval("setTimeout(() => { throw new Error('boom'); }); console.log('hi', 2)");
  ASSERT_TRUE(RunUntil([&] {
    return client_->HasPrefix("OnConsoleMessage Uncaught Error: boom ");
  })) << ::testing::PrintToString(client_->notes());
  EXPECT_TRUE(client_->HasPrefix("OnConsoleMessage hi 2 "));
}

TEST_F(ChromiumEngineTest, RendererCrashIsReported) {
  backend().PageSession(browser_->GetIdentifier()).Send("Page.crash", {});
  EXPECT_TRUE(RunUntil([&] {
    return client_->HasPrefix("OnRenderProcessTerminated ");
  })) << ::testing::PrintToString(client_->notes());
}

TEST_F(ChromiumEngineTest, ABrowserKilledFromOutsideIsLost) {
  ASSERT_EQ(kill(backend().process()->pid(), SIGKILL), 0);
  browser_killed_ = true;
  // Its window went with it: the browser closes as after a forced close.
  ASSERT_TRUE(RunUntil([&] { return client_->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(client_->notes());
  EXPECT_THAT(ChromiumEngineLostReason(),
              ::testing::AllOf(HasSubstr("pipe"), HasSubstr("signal 9")));
  // A browser asked for afterwards has nothing to show and closes at once.
  CefRefPtr<RecordingClient> later = AppClient(server_);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      CefWindowInfo(), later, kAppUrl, CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(RunUntil([&] { return later->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(later->notes());
}

TEST_F(ChromiumEngineTest, CloseRunsUnloadHandlers) {
  Eval(R"(addEventListener('unload', () => console.log('unloading')); 1)");
  browser_->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client_->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(client_->notes());
  EXPECT_TRUE(client_->HasPrefix("OnConsoleMessage unloading "))
      << ::testing::PrintToString(client_->notes());
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, PageCallsNativeFunctionsSynchronously) {
  EXPECT_EQ(Eval("seenAtParse"), nlohmann::json::array({"object", "function"}));
  EXPECT_EQ(Eval("[velkorShell.version, velkorShell.add(2, 3)]"),
            nlohmann::json::array({"1.2", 5}));
  // Nothing of the bridge's own machinery is left for page scripts.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(window).filter("
                 "n => /tsq|bridge/i.test(n)).length"),
            0);
}

TEST_F(ChromiumEngineTest, BadCallThrowsTheHandlersTextAndSendsNothing) {
  struct Case {
    const char* call;
    const char* thrown;
  };
  for (const Case& c :
       {Case{"velkorShell.note(1, 2)", "note takes one text"},
        Case{"velkorShell.note()", "note takes one text"},
        Case{"velkorShell.add('a', 1)", "add takes two integers"}}) {
    EXPECT_EQ(Eval(std::string("try { ") + c.call +
                   "; 'no throw' } catch (e) { e.message }"),
              c.thrown)
        << c.call;
  }
  EXPECT_TRUE(app_->noted().empty());
  Eval("velkorShell.note('kept')");
  EXPECT_EQ(app_->noted(), std::vector<std::string>{"kept"});
}

TEST_F(ChromiumEngineTest, MessagesBecomeEventsOnTheShellObject) {
  browser_->GetMainFrame()->ExecuteJavaScript(
      "velkorShell.dispatchEvent(new CustomEvent('ping', {detail: 7}))", "", 0);
  EXPECT_TRUE(EvalUntil("window.pinged", [](const nlohmann::json& v) {
    return v == 7;
  })) << Eval("window.pinged");
}

// Adds a cross-origin frame whose page has no bridge and asks the shell for
// "echo?from-frame".
void ChromiumEngineTest::AddFrameAndSeeItsRequest() {
  AppendFrame("", "https://other.test/frame");
  EXPECT_TRUE(EvalUntil("window.fromFrame",
                        [](const nlohmann::json& v) { return !v.is_null(); }));
  EXPECT_EQ(Eval("window.fromFrame"), "undefined");
  // The frame lives in a renderer of its own, and its requests still reach
  // the client, named as the sub-frame's.
  EXPECT_TRUE(RunUntil([&] {
    std::vector<std::string> seen = server_->sub_frame_requests();
    return std::find(seen.begin(), seen.end(),
                     "https://velkor-shell/echo?from-frame in "
                     "https://other.test/frame") != seen.end();
  })) << ::testing::PrintToString(server_->sub_frame_requests());
  EXPECT_EQ(browser_->GetFrameCount(), 2u);
}

TEST_F(ChromiumEngineTest, CrossOriginFramesAreInterceptedWithoutTheBridge) {
  AddFrameAndSeeItsRequest();
}

// The browser reports a new frame apart from the frame's requests, and the
// report may come last. Until it comes, the requests wait: taken for the main
// frame's, a sub-frame's document would replace the app.
TEST_F(ChromiumEngineTest, AFramesRequestsBeforeItIsReportedStayTheFramesOwn) {
  AddFrameAndSeeItsRequest();
  std::vector<std::string> seen = server_->sub_frame_requests();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& r) {
    return r.starts_with("https://other.test/frame in ");
  })) << ::testing::PrintToString(seen);
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), kAppUrl);
}

// Once the client names the URLs it answers, only those and documents pause
// for it, in the page's session and in each frame's own; everything else
// goes to the network without a stop on the way.
TEST_F(ChromiumEngineTest, OnlyTheUrlsTheClientAnswersPause) {
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  EXPECT_EQ(Eval("fetch('https://elsewhere.test/unseen')"
                 ".then(r => r.status, e => 'failed')"),
            "failed");
  EXPECT_EQ(Eval("fetch('https://velkor-shell/echo').then(r => r.text())"),
            "GET:");
  AddFrameAndSeeItsRequest();
  const std::vector<std::string> requests = server_->requests();
  EXPECT_THAT(requests, Contains("GET https://other.test/frame"));
  EXPECT_THAT(requests,
              ::testing::Not(Contains("GET https://elsewhere.test/unseen")));
}

// The browser's local-network checks stay on: a page reaches the loopback
// only through the engine's own stream route.
TEST_F(ChromiumEngineTest, OnlyTheStreamRouteIsOpenOnTheLoopback) {
  std::string error;
  std::unique_ptr<devtools::LoopbackStreamServer> other =
      devtools::LoopbackStreamServer::Start(&error);
  ASSERT_TRUE(other) << error;
  devtools::StreamResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "*"}};
  response.body = devtools::MakeStringBody("local");
  const std::string url = other->Register(std::move(response));
  EXPECT_EQ(Eval("fetch('" + url + "').then(r => r.text(), e => 'refused')"),
            "refused");
  EXPECT_EQ(other->pending_count(), 1u);
  // Bodies above the threshold take the stream route.
  EXPECT_EQ(Eval("fetch('https://velkor-shell/large')"
                 ".then(r => r.arrayBuffer()).then(b => b.byteLength)"),
            3 << 20);
}

// The resident memory of the browser's processes (the browser and all its
// children) and the heap of this process, sampled until stopped; the peaks
// over the samples.
class MemorySampler {
 public:
  explicit MemorySampler(pid_t browser) : browser_(browser) {
    Sample();
    baseline_ = true;
    base_browser_ = peak_browser_;
    base_self_ = peak_self_;
    thread_ = std::thread([this] {
      while (!stop_) {
        Sample();
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait_for(lock, std::chrono::milliseconds(50),
                       [this] { return stop_.load(); });
      }
    });
  }
  ~MemorySampler() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  int64_t browser_growth() const { return peak_browser_ - base_browser_; }
  int64_t self_growth() const { return peak_self_ - base_self_; }
  // How much each of the browser's processes grew, for a failure's message.
  std::string growths() const {
    std::string text;
    for (const auto& [pid, growth] : growth_) {
      auto name = names_.find(pid);
      text += (name == names_.end() ? std::string("?") : name->second) + " " +
              std::to_string(growth >> 20) + " MB; ";
    }
    return text;
  }

 private:
  // A file of /proc; empty when the process has gone meanwhile (read
  // with plain calls: the stream library throws on that error).
  static std::string ProcFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0)
      return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
  }
  static int64_t RssOf(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:"))
        return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
  }
  static pid_t ParentOf(pid_t pid) {
    const std::string text = ProcFile(pid, "stat");
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 > text.size())
      return 0;
    std::istringstream rest(text.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  }
  void Sample() {
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
        parents[std::stoi(name)] = ParentOf(std::stoi(name));
    }
    int64_t browser = 0;
    for (const auto& [pid, parent] : parents) {
      for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
        if (up == browser_) {
          const int64_t rss = RssOf(pid);
          // A process started meanwhile (the browser keeps a spare
          // renderer ready, for one) holds nothing of the transfer.
          if (baseline_ && !first_rss_.count(pid)) {
            names_.emplace(pid, "new");
            break;
          }
          browser += rss;
          const int64_t first = first_rss_.emplace(pid, rss).first->second;
          if (rss - first > growth_[pid]) {
            growth_[pid] = rss - first;
            if (!names_.count(pid)) {
              std::string name = ProcFile(pid, "cmdline");
              std::replace(name.begin(), name.end(), '\0', ' ');
              const size_t type = name.find("--type=");
              names_[pid] = type == std::string::npos
                                ? std::string("browser")
                                : name.substr(type, name.find(' ', type) - type);
            }
          }
          break;
        }
      }
    }
    peak_browser_ = std::max(peak_browser_, browser);
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in the sanitizer's quarantine, which the resident
    // size counts; the live heap is what the engine holds.
    const int64_t self =
        static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const int64_t self = RssOf(getpid());
#endif
    peak_self_ = std::max(peak_self_, self);
  }

  const pid_t browser_;
  int64_t base_browser_ = 0;
  int64_t base_self_ = 0;
  // Written by the sampling thread only; read after Stop.
  bool baseline_ = false;
  std::map<pid_t, int64_t> first_rss_;
  std::map<pid_t, int64_t> growth_;
  std::map<pid_t, std::string> names_;
  int64_t peak_browser_ = 0;
  int64_t peak_self_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  std::thread thread_;
};

// A 1 GB answer reaches the page whole and in order while neither the
// engine nor the browser holds more than a window of it.
TEST_F(ChromiumEngineTest, AGigabyteAnswerStreamsInBoundedMemory) {
  constexpr uint64_t kSize = uint64_t{1} << 30;
  // The browser's processes grow by some 30 MB over the first few hundred
  // megabytes read at full speed, as much for a 256 MB read as for 1 GB
  // (while the page's script heap grows by 3 MB): its allocators settling
  // at their working size, not the body. A warm-up that long measures what
  // the transfer itself holds.
  constexpr uint64_t kWarmUp = uint64_t{256} << 20;
  // The engine and the browser each hold at most a window of the body.
  constexpr int64_t kBound = int64_t{64} << 20;
  // One buffer, read into again and again, so that the page itself leaves
  // no garbage behind for the browser's memory to show.
  Eval(R"(window.readAll = async (size) => {
    const r = await fetch('https://velkor-shell/generated?size=' + size);
    const reader = r.body.getReader({mode: 'byob'});
    let buffer = new ArrayBuffer(1 << 20);
    let h = 0, n = 0;
    for (;;) {
      const {done, value} = await reader.read(new Uint8Array(buffer));
      if (done) break;
      for (let i = 0; i < value.length; ++i)
        h = (Math.imul(h, 31) + value[i]) >>> 0;
      n += value.length;
      buffer = value.buffer;
    }
    return [r.status, n, h];
  }, 0)");
  // The same path once at a smaller size first: what the browser grows by
  // whatever the size (a warm script engine, its allocators and spare
  // processes settled) is not held by the transfer.
  EXPECT_EQ(Eval("readAll(" + std::to_string(kWarmUp) + ")", 60 * 1000),
            nlohmann::json({200, kWarmUp, GeneratedChecksum(kWarmUp)}));
  MemorySampler memory(backend().process()->pid());
  const nlohmann::json got =
      Eval("readAll(" + std::to_string(kSize) + ")", 5 * 60 * 1000);
  memory.Stop();
  EXPECT_EQ(got, nlohmann::json({200, kSize, GeneratedChecksum(kSize)}));
  EXPECT_LT(memory.self_growth(), kBound);
  EXPECT_LT(memory.browser_growth(), kBound) << memory.growths();
  RecordProperty("engine_growth_mb", std::to_string(memory.self_growth() >> 20));
  RecordProperty("browser_growth_mb",
                 std::to_string(memory.browser_growth() >> 20));
  std::cout << "engine grew " << (memory.self_growth() >> 20)
            << " MB, browser " << memory.growths() << "\n";
}

// The web app finds its frames by the names it gave them, also after the
// frame has moved to another site and back to the app's own.
TEST_F(ChromiumEngineTest, FramesKeepTheNamesThePageGaveThem) {
  AppendFrame("panel", "https://other.test/frame");
  CefRefPtr<CefFrame> frame;
  ASSERT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("panel");
    return frame && frame->GetURL().ToString() == "https://other.test/frame";
  }));
  EXPECT_EQ(frame->GetName().ToString(), "panel");
  EXPECT_FALSE(frame->IsMain());
  const int64_t id = frame->GetIdentifier();
  std::vector<CefString> names;
  browser_->GetFrameNames(names);
  EXPECT_THAT(names, Contains(CefString("panel")));

  Eval("document.querySelector('iframe').src = 'https://app.test/second'");
  ASSERT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("panel");
    return frame && frame->GetURL().ToString() == "https://app.test/second";
  }));
  EXPECT_EQ(frame->GetIdentifier(), id);
  EXPECT_EQ(browser_->GetMainFrame()->GetName().ToString(), "");
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

// A bar that grows by exactly 10 pixels every 40 ms of page time. Its steps
// fall half-way between frames, so a frame time exact to the millisecond
// always lands on one step.
constexpr char kAnimation[] = R"(<!doctype html><style>
html, body { margin: 0; background: #fff; }
#bar { position: absolute; left: 0; top: 0; height: 20px; width: 0;
       background: #f00; animation: grow 2000ms steps(50) -20ms forwards; }
@keyframes grow { from { width: 0 } to { width: 500px } }
</style><div id=bar></div>)";

// The red run of row 10 of every paint of a 600 x 60 view, and the paints
// that were not exactly that size or had other colours than red and white.
// Written on TID_UI, read by the test.
class PaintRuns {
 public:
  void Add(const uint8_t* pixels, int width, int height) {
    int red = 0;
    bool exact = true;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixels + (10 * width + x) * 4;
      if (p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255)
        ++red;
      else if (!(p[0] == 255 && p[1] == 255 && p[2] == 255))
        exact = false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (width != 600 || height != 60 || !exact)
      bad_paints_++;
    runs_.push_back(red);
  }
  std::vector<int> runs() {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_;
  }
  int bad_paints() {
    std::lock_guard<std::mutex> lock(mu_);
    return bad_paints_;
  }

 private:
  std::mutex mu_;
  std::vector<int> runs_;
  int bad_paints_ = 0;
};

// Threads that keep processors busy while they exist.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop_)
          spin = spin + 1;
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_)
      thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Frames are asked for ahead of their delivery; each still shows its own
// time, in order, however busy the machine is.
TEST_F(ChromiumEngineTest, OffScreenFramesStepExactlyOneIntervalEach) {
  BusyThreads load(4);
  // An off-screen view of 600 x 60 that shows the animation page.
  auto paints = std::make_shared<PaintRuns>();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->SetViewRect(CefRect(0, 0, 600, 60));
  client->SetHandlers([](CefRefPtr<CefFrame>, CefRefPtr<CefRequest>) {
    Answer answer;
    answer.mime = "text/html";
    answer.body = kAnimation;
    return CefRefPtr<CefResourceHandler>(new FixedHandler(answer));
  });
  client->SetPaintHook([paints](const uint8_t* pixels, int width, int height) {
    paints->Add(pixels, width, height);
  });
  CefWindowInfo window;
  window.windowless_rendering_enabled = 1;
  CefBrowserSettings settings;
  settings.windowless_frame_rate = 25;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      window, client, "https://capture.test/", settings, nullptr, nullptr));
  // Frames of the loaded page: the bar is drawn from its first frame on.
  ASSERT_TRUE(RunUntil([&] {
    std::vector<int> runs = paints->runs();
    return std::count_if(runs.begin(), runs.end(),
                         [](int r) { return r > 0; }) >= 30;
  })) << ::testing::PrintToString(paints->runs());
  std::vector<int> runs = paints->runs();
  auto first =
      std::find_if(runs.begin(), runs.end(), [](int r) { return r > 0; });
  std::vector<int> steps;
  // Thirty frames from the first drawn one, all before the animation ends.
  for (auto it = first; it + 1 != runs.end() && it + 1 != first + 30; ++it)
    steps.push_back(*(it + 1) - *it);
  EXPECT_THAT(steps, ::testing::Each(10)) << ::testing::PrintToString(runs);
  EXPECT_EQ(paints->bad_paints(), 0);
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

// Off-screen browsers whose pages are each one colour of their own, and the
// paints each view received: of its own colour, or of another's.
class ColourViews {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  // Creates |count| off-screen browsers at once, without waiting for any.
  void Create(int count) {
    for (int i = 0; i < count; ++i) {
      auto view = std::make_shared<View>();
      view->colour = Colour(i);
      view->client = new RecordingClient();
      view->client->SetViewRect(CefRect(0, 0, kWidth, kHeight));
      const std::string page =
          "<!doctype html><style>html { background: rgb(" +
          std::to_string(view->colour[2]) + "," +
          std::to_string(view->colour[1]) + "," +
          std::to_string(view->colour[0]) + ") }</style>";
      view->client->SetHandlers([page](CefRefPtr<CefFrame>,
                                       CefRefPtr<CefRequest>) {
        Answer answer;
        answer.mime = "text/html";
        answer.body = page;
        return CefRefPtr<CefResourceHandler>(new FixedHandler(answer));
      });
      std::weak_ptr<View> weak = view;
      view->client->SetPaintHook(
          [weak](const uint8_t* pixels, int width, int height) {
            if (auto v = weak.lock())
              Count(*v, pixels, width, height);
          });
      CefWindowInfo window;
      window.windowless_rendering_enabled = 1;
      CefBrowserSettings settings;
      settings.windowless_frame_rate = 30;
      EXPECT_TRUE(CefBrowserHost::CreateBrowser(
          window, view->client, "https://view" + std::to_string(i) + ".test/",
          settings, nullptr, nullptr));
      views_.push_back(view);
    }
  }
  int own_paints(size_t i) { return views_[i]->own; }
  int foreign_paints() {
    int foreign = 0;
    for (auto& view : views_)
      foreign += view->foreign;
    return foreign;
  }
  CefRefPtr<RecordingClient> client(size_t i) { return views_[i]->client; }
  std::string Describe() {
    std::string text;
    for (auto& view : views_) {
      text += std::to_string(view->own) + "/" + std::to_string(view->foreign) +
              " ";
    }
    return text;
  }

 private:
  struct View {
    std::array<uint8_t, 3> colour;  // b, g, r
    CefRefPtr<RecordingClient> client;
    std::atomic<int> own{0};
    std::atomic<int> foreign{0};
  };

  static std::array<uint8_t, 3> Colour(int i) {
    return {static_cast<uint8_t>(40 + 50 * i), static_cast<uint8_t>(200 - 30 * i),
            static_cast<uint8_t>(90 + 20 * i)};
  }

  static void Count(View& view,
                    const uint8_t* pixels,
                    int width,
                    int height) {
    if (width != kWidth || height != kHeight)
      return;
    const uint8_t* centre = pixels + ((height / 2) * width + width / 2) * 4;
    const std::array<uint8_t, 3> seen = {centre[0], centre[1], centre[2]};
    if (seen == view.colour) {
      ++view.own;
      return;
    }
    for (int i = 0; i < 8; ++i) {
      if (seen == Colour(i))
        ++view.foreign;
    }
  }

  std::vector<std::shared_ptr<View>> views_;
};

TEST_F(ChromiumEngineTest, OffScreenBrowsersCreatedAtOnceEachPaintTheirPage) {
  ColourViews views;
  views.Create(4);
  EXPECT_TRUE(RunUntil([&] {
    for (size_t i = 0; i < 4; ++i) {
      if (views.own_paints(i) < 10)
        return false;
    }
    return true;
  })) << views.Describe();
  EXPECT_EQ(views.foreign_paints(), 0) << views.Describe();
}

TEST_F(ChromiumEngineTest, AKilledOffScreenBrowserStopsPaintingAndSaysSo) {
  ColourViews views;
  views.Create(2);
  ASSERT_TRUE(RunUntil([&] {
    return views.own_paints(0) >= 3 && views.own_paints(1) >= 3;
  })) << views.Describe();
  const pid_t shell =
      backend().CapturePid(views.client(0)->browser()->GetIdentifier());
  ASSERT_GT(shell, 0);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(kill(shell, SIGKILL), 0);
  const bool told = RunUntil([&] {
    return views.client(0)->Has("OnRenderProcessTerminated " +
                                std::to_string(TS_PROCESS_WAS_KILLED));
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(told) << ::testing::PrintToString(
      views.client(0)->With("OnRender"));
  EXPECT_THAT(log, ::testing::AllOf(HasSubstr("Off-screen painting stopped: "),
                                    HasSubstr("signal 9")));
  // The other browser's shell is its own, and it goes on painting.
  const int before = views.own_paints(1);
  EXPECT_TRUE(RunUntil([&] { return views.own_paints(1) >= before + 5; }))
      << views.Describe();
  EXPECT_FALSE(views.client(1)->HasPrefix("OnRenderProcessTerminated "));
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, PopUpsAskTheClientFirst) {
  Eval(
      "window.open('https://app.test/refused'); "
      "window.open('https://app.test/second'); 1");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  })) << ::testing::PrintToString(client_->notes());
  EXPECT_TRUE(
      client_->HasPrefix(std::string("OnBeforePopup ") + kAppUrl + "refused"));
  EXPECT_TRUE(
      client_->HasPrefix(std::string("OnBeforePopup ") + kAppUrl + "second"));
  EXPECT_FALSE(
      client_->HasPrefix(std::string("OnLoadStart ") + kAppUrl + "refused"));
  // The browser's own window for either pop-up goes as it appears (the
  // close is asked for without waiting); then only the API's pop-up shows
  // the allowed page.
  std::vector<std::string> urls;
  std::string error;
  auto count = [&](const std::string& url) {
    return std::count(urls.begin(), urls.end(), url);
  };
  PollUntil([&] {
    std::vector<devtools::TargetInfo> pages;
    urls.clear();
    if (!devtools::ListPageTargets(backend().process()->browser_session(),
                                   &pages, &error)) {
      return true;
    }
    for (const devtools::TargetInfo& page : pages)
      urls.push_back(page.url);
    return count(std::string(kAppUrl) + "second") <= 1 &&
           count(std::string(kAppUrl) + "refused") == 0;
  });
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(count(std::string(kAppUrl) + "second"), 1)
      << ::testing::PrintToString(urls);
  EXPECT_EQ(count(std::string(kAppUrl) + "refused"), 0)
      << ::testing::PrintToString(urls);
}

TEST_F(ChromiumEngineTest, MouseAndKeysReachThePage) {
  Eval(R"(window.seen = [];
    addEventListener('mousedown', e => seen.push(['down', e.clientX, e.clientY,
                                                  e.isTrusted]));
    addEventListener('keydown', e => seen.push(['key', e.key, e.isTrusted]));
    1)");
  CefMouseEvent mouse;
  mouse.x = 30;
  mouse.y = 40;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  CefKeyEvent key;
  key.type = KEYEVENT_KEYDOWN;
  key.windows_key_code = 'A';
  key.character = 'a';
  key.unmodified_character = 'a';
  browser_->GetHost()->SendKeyEvent(key);
  ASSERT_TRUE(EvalUntil("seen.length", [](const nlohmann::json& v) {
    return v == 2;
  })) << Eval("seen");
  EXPECT_EQ(
      Eval("seen"),
      nlohmann::json::parse(R"([["down", 30, 40, true], ["key", "a", true]])"));
}

// The host's input comes back to an input observer as the user's input
// would: at its view point, the wheel with the host's sign. What the page
// forges itself is not reported, and nothing after the observer's removal.
TEST_F(ChromiumEngineTest, AnInputObserverSeesTrustedInputOnly) {
  std::mutex lock;
  std::vector<CefObservedInputEvent> seen;
  const int id = browser_->GetHost()->AddInputObserver(
      [&](const CefObservedInputEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(event);
      });
  ASSERT_NE(id, 0);
  auto count = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
  };
  // Forged by the page: not reported; nor can the page reach the binding.
  EXPECT_EQ(Eval(R"(dispatchEvent(new MouseEvent('mousedown', {clientX: 1}));
    Object.keys(window).filter(k => k.includes('tsqInput')).length)"),
            0);
  CefMouseEvent mouse;
  mouse.x = 30;
  mouse.y = 40;
  mouse.modifiers = EVENTFLAG_SHIFT_DOWN;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  browser_->GetHost()->SendMouseWheelEvent(mouse, 0, -120);
  CefKeyEvent key;
  key.type = KEYEVENT_KEYDOWN;
  key.windows_key_code = 'A';
  key.character = 'a';
  key.unmodified_character = 'a';
  browser_->GetHost()->SendKeyEvent(key);
  PollUntil([&] { return count() >= 4; });
  browser_->GetHost()->RemoveInputObserver(id);
  std::vector<CefObservedInputEvent> events;
  {
    std::lock_guard<std::mutex> guard(lock);
    events = seen;
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, CefObservedInputEvent::kMouseDown);
  EXPECT_EQ(events[0].x, 30);
  EXPECT_EQ(events[0].y, 40);
  EXPECT_EQ(events[0].button, 0);
  EXPECT_EQ(events[0].modifiers, static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN));
  EXPECT_EQ(events[1].type, CefObservedInputEvent::kMouseUp);
  EXPECT_EQ(events[2].type, CefObservedInputEvent::kWheel);
  EXPECT_LT(events[2].delta_y, 0) << "the host's sign comes back";
  EXPECT_EQ(events[3].type, CefObservedInputEvent::kKeyDown);
  EXPECT_EQ(events[3].key, "a");
  EXPECT_EQ(events[3].windows_key_code, 'A');
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  EXPECT_EQ(Eval("1"), 1);  // the clicks have been handled by now
  EXPECT_EQ(count(), 4u);
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, RangeReadsGetTheirBytesOnly) {
  nlohmann::json result = Eval(R"((async () => {
    const out = [];
    for (const range of ['bytes=10-19', 'bytes=990-999', 'bytes=5-2000',
                         'bytes=2000-2001']) {
      const r = await fetch('https://velkor-shell/ranged',
                            {headers: {Range: range}});
      const bytes = await r.arrayBuffer();
      out.push([r.status, r.headers.get('Content-Range'), bytes.byteLength,
                checksum(bytes)]);
    }
    return out;
  })())");
  const std::string resource = Pattern(1000);
  auto row = [&](size_t first, size_t last) {
    const std::string part = resource.substr(first, last - first + 1);
    return nlohmann::json::array({206,
                                  "bytes " + std::to_string(first) + "-" +
                                      std::to_string(last) + "/1000",
                                  part.size(), Checksum(part)});
  };
  EXPECT_EQ(
      result,
      nlohmann::json::array(
          {row(10, 19), row(990, 999), row(5, 999), {416, nullptr, 0, 0}}));
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, AWindowUnderXvfbLoadsThePage) {
  EXPECT_TRUE(backend().process()->headed());
  EXPECT_EQ(Eval("[document.title, velkorShell.add(1, 2)]"),
            nlohmann::json::array({"engine test", 3}));
  // The page is the browser's application window, the only one: nothing of
  // a tabbed window (tab strip, address bar, menu) sits above the page.
  const nlohmann::json chrome =
      Eval("[outerWidth - innerWidth, outerHeight - innerHeight]");
  ASSERT_TRUE(chrome.is_array()) << chrome;
  EXPECT_LT(chrome[1].get<int>(), 40) << chrome;
  EXPECT_EQ(PageTargetCount(), 1u);
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, RemoteDebuggingPortAnswersAlongsideThePipe) {
  // The server may come up a moment after the pipe answered.
  std::string status;
  PollUntil([&] {
    status = HttpStatusLine(debugging_port_, "/json/version");
    return !status.empty();
  });
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  // The port is the engine's endpoint, and the browser's own debugging
  // server, which any local user could drive, stays closed.
  const std::string command_line = tsq_testing::ReadFile(
      "/proc/" + std::to_string(backend().process()->pid()) + "/cmdline");
  EXPECT_EQ(command_line.find("--remote-debugging-port"), std::string::npos);
  const std::string url = backend().DevToolsUrl(browser_->GetIdentifier());
  EXPECT_EQ(url, "devtools://devtools/bundled/inspector.html?ws=127.0.0.1:" +
                     std::to_string(debugging_port_) + "/devtools/page/" +
                     backend().TargetId(browser_->GetIdentifier()));
  // The browser's built-in tools connect through the endpoint.
  ASSERT_TRUE(backend().devtools_endpoint());
  browser_->GetHost()->ShowDevTools(CefWindowInfo(), client_,
                                    CefBrowserSettings(), CefPoint(-1, -1));
  EXPECT_TRUE(PollUntil(
      [&] { return backend().devtools_endpoint()->open_sessions() > 0; }));
  // Our own pipe still drives the page.
  EXPECT_EQ(Eval("document.title"), "engine test");
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, ZoomScalesThePageAndItsInputCoordinates) {
  const nlohmann::json before = Eval("[innerWidth, devicePixelRatio]");
  browser_->GetHost()->SetZoomLevel(1);
  ASSERT_TRUE(EvalUntil("devicePixelRatio", [](const nlohmann::json& v) {
    return v.is_number() && std::fabs(v.get<double>() - 1.2) < 1e-6;
  })) << Eval("devicePixelRatio");
  EXPECT_NEAR(Eval("innerWidth").get<double>(), before[0].get<double>() / 1.2,
              1.0);
  Eval(R"(window.downs = [];
    addEventListener('mousedown', e => downs.push([e.clientX, e.clientY]));
    1)");
  CefMouseEvent mouse;
  mouse.x = 120;
  mouse.y = 60;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  ASSERT_TRUE(EvalUntil("downs.length",
                        [](const nlohmann::json& v) { return v == 1; }));
  EXPECT_EQ(Eval("downs"), nlohmann::json::parse("[[100, 50]]"));
  browser_->GetHost()->SetZoomLevel(0);
  EXPECT_TRUE(EvalUntil("[innerWidth, devicePixelRatio]",
                        [&](const nlohmann::json& v) { return v == before; }))
      << Eval("[innerWidth, devicePixelRatio]");

  // A zoom taken back at once stays taken back, though the browser answers
  // the first one's question afterwards.
  browser_->GetHost()->SetZoomLevel(2);
  browser_->GetHost()->SetZoomLevel(0);
  for (int frames = 0; frames < 3; ++frames)
    Eval("new Promise(r => requestAnimationFrame(() => r(1)))");
  EXPECT_EQ(Eval("[innerWidth, devicePixelRatio]"), before);
}

TEST_F(ChromiumEngineTest, ViewPicturesHoldThePagesExactPixels) {
  // Distinct values in every channel, so a swapped or lossy channel shows.
  Eval(R"js(document.documentElement.style.background = 'rgb(12, 200, 34)';
    document.body.style.margin = '0';
    document.body.innerHTML =
      '<div style="position:fixed;left:0;top:0;width:40px;height:30px;' +
      'background:rgb(250, 5, 60)"></div>' +
      '<div style="position:fixed;left:40px;top:0;width:40px;height:30px;' +
      'background:rgb(7, 90, 240)"></div>';
    new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))js");
  const nlohmann::json view = Eval("[innerWidth, innerHeight]");
  ASSERT_TRUE(view.is_array()) << view;

  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(browser_->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
  EXPECT_EQ(width, view[0].get<int>());
  EXPECT_EQ(height, view[1].get<int>());
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 4);
  ASSERT_GT(width, 80);
  ASSERT_GT(height, 30);
  struct Probe {
    int x;
    int y;
    std::vector<uint8_t> bgra;
  };
  const Probe probes[] = {
      {0, 0, {60, 5, 250, 255}},
      {39, 29, {60, 5, 250, 255}},
      {40, 0, {240, 90, 7, 255}},
      {79, 29, {240, 90, 7, 255}},
      {80, 0, {34, 200, 12, 255}},
      {0, 30, {34, 200, 12, 255}},
      {width - 1, height - 1, {34, 200, 12, 255}},
  };
  for (const Probe& p : probes) {
    const size_t at = (static_cast<size_t>(p.y) * width + p.x) * 4;
    EXPECT_EQ(
        std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + 4),
        p.bgra)
        << "at " << p.x << "," << p.y;
  }

  // Closed browsers have nothing to show.
  browser_->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return !browser_->IsValid(); }));
  EXPECT_FALSE(browser_->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, TheUserClosingTheWindowClosesTheBrowser) {
  ASSERT_TRUE(backend().process()->headed());
  // A second browser asks for a window of its own size and place.
  CefRefPtr<RecordingClient> second = AppClient(server_);
  CefWindowInfo window;
  window.SetAsChild(nullptr, CefRect(40, 30, 640, 480));
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      window, second, kAppUrl, CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(RunUntil([&] {
    return second->Has(std::string("OnLoadEnd ") + kAppUrl + " 200");
  })) << ::testing::PrintToString(second->notes());
  CefRefPtr<CefBrowser> browser = second->browser();
  ASSERT_TRUE(browser);
  const std::string target = backend().TargetId(browser->GetIdentifier());
  ASSERT_FALSE(target.empty());

  devtools::DevToolsSession root = backend().process()->browser_session();
  auto mu = std::make_shared<std::mutex>();
  auto bounds = std::make_shared<nlohmann::json>(nlohmann::json::object());
  auto replies = std::make_shared<int>(0);
  auto size_is = [&](int width, int height) {
    std::lock_guard<std::mutex> lock(*mu);
    return bounds->value("width", 0) == width &&
           bounds->value("height", 0) == height;
  };
  // The bounds are applied after the page is attached; ask until they show.
  int asked = 0;
  PollUntil([&] {
    ++asked;
    root.Send("Browser.getWindowForTarget", {{"targetId", target}},
              [mu, bounds, replies](devtools::Reply reply) {
                std::lock_guard<std::mutex> lock(*mu);
                ++*replies;
                const nlohmann::json* b =
                    devtools::FindField(reply.result, "bounds");
                if (b && b->is_object())
                  *bounds = *b;
              });
    RunUntil([&] {
      std::lock_guard<std::mutex> lock(*mu);
      return *replies >= asked;
    });
    return size_is(640, 480);
  });
  {
    std::lock_guard<std::mutex> lock(*mu);
    EXPECT_EQ(bounds->value("width", 0), 640) << bounds->dump();
    EXPECT_EQ(bounds->value("height", 0), 480) << bounds->dump();
    EXPECT_EQ(bounds->value("left", -1), 40) << bounds->dump();
    EXPECT_EQ(bounds->value("top", -1), 30) << bounds->dump();
  }

  // Closed from outside the API, as the window's close button does: the
  // client hears the close as after one it asked for.
  root.Send("Target.closeTarget", {{"targetId", target}});
  EXPECT_TRUE(RunUntil([&] { return second->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(second->notes());
  EXPECT_FALSE(browser->IsValid());
  EXPECT_FALSE(client_->HasPrefix("OnBeforeClose "))
      << "the other browser stays open";
  EXPECT_TRUE(browser_->IsValid());
}

}  // namespace
}  // namespace tsq_platform::cef_engine

namespace tsq_platform::cef_engine {
namespace {

// Piece k of a frame's generated upload: k as four little-endian bytes, then
// the pattern, so that a lost, repeated or swapped piece changes the sum.
constexpr uint64_t kUploadPiece = uint64_t{1} << 20;

uint32_t UploadChecksum(uint64_t pieces) {
  const std::string tail = Pattern(kUploadPiece - 4);
  uint32_t h = 0;
  for (uint64_t k = 0; k < pieces; ++k) {
    for (int b = 0; b < 4; ++b)
      h = h * 31 + static_cast<unsigned char>((k >> (8 * b)) & 255);
    for (unsigned char c : tail)
      h = h * 31 + c;
  }
  return h;
}

// A site of its own on 127.0.0.1, as a frame's server elsewhere would be:
// GET /frame is the frame's page; a POST is read and dropped as it arrives,
// answered with its size and checksum. A thread per connection: the browser
// keeps idle connections open beside the one it uses.
class UploadSite {
 public:
  explicit UploadSite(std::string page) : page_(std::move(page)) {}
  ~UploadSite() { Stop(); }

  bool Start(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address),
             sizeof(address)) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) !=
            0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_)
        return;
      stopped_ = true;
      for (int fd : connections_)
        shutdown(fd, SHUT_RDWR);
    }
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable())
      accepter_.join();
    for (std::thread& thread : threads_)
      thread.join();
    if (listener_ >= 0)
      close(listener_);
  }

  int port() const { return port_; }
  uint64_t received() const { return received_; }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> lock(mu_);
      if (fd < 0 || stopped_) {
        if (fd >= 0)
          close(fd);
        return;
      }
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }

  // Requests on one connection until it closes.
  void Serve(int fd) {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0)
          return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      uint64_t length = 0;
      const size_t field = lower.find("\r\ncontent-length:");
      if (field != std::string::npos)
        length = std::stoull(lower.substr(field + 17));
      uint64_t count = 0;
      uint32_t h = 0;
      auto take = [&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
          h = h * 31 + static_cast<unsigned char>(data[i]);
        count += n;
        received_ += n;
      };
      const size_t first = std::min<uint64_t>(buffer.size(), length);
      take(buffer.data(), first);
      buffer.erase(0, first);
      while (count < length) {
        const ssize_t n = read(
            fd, chunk, std::min<uint64_t>(sizeof(chunk), length - count));
        if (n <= 0)
          return;
        take(chunk, static_cast<size_t>(n));
      }
      const bool post = head.starts_with("POST ");
      const std::string body =
          post ? std::to_string(count) + " " + std::to_string(h) : page_;
      const std::string answer =
          std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
          (post ? "text/plain" : "text/html") +
          "\r\nCache-Control: no-store\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      if (write(fd, answer.data(), answer.size()) !=
          static_cast<ssize_t>(answer.size())) {
        return;
      }
    }
  }

  const std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> received_{0};
  std::mutex mu_;
  bool stopped_ = false;
  std::vector<int> connections_;
  std::thread accepter_;
  std::vector<std::thread> threads_;
};

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A cross-origin frame uploads 1 GB to its own server. The upload goes from
// the browser to that server alone, never through the engine, and the app's
// own requests to the shell keep answering as fast as they did before it.
TEST_F(ChromiumEngineTest, AFramesGigabyteUploadLeavesTheAppsRequestsFast) {
  constexpr uint64_t kPieces = 1024;
  // The frame builds the body once, as a file would be, then sends it when
  // the app says so.
  UploadSite site(R"(<!doctype html><script>
const tail = new Uint8Array()" + std::to_string(kUploadPiece - 4) + R"();
for (let i = 0; i < tail.length; ++i) tail[i] = (i * 7 + (i >> 9)) & 255;
const parts = [];
for (let k = 0; k < )" + std::to_string(kPieces) + R"(; ++k)
  parts.push(new Uint32Array([k]), tail);
const body = new Blob(parts);
addEventListener('message', (e) => {
  if (e.data !== 'go') return;
  fetch('/upload', {method: 'POST', body})
      .then(r => r.text())
      .then(t => parent.postMessage('uploaded ' + t, '*'),
            e => parent.postMessage('failed ' + e, '*'));
});
// The browser builds a blob after its constructor returns; its last bytes
// are there once it is whole.
body.slice(body.size - 4).arrayBuffer().then(
    () => parent.postMessage('ready ' + body.size, '*'));
</script>)");
  ASSERT_TRUE(site.Start(site_port_));
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  const std::string frame_url =
      "http://127.0.0.1:" + std::to_string(site.port()) + "/frame";
  // The frame's messages to the app, by the word they start with.
  Eval(R"(window.fromUpload = (prefix) => new Promise(done => {
    const seen = (e) => {
      if (typeof e.data !== 'string' || !e.data.startsWith(prefix)) return;
      removeEventListener('message', seen);
      done(e.data);
    };
    addEventListener('message', seen);
  });
  window.callShell = async () => {
    const start = performance.now();
    const text = await (await fetch('https://velkor-shell/echo')).text();
    if (text !== 'GET:') throw new Error('echo gave ' + text);
    return performance.now() - start;
  };
  0)");
  // The app's calls with nothing else going on.
  const nlohmann::json idle_calls = Eval(R"((async () => {
    for (let i = 0; i < 5; ++i) await callShell();
    const idle = [];
    for (let i = 0; i < 25; ++i) idle.push(await callShell());
    return idle;
  })())");
  ASSERT_TRUE(idle_calls.is_array()) << idle_calls;
  constexpr uint64_t kSize = kPieces * kUploadPiece;
  ASSERT_EQ(Eval(R"((async () => {
    const ready = fromUpload('ready ');
    const f = document.createElement('iframe');
    f.src = ')" + frame_url + R"(';
    document.body.appendChild(f);
    return await ready;
  })())", 4 * 60 * 1000),
            "ready " + std::to_string(kSize));
  const nlohmann::json got = Eval(R"((async () => {
    let result = null;
    fromUpload('').then(r => { result = r; });
    document.querySelector('iframe').contentWindow.postMessage('go', '*');
    const during = [];
    while (result === null) during.push(await callShell());
    // The last call may have ended after the upload.
    during.pop();
    return {during, result};
  })())", 5 * 60 * 1000);
  ASSERT_FALSE(got.contains("exception")) << got << "; the site received "
                                          << site.received() << " bytes";
  EXPECT_EQ(got["result"], "uploaded " + std::to_string(kSize) + " " +
                               std::to_string(UploadChecksum(kPieces)));
  EXPECT_EQ(site.received(), kSize);
  // Not one request of the upload's paused on its way.
  for (const std::string& request : server_->requests())
    EXPECT_THAT(request, ::testing::Not(HasSubstr("/upload"))) << request;

  const std::vector<double> idle = idle_calls.get<std::vector<double>>();
  const std::vector<double> during = got["during"].get<std::vector<double>>();
  ASSERT_GE(during.size(), 3u) << "the upload ended too soon to measure";
  const double idle_median = Median(idle);
  const double during_median = Median(during);
  const double during_max = *std::max_element(during.begin(), during.end());
  std::cout << "app requests: idle median " << idle_median << " ms, during "
            << during.size() << " calls median " << during_median
            << " ms, max " << during_max << " ms\n";
  RecordProperty("idle_median_ms", std::to_string(idle_median));
  RecordProperty("upload_median_ms", std::to_string(during_median));
  RecordProperty("upload_max_ms", std::to_string(during_max));
  // Within twice the idle time, with 10 ms to spare for calls of a few
  // milliseconds on a busy machine; and no call held for seconds, as one
  // queued behind an upload on its way through the engine would be.
  EXPECT_LE(during_median, 2 * idle_median + 10);
  EXPECT_LT(during_max, 5000);
}

// A frame whose document the network could not give keeps the address that
// failed, which the web app sets the frame up by, not the error page's.
TEST_F(ChromiumEngineTest, AFrameThatFailedToLoadKeepsItsAddress) {
  AppendFrame("lost", "https://nowhere.test/site/page.html");
  CefRefPtr<CefFrame> frame;
  EXPECT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("lost");
    return frame && !frame->GetURL().empty() &&
           frame->GetURL().ToString() != "about:blank";
  }));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetURL().ToString(), "https://nowhere.test/site/page.html");
}

}  // namespace
}  // namespace tsq_platform::cef_engine
