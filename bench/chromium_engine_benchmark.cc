// The round trip of an intercepted request through the engine layer (the
// page's fetch, the client's resource handler on the IO thread, the answer)
// against the bare interception of a minimal client in the same run. Both
// are timed by the page itself over 50 sequential fetches per iteration.
// Also the throughput of large responses (5 MB and 64 MB) through the layer,
// which serves them through the loopback stream route.
//
// And the frames per second of frame-exact off-screen rendering through the
// layer (an animated page in the headless shell, each frame decoded and
// handed to the client's render handler) at 1280x720 and 1920x1080, with the
// milliseconds per frame spent waiting for the browser and decoding.
//
// The read throughput of answers of 64 MB and 1 GB that a handler produces
// while they stream to the page, against the same browser fetching the same
// number of bytes from nginx on 127.0.0.1 (the floor of this path).
//
// Several off-screen browsers of one engine at once (1, 2 and 4) against as
// many bare protocol capturers in separate processes, which ask for each
// frame only once the last one is decoded.
//
// And the start of the tessary program to its web app's load against the
// bare browser loading the same page.
//
// Saves of 64 MB and 1 GB as the web app makes them (fetch of a Blob to
// "/api/file" from the main frame's page, through the upload route to the
// shell's own file handler, onto the disk) in MB/s, against the same browser
// POSTing the same Blob to nginx on 127.0.0.1, with the peak resident
// memory of the engine's process and of nginx and the browser's growth.
// And the round trip of POSTs of 16 KB to 4 MB on the paused path and on
// the upload route, where the wrapper's threshold belongs.
//
// Needs chromium, chromium-headless-shell and nginx on PATH.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/chromium/chromium_engine_backend.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/intercepted_urls.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/targets.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/core/application_mode.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/cef_utilities.h"
#include "testing/temporary_folder.h"

extern char** environ;

namespace tsq_platform::cef_engine {
namespace {

namespace dt = ::tsq_platform::devtools;

constexpr char kPageUrl[] = "https://bench.test/";
// The web app's page and its API, on the shell's host.
constexpr char kShellHost[] = "https://velkor-shell/";
constexpr char kAppUrl[] = "https://velkor-shell/bench";
constexpr char kPage[] = "<!doctype html><title>bench</title>";
constexpr int kFetches = 50;
constexpr char kLoop[] = R"((async () => {
  const t = performance.now();
  for (let i = 0; i < 50; ++i)
    await (await fetch('https://velkor-shell/ping')).text();
  return performance.now() - t;
})())";

class TextHandler : public CefResourceHandler {
 public:
  TextHandler(std::string mime, std::string body)
      : mime_(std::move(mime)), body_(std::move(body)) {}
  bool Open(CefRefPtr<CefRequest>,
            bool& handle,
            CefRefPtr<CefCallback>) override {
    handle = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType(mime_);
    CefResponse::HeaderMap headers;
    headers.emplace("Access-Control-Allow-Origin", "*");
    response->SetHeaderMap(headers);
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* out,
            int max,
            int& read,
            CefRefPtr<CefResourceReadCallback>) override {
    read = static_cast<int>(std::min<size_t>(max, body_.size() - offset_));
    if (read == 0)
      return false;
    memcpy(out, body_.data() + offset_, read);
    offset_ += read;
    return true;
  }
  void Cancel() override {}

 private:
  std::string mime_;
  std::string body_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(TextHandler);
};

// |size| bytes made as they are read, none of them held.
class GeneratedHandler : public CefResourceHandler {
 public:
  explicit GeneratedHandler(int64_t size) : size_(size) {}
  bool Open(CefRefPtr<CefRequest>,
            bool& handle,
            CefRefPtr<CefCallback>) override {
    handle = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("application/octet-stream");
    CefResponse::HeaderMap headers;
    headers.emplace("Access-Control-Allow-Origin", "*");
    response->SetHeaderMap(headers);
    length = size_;
  }
  bool Read(void* out,
            int max,
            int& read,
            CefRefPtr<CefResourceReadCallback>) override {
    read = static_cast<int>(std::min<int64_t>(max, size_ - offset_));
    if (read == 0)
      return false;
    memset(out, static_cast<int>(offset_ >> 16) & 255, read);
    offset_ += read;
    return true;
  }
  void Cancel() override {}

 private:
  const int64_t size_;
  int64_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(GeneratedHandler);
};

// Reads a request's whole body, keeps none of it and answers 204: a body's
// way to a handler without a disk behind it. A body still arriving (the
// upload route's) is read on a thread of its own, as the shell's handlers
// read it on their workers, never on the IO thread.
class DiscardingHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest> request,
            bool& handle,
            CefRefPtr<CefCallback> callback) override {
    CefRefPtr<CefStreamReader> stream =
        tsq_shell::cef_utilities::RequestBodyStream(request);
    if (!stream) {
      std::string body;
      tsq_shell::cef_utilities::ReadRequestPostData(request, &body, nullptr);
      handle = true;
      return true;
    }
    handle = false;
    std::thread([stream, callback] {
      std::vector<char> buffer(1 << 20);
      while (tsq_shell::cef_utilities::ReadBodyStream(
                 stream.get(), buffer.data(), buffer.size()) > 0) {
      }
      callback->Continue();
    }).detach();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& length,
                          CefString&) override {
    response->SetStatus(204);
    length = 0;
  }
  bool Read(void*,
            int,
            int& read,
            CefRefPtr<CefResourceReadCallback>) override {
    read = 0;
    return false;
  }
  void Cancel() override {}

 private:
  IMPLEMENT_REFCOUNTING(DiscardingHandler);
};

// A client that answers every request of its pages itself.
class ServingClient : public CefClient,
                      public CefRequestHandler,
                      public CefResourceRequestHandler {
 public:
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest>,
      bool,
      bool,
      const CefString&,
      bool&) override {
    return this;
  }
  // The browser last seen, once it has shown something.
  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mu_);
    return browser_;
  }
  void Forget() { Keep(nullptr); }

 protected:
  void Keep(CefRefPtr<CefBrowser> browser) {
    std::lock_guard<std::mutex> lock(mu_);
    browser_ = browser;
  }

 private:
  std::mutex mu_;
  CefRefPtr<CefBrowser> browser_;
};

class BenchClient : public ServingClient, public CefLoadHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int) override {
    if (frame->IsMain())
      Keep(browser);
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    if (url == kPageUrl || url == kAppUrl)
      return new TextHandler("text/html", kPage);
    if (url.starts_with(std::string(kShellHost) + "api/file?")) {
      static const scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files =
          tsq_shell::file_io::CreateFileIOManager();
      return new tsq_shell::FileResourceHandler(files, tsq_shell::kNormalMode);
    }
    if (url == std::string(kShellHost) + "discard")
      return new DiscardingHandler();
    const size_t generated = url.find("/generated?mb=");
    if (generated != std::string::npos) {
      return new GeneratedHandler(std::stoll(url.substr(generated + 14))
                                  << 20);
    }
    const size_t at = url.find("/big?mb=");
    if (at != std::string::npos) {
      const size_t mb = std::stoul(url.substr(at + 8));
      return new TextHandler("application/octet-stream",
                             std::string(mb << 20, 'x'));
    }
    return new TextHandler("text/plain", "pong");
  }

 private:
  IMPLEMENT_REFCOUNTING(BenchClient);
};

// Milliseconds the page took for the loop, or nothing, with what went wrong
// in |error| when given: the page's exception, the protocol's error, or no
// answer within |timeout_ms|.
std::optional<double> PageLoopMs(const dt::DevToolsSession& session,
                                 bool pump_ui,
                                 const char* expression = kLoop,
                                 int64_t timeout_ms = 60000,
                                 std::string* error = nullptr) {
  auto reply = std::make_shared<std::optional<dt::Reply>>();
  auto mu = std::make_shared<std::mutex>();
  session.Send("Runtime.evaluate",
               {{"expression", expression},
                {"awaitPromise", true},
                {"returnByValue", true}},
               [reply, mu](dt::Reply r) {
                 std::lock_guard<std::mutex> lock(*mu);
                 *reply = std::move(r);
               });
  auto done = [&] {
    std::lock_guard<std::mutex> lock(*mu);
    return reply->has_value();
  };
  if (pump_ui) {
    EngineContext::Get()->runtime().RunUntil(done, timeout_ms);
  } else {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string ignored;
  std::string& why = error ? *error : ignored;
  std::lock_guard<std::mutex> lock(*mu);
  if (!reply->has_value()) {
    why = "no answer in " + std::to_string(timeout_ms / 1000) + " s";
    return std::nullopt;
  }
  if (!(*reply)->ok()) {
    why = (*reply)->error_message;
    return std::nullopt;
  }
  const nlohmann::json* result = dt::FindField((*reply)->result, "result");
  const nlohmann::json* value =
      result ? dt::FindField(*result, "value") : nullptr;
  if (!value || !value->is_number()) {
    const nlohmann::json* details =
        dt::FindField((*reply)->result, "exceptionDetails");
    const nlohmann::json* exception =
        details ? dt::FindField(*details, "exception") : nullptr;
    why = exception ? dt::StringField(*exception, "description")
                    : "the page gave no time";
    return std::nullopt;
  }
  return value->get<double>();
}

void Report(benchmark::State& state, double total_ms) {
  state.counters["ms_per_request"] = benchmark::Counter(
      total_ms / kFetches, benchmark::Counter::kAvgIterations);
}

// The engine with one page of the bench client, for one benchmark. With
// |app_upload_threshold|, the page is the web app's page on the shell's
// host, whose larger request bodies go to the upload route.
class LayerPage {
 public:
  bool Start(std::string* error,
             std::optional<size_t> app_upload_threshold = std::nullopt) {
    ChromiumEngineOptions options;
    options.headed = false;
    if (app_upload_threshold)
      options.upload_threshold = *app_upload_threshold;
    UseChromiumEngine(options);
    CefSettings settings;
    if (!CefInitialize(CefMainArgs(), settings, nullptr, nullptr)) {
      *error = ChromiumEngineStartError();
      return false;
    }
    client_ = new BenchClient();
    CefBrowserHost::CreateBrowser(CefWindowInfo(), client_, kPageUrl,
                                  CefBrowserSettings(), nullptr, nullptr);
    auto context = EngineContext::Get();
    context->runtime().RunUntil([&] { return client_->browser() != nullptr; },
                                30000);
    CefRefPtr<CefBrowser> browser = client_->browser();
    if (browser && app_upload_threshold) {
      // A document learns where its uploads may go as it starts, from the
      // URLs the client answers: those are named first.
      SetInterceptedUrls(browser, {std::string(kShellHost) + "*"});
      client_->Forget();
      browser->GetMainFrame()->LoadURL(kAppUrl);
      context->runtime().RunUntil([&] { return client_->browser() != nullptr; },
                                  30000);
      browser = client_->browser();
    }
    if (!browser) {
      *error = "the page did not load";
      return false;
    }
    auto& backend = static_cast<ChromiumEngineBackend&>(context->backend());
    session_ = backend.PageSession(browser->GetIdentifier());
    browser_pid_ = backend.process()->pid();
    return true;
  }
  ~LayerPage() {
    if (client_)
      client_->Forget();
    if (EngineContext::Get())
      CefShutdown();
    UseChromiumEngine();
  }
  const dt::DevToolsSession& session() const { return session_; }
  pid_t browser_pid() const { return browser_pid_; }

 private:
  CefRefPtr<BenchClient> client_;
  dt::DevToolsSession session_;
  pid_t browser_pid_ = 0;
};

void BM_LayerRoundTrip(benchmark::State& state) {
  LayerPage page;
  std::string error;
  if (!page.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    std::optional<double> ms = PageLoopMs(page.session(), true);
    if (!ms) {
      state.SkipWithError("the page loop failed");
      break;
    }
    state.SetIterationTime(*ms / 1000);
    total += *ms;
  }
  Report(state, total);
}
BENCHMARK(BM_LayerRoundTrip)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_LayerLargeResponse(benchmark::State& state) {
  LayerPage page;
  std::string error;
  if (!page.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string expression =
      "(async () => { const t = performance.now();"
      " const b = await (await fetch('https://velkor-shell/big?mb=" +
      std::to_string(state.range(0)) +
      "')).arrayBuffer(); if (b.byteLength !== " +
      std::to_string(state.range(0) << 20) +
      ") throw new Error('short'); return performance.now() - t; })()";
  for (auto _ : state) {
    std::optional<double> ms =
        PageLoopMs(page.session(), true, expression.c_str());
    if (!ms) {
      state.SkipWithError("the transfer failed");
      break;
    }
    state.SetIterationTime(*ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_LayerLargeResponse)
    ->Arg(5)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A browser with nothing of the engine between it and the page: its first
// page, attached. False with |error| set when it does not start.
bool LaunchBarePage(std::unique_ptr<dt::BrowserProcess>* browser,
                    dt::DevToolsSession* page,
                    std::string* error) {
  dt::LaunchOptions options;
  options.headed = false;
  *browser = dt::BrowserProcess::Launch(options, error);
  if (!*browser)
    return false;
  std::vector<dt::TargetInfo> pages;
  dt::ListPageTargets((*browser)->browser_session(), &pages, error);
  const std::string session_id =
      pages.empty() ? std::string()
                    : dt::AttachToTarget((*browser)->browser_session(),
                                         pages.front().target_id, error);
  *page = dt::DevToolsSession((*browser)->client(), session_id);
  return !session_id.empty();
}

// The page reads the whole answer of |url|, |mb| megabytes, a piece at a
// time as a page that saves or checks it would; the milliseconds it took.
std::string StreamReadExpression(const std::string& url, int64_t mb) {
  return "(async () => { const t = performance.now();"
         " const reader = (await fetch('" +
         url +
         "')).body.getReader(); let n = 0;"
         " for (;;) { const {done, value} = await reader.read();"
         " if (done) break; n += value.length; }"
         " if (n !== " +
         std::to_string(mb << 20) +
         ") throw new Error('short ' + n); return performance.now() - t; })()";
}

void BM_LayerStreamedRead(benchmark::State& state) {
  LayerPage page;
  std::string error;
  if (!page.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string expression = StreamReadExpression(
      "https://velkor-shell/generated?mb=" + std::to_string(state.range(0)),
      state.range(0));
  for (auto _ : state) {
    std::optional<double> ms =
        PageLoopMs(page.session(), true, expression.c_str());
    if (!ms) {
      state.SkipWithError("the transfer failed");
      break;
    }
    state.SetIterationTime(*ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_LayerStreamedRead)
    ->Arg(64)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// nginx serving a folder on a free port of 127.0.0.1, for the life of the
// object.
class Nginx {
 public:
  explicit Nginx(const std::string& root) : root_(root) {}
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGQUIT);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Start() {
    port_ = FreePort();
    if (port_ == 0)
      return false;
    const std::string conf = root_ + "/nginx.conf";
    std::ofstream(conf) << "worker_processes 1;\nuser root;\npid " << root_
                        << "/nginx.pid;\nerror_log " << root_
                        << "/error.log;\nevents {}\nhttp {\n"
                        << "access_log off;\nclient_body_temp_path " << root_
                        << ";\nproxy_temp_path " << root_ << ";\n"
                        << "server { listen 127.0.0.1:" << port_ << "; root "
                        << root_ << "; sendfile on;\n"
                        << "types { text/html html; }\n"
                        // Any size of body. The early answer makes nginx
                        // discard the body: it reads it off the socket in
                        // small pieces, to the end, keeping none. The
                        // browser reads the answer only once it has sent
                        // the whole body, so the time includes all of it.
                        << "location = /upload { client_max_body_size 0; "
                           "return 204; } } }\n";
    std::vector<std::string> args = {"nginx", "-p", root_, "-c", conf, "-g",
                                     "daemon off;"};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(),
                     environ) != 0) {
      pid_ = -1;
      return false;
    }
    // Listening once a connection is taken.
    for (int i = 0; i < 100; ++i) {
      if (Connects())
        return true;
      usleep(50 * 1000);
    }
    return false;
  }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  pid_t pid() const { return pid_; }

 private:
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
            0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
  }
  bool Connects() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address),
                            sizeof(address)) == 0;
    close(fd);
    return ok;
  }

  const std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// nginx started on |folder| (which holds index.html) and the bare browser's
// page loaded from it; false with |error| set.
bool LoadBarePageFromNginx(Nginx* nginx,
                           std::unique_ptr<dt::BrowserProcess>* browser,
                           dt::DevToolsSession* page,
                           std::string* error) {
  if (!nginx->Start()) {
    *error = "nginx did not start";
    return false;
  }
  if (!LaunchBarePage(browser, page, error))
    return false;
  page->Call("Page.enable");
  dt::EventWaiter loaded(*page, "Page.loadEventFired");
  dt::NavigationResult navigation;
  if (!dt::Navigate(*page, nginx->origin() + "/index.html", &navigation,
                    error) ||
      !loaded.Wait(std::chrono::seconds(30))) {
    *error = "the page did not load";
    return false;
  }
  return true;
}

// The same browser, with nothing between it and nginx: the page comes from
// nginx too, so the fetch is same-origin and plain.
void BM_BrowserReadFromNginx(benchmark::State& state) {
  tsq_testing::TemporaryFolder folder("tsq_bench_nginx");
  chmod(folder.path().c_str(), 0755);
  const int64_t bytes = state.range(0) << 20;
  std::ofstream(folder.Path("index.html")) << kPage;
  const int fd = open(folder.Path("data.bin").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Sparse: the bytes come from the page cache's zero page, as fast as a
  // file can be read.
  const bool sized = fd >= 0 && ftruncate(fd, bytes) == 0;
  if (fd >= 0)
    close(fd);
  Nginx nginx(folder.path());
  std::unique_ptr<dt::BrowserProcess> browser;
  dt::DevToolsSession page;
  std::string error;
  if (!sized) {
    state.SkipWithError("no file to serve");
    return;
  }
  if (!LoadBarePageFromNginx(&nginx, &browser, &page, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string expression =
      StreamReadExpression(nginx.origin() + "/data.bin", state.range(0));
  for (auto _ : state) {
    std::optional<double> ms = PageLoopMs(page, false, expression.c_str());
    if (!ms) {
      state.SkipWithError("the transfer failed");
      break;
    }
    state.SetIterationTime(*ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  browser->Shutdown();
}
BENCHMARK(BM_BrowserReadFromNginx)
    ->Arg(64)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_BareInterceptionRoundTrip(benchmark::State& state) {
  std::unique_ptr<dt::BrowserProcess> browser;
  dt::DevToolsSession page;
  std::string error;
  if (!LaunchBarePage(&browser, &page, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<dt::FetchInterceptor> interceptor;
  interceptor = std::make_unique<dt::FetchInterceptor>(
      page, [&interceptor](dt::PausedRequest request) {
        const bool html = request.url == kPageUrl;
        interceptor->Fulfill(
            request.request_id, 200,
            {{"Content-Type", html ? "text/html" : "text/plain"},
             {"Access-Control-Allow-Origin", "*"}},
            html ? kPage : "pong");
      });
  for (const char* method : {"Page.enable", "Runtime.enable"})
    page.Call(method);
  dt::Command enable = dt::FetchInterceptor::EnableCommand(
      {{std::string(kPageUrl) + "*", "", "Request"},
       {"https://velkor-shell/*", "", "Request"}});
  page.Call(enable.method, enable.params);
  dt::EventWaiter loaded(page, "Page.loadEventFired");
  dt::NavigationResult navigation;
  if (!dt::Navigate(page, kPageUrl, &navigation, &error) ||
      !loaded.Wait(std::chrono::seconds(30))) {
    state.SkipWithError("the page did not load");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    std::optional<double> ms = PageLoopMs(page, false);
    if (!ms) {
      state.SkipWithError("the page loop failed");
      break;
    }
    state.SetIterationTime(*ms / 1000);
    total += *ms;
  }
  Report(state, total);
  interceptor.reset();
  browser->Shutdown();
}
BENCHMARK(BM_BareInterceptionRoundTrip)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The resident memory of a process, or with |tree| of it and every process
// it started, from the object's making on: the kernel's record of each
// process's peak (VmHWM) is reset then and read when asked. A tree's peak
// is the sum of its processes' peaks, which may have come at different
// times: an upper bound.
class PeakResidentMemory {
 public:
  PeakResidentMemory(pid_t root, bool tree) : root_(root), tree_(tree) {
    for (pid_t pid : Processes()) {
      start_ += StatusBytes(pid, "VmRSS:");
      std::ofstream(ProcPath(pid, "clear_refs")) << "5";
    }
  }
  int64_t peak_mb() const {
    int64_t peak = 0;
    for (pid_t pid : Processes())
      peak += StatusBytes(pid, "VmHWM:");
    return peak >> 20;
  }
  // The peak over the resident size at the start; processes started
  // meanwhile count whole.
  int64_t growth_mb() const { return peak_mb() - (start_ >> 20); }

 private:
  static std::string ProcPath(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
  }
  static std::string ProcText(pid_t pid, const char* name) {
    std::ifstream file(ProcPath(pid, name));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  static int64_t StatusBytes(pid_t pid, const std::string& field) {
    const std::string status = ProcText(pid, "status");
    const size_t at = status.find("\n" + field);
    return at == std::string::npos
               ? 0
               : std::atoll(status.c_str() + at + 1 + field.size()) * 1024;
  }
  std::vector<pid_t> Processes() const {
    if (!tree_)
      return {root_};
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      const std::string stat = pid > 0 ? ProcText(pid, "stat") : "";
      const size_t end = stat.rfind(')');
      // After the name: the state, then the parent.
      if (end != std::string::npos && end + 4 < stat.size())
        parents.emplace_back(pid, std::atoi(stat.c_str() + end + 4));
    }
    std::vector<pid_t> found = {root_};
    for (size_t i = 0; i < found.size(); ++i) {
      for (const auto& [pid, parent] : parents) {
        if (parent == found[i])
          found.push_back(pid);
      }
    }
    return found;
  }

  const pid_t root_;
  const bool tree_;
  int64_t start_ = 0;
};

// A megabyte of every byte value in turn, as a binary document holds them.
constexpr char kPatternScript[] =
    "const part = new Uint8Array(1 << 20);"
    " for (let i = 0; i < part.length; ++i)"
    " part[i] = (i * 7 + (i >> 9)) & 255;";

// Makes window.body, |mb| megabytes of the pattern in a Blob, as the web
// app holds a document it is about to save; the Blob's size.
std::string MakeBlobExpression(int64_t mb) {
  return std::string("(() => { ") + kPatternScript +
         " const parts = []; for (let i = 0; i < " + std::to_string(mb) +
         "; ++i) parts.push(part);"
         " window.body = new Blob(parts); return window.body.size; })()";
}

// The page sends window.body with fetch to the URL |url_script| makes,
// |count| times in turn, and reads each answer; the milliseconds it took.
// Throws the status and answer of anything but a 204.
std::string PostExpression(const std::string& url_script, int count) {
  return "(async () => { const url = " + url_script +
         "; const t = performance.now();"
         " for (let i = 0; i < " +
         std::to_string(count) +
         "; ++i) { const r = await fetch(url, {method: 'POST',"
         " body: window.body}); const text = await r.text();"
         " if (r.status !== 204) throw new Error(r.status + ' ' + text); }"
         " return performance.now() - t; })()";
}

// How long a save of a gigabyte may take before the case gives up.
constexpr int64_t kSaveTimeoutMs = 5 * 60 * 1000;

// Saves of range(0) megabytes through "/api/file" as the web app makes them:
// fetch with a Blob from the main frame's page, the wrapper's threshold as
// the shell sets it (the body goes to the upload route), the shell's own
// file handler and file manager behind it, writing a file under $TMPDIR
// (or /tmp) and replacing it whole.
void BM_LayerSaveThroughFileApi(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  tsq_testing::TemporaryFolder folder("tsq_bench_save");
  const std::string target = folder.Write("saved", "old");
  LayerPage page;
  std::string error;
  if (!page.Start(&error, ChromiumEngineOptions().upload_threshold)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (PageLoopMs(page.session(), true,
                 MakeBlobExpression(state.range(0)).c_str(), kSaveTimeoutMs,
                 &error) != static_cast<double>(bytes)) {
    state.SkipWithError(("no Blob: " + error).c_str());
    return;
  }
  const std::string save =
      PostExpression("'" + std::string(kShellHost) +
                         "api/file?method=save&file=' + encodeURIComponent(" +
                         nlohmann::json(target).dump() + ")",
                     1);
  PeakResidentMemory engine(getpid(), false);
  PeakResidentMemory browser(page.browser_pid(), true);
  for (auto _ : state) {
    std::optional<double> ms =
        PageLoopMs(page.session(), true, save.c_str(), kSaveTimeoutMs, &error);
    std::error_code ec;
    const uintmax_t saved = std::filesystem::file_size(target, ec);
    if (!ms || saved != static_cast<uintmax_t>(bytes)) {
      state.SkipWithError(
          (ms ? "the saved file has " + std::to_string(saved) + " bytes"
              : "the save failed: " + error)
              .c_str());
      break;
    }
    state.SetIterationTime(*ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["engine_peak_mb"] = static_cast<double>(engine.peak_mb());
  state.counters["engine_growth_mb"] = static_cast<double>(engine.growth_mb());
  state.counters["browser_growth_mb"] =
      static_cast<double>(browser.growth_mb());
}
BENCHMARK(BM_LayerSaveThroughFileApi)
    ->Arg(64)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same browser POSTing the same Blob to nginx, which reads the body and
// keeps none of it (see Nginx): the floor of a save's way out of the page.
// The page comes from nginx too, so the request is same-origin and plain.
void BM_BrowserPostToNginx(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  tsq_testing::TemporaryFolder folder("tsq_bench_nginx_post");
  chmod(folder.path().c_str(), 0755);
  folder.Write("index.html", kPage);
  Nginx nginx(folder.path());
  std::unique_ptr<dt::BrowserProcess> browser;
  dt::DevToolsSession page;
  std::string error;
  if (!LoadBarePageFromNginx(&nginx, &browser, &page, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // As the engine does at its start: without it, this browser refuses a
  // Blob of more than about 500 MB until its start counts as complete.
  if (PageLoopMs(page, false,
                 "fetch('data:,').then((r) => r.blob()).then((b) => b.size)",
                 kSaveTimeoutMs, &error) != 0.0) {
    state.SkipWithError(("the Blob store was not sized: " + error).c_str());
    return;
  }
  if (PageLoopMs(page, false, MakeBlobExpression(state.range(0)).c_str(),
                 kSaveTimeoutMs, &error) != static_cast<double>(bytes)) {
    state.SkipWithError(("no Blob: " + error).c_str());
    return;
  }
  const std::string post =
      PostExpression(nlohmann::json(nginx.origin() + "/upload").dump(), 1);
  PeakResidentMemory server(nginx.pid(), true);
  PeakResidentMemory browser_memory(browser->pid(), true);
  for (auto _ : state) {
    std::optional<double> ms =
        PageLoopMs(page, false, post.c_str(), kSaveTimeoutMs, &error);
    if (!ms) {
      state.SkipWithError(("the post failed: " + error).c_str());
      break;
    }
    state.SetIterationTime(*ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["nginx_peak_mb"] = static_cast<double>(server.peak_mb());
  state.counters["browser_growth_mb"] =
      static_cast<double>(browser_memory.growth_mb());
  browser->Shutdown();
}
BENCHMARK(BM_BrowserPostToNginx)
    ->Arg(64)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The round trip of a POST of range(0) KB from the web app's page to a
// handler that reads the body and keeps none of it, on the paused path
// (the body in the protocol's event) or on the upload route (the wrapper's
// threshold set below every body), so that the sizes where one overtakes
// the other can be read side by side. The body is an ArrayBuffer of the
// pattern, as the app's smaller requests send.
void BM_LayerPost(benchmark::State& state, bool upload_route) {
  LayerPage page;
  std::string error;
  if (!page.Start(&error, upload_route ? 0 : SIZE_MAX)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string body =
      std::string("(() => { ") + kPatternScript +
      " const n = " + std::to_string(state.range(0) << 10) +
      "; const bytes = new Uint8Array(n);"
      " for (let at = 0; at < n; at += part.length)"
      " bytes.set(part.subarray(0, Math.min(part.length, n - at)), at);"
      " window.body = bytes.buffer; return n; })()";
  const std::string post = PostExpression(
      nlohmann::json(std::string(kShellHost) + "discard").dump(), kFetches);
  double total = 0;
  if (PageLoopMs(page.session(), true, body.c_str()) !=
      static_cast<double>(state.range(0) << 10)) {
    state.SkipWithError("no body");
    return;
  }
  for (auto _ : state) {
    std::optional<double> ms =
        PageLoopMs(page.session(), true, post.c_str(), kSaveTimeoutMs, &error);
    if (!ms) {
      state.SkipWithError(("the posts failed: " + error).c_str());
      break;
    }
    state.SetIterationTime(*ms / 1000);
    total += *ms;
  }
  Report(state, total);
}
BENCHMARK_CAPTURE(BM_LayerPost, paused, false)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayerPost, upload_route, true)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Every frame differs: a full-width gradient slides and a box moves.
constexpr char kAnimationPage[] = R"(<!doctype html><style>
html, body { margin: 0; height: 100%; overflow: hidden; }
body { background: linear-gradient(90deg, #123, #9c3, #f60, #123);
       background-size: 200% 100%; animation: slide 4s linear infinite; }
#box { position: absolute; width: 200px; height: 200px; background: #0af;
       animation: move 2s linear infinite alternate; }
@keyframes slide { to { background-position: 200% 0; } }
@keyframes move { to { transform: translate(1000px, 500px) rotate(180deg); } }
</style><div id=box></div>)";

// An off-screen view of a fixed size that counts its paints.
class CaptureClient : public ServingClient, public CefRenderHandler {
 public:
  CaptureClient(int width, int height) : width_(width), height_(height) {}
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, width_, height_);
  }
  void OnPaint(CefRefPtr<CefBrowser> browser,
               cef_paint_element_type_t,
               const RectList&,
               const void*,
               int width,
               int height) override {
    if (width == width_ && height == height_)
      ++paints_;
    Keep(browser);
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest>) override {
    return new TextHandler("text/html", kAnimationPage);
  }
  int paints() const { return paints_; }

 private:
  const int width_;
  const int height_;
  std::atomic<int> paints_{0};
  IMPLEMENT_REFCOUNTING(CaptureClient);
};

// Off-screen browsers of one engine at once, each a view of the given size
// (range 0 and 1); range 2 is how many. Counts their paints together.
void BM_LayerOffScreenCapture(benchmark::State& state) {
  ChromiumEngineOptions options;
  options.headed = false;
  UseChromiumEngine(options);
  CefSettings settings;
  if (!CefInitialize(CefMainArgs(), settings, nullptr, nullptr)) {
    state.SkipWithError(ChromiumEngineStartError().c_str());
    UseChromiumEngine();
    return;
  }
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(2));
  std::vector<CefRefPtr<CaptureClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(new CaptureClient(width, height));
    CefWindowInfo window;
    window.windowless_rendering_enabled = 1;
    CefBrowserSettings browser_settings;
    browser_settings.windowless_frame_rate = 60;
    CefBrowserHost::CreateBrowser(window, clients.back(),
                                  "https://capture.bench/", browser_settings,
                                  nullptr, nullptr);
  }
  auto context = EngineContext::Get();
  auto paints = [&] {
    int total = 0;
    for (auto& client : clients)
      total += client->paints();
    return total;
  };
  // The first frames come while the pages load; count from settled pages.
  constexpr int kSettled = 5;
  context->runtime().RunUntil(
      [&] {
        for (auto& client : clients) {
          if (client->paints() < kSettled)
            return false;
        }
        return true;
      },
      180000);
  auto& backend = static_cast<ChromiumEngineBackend&>(context->backend());
  auto timing = [&] {
    dt::BeginFrameCapturer::Timing sum;
    for (auto& client : clients) {
      dt::BeginFrameCapturer::Timing one;
      if (client->browser() &&
          backend.CaptureTiming(client->browser()->GetIdentifier(), &one)) {
        sum.browser_ms += one.browser_ms;
        sum.decode_ms += one.decode_ms;
        sum.frames += one.frames;
      }
    }
    return sum;
  };
  if (std::any_of(clients.begin(), clients.end(),
                  [](auto& client) { return client->paints() < kSettled; })) {
    state.SkipWithError("not every browser painted");
  } else {
    double seconds = 0;
    int frames = 0;
    const dt::BeginFrameCapturer::Timing before = timing();
    for (auto _ : state) {
      const int start_paints = paints();
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + std::chrono::seconds(3);
      context->runtime().RunUntil(
          [&] { return std::chrono::steady_clock::now() >= end; }, 3000);
      const double elapsed = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
      state.SetIterationTime(elapsed);
      seconds += elapsed;
      frames += paints() - start_paints;
    }
    const dt::BeginFrameCapturer::Timing after = timing();
    const int timed = std::max(after.frames - before.frames, 1);
    state.counters["fps"] = frames / std::max(seconds, 1e-9);
    state.counters["wait_ms_per_frame"] =
        (after.browser_ms - before.browser_ms) / timed;
    state.counters["decode_ms_per_frame"] =
        (after.decode_ms - before.decode_ms) / timed;
  }
  for (auto& client : clients)
    client->Forget();
  CefShutdown();
  UseChromiumEngine();
}
BENCHMARK(BM_LayerOffScreenCapture)
    ->ArgsProduct({{1280}, {720}, {1, 2, 4}})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 4}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One bare protocol capturer: a headless shell of its own, the animation
// page, and frames asked for and decoded strictly in turn, as the engine's
// frame loop did before it asked ahead. Counts frames until |stop|.
void RunBareCapturer(int width,
                     int height,
                     const std::atomic<bool>& measuring,
                     const std::atomic<bool>& stop,
                     std::atomic<int>* ready,
                     std::atomic<int>* frames,
                     std::string* error) {
  dt::LaunchOptions options;
  options.kind = dt::BrowserKind::kHeadlessShell;
  options.begin_frame_control = true;
  options.window_width = width;
  options.window_height = height;
  auto browser = dt::BrowserProcess::Launch(options, error);
  std::string session_id;
  if (browser) {
    dt::CreateTargetOptions target;
    target.width = width;
    target.height = height;
    target.enable_begin_frame_control = true;
    const std::string id =
        dt::CreatePageTarget(browser->browser_session(), target, error);
    if (!id.empty())
      session_id = dt::AttachToTarget(browser->browser_session(), id, error);
  }
  if (session_id.empty()) {
    ++*ready;
    return;
  }
  dt::DevToolsSession page(browser->client(), session_id);
  dt::FetchInterceptor interceptor(page, [&](dt::PausedRequest request) {
    interceptor.Fulfill(request.request_id, 200,
                        {{"Content-Type", "text/html"}}, kAnimationPage);
  });
  const dt::Command enable = dt::FetchInterceptor::EnableCommand(
      {{"https://capture.bench/*", "", "Request"}});
  page.Call(enable.method, enable.params);
  page.Call("Page.enable");
  dt::BeginFrameCapturer capturer(page);
  dt::EventWaiter loaded(page, "Page.loadEventFired");
  if (capturer.Enable(error)) {
    page.Send("Page.navigate", {{"url", "https://capture.bench/"}});
    capturer.PumpUntil([&] { return loaded.queued() > 0; },
                       std::chrono::seconds(60), 1000.0 / 60, error);
  }
  dt::Bitmap frame;
  for (int i = 0; i < 10; ++i)
    capturer.BeginFrame(1000.0 / 60, &frame, error);
  ++*ready;
  while (!stop) {
    if (!capturer.BeginFrame(1000.0 / 60, &frame, error))
      break;
    if (measuring)
      ++*frames;
  }
  browser->Shutdown();
}

// The same number of bare capturers (range 2) in separate processes, each
// on a thread of its own, for the same views: the anchor of the engine's
// figures.
void BM_BareCapturersInSeparateProcesses(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(2));
  std::atomic<bool> measuring{false};
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<int> frames{0};
  std::vector<std::string> errors(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(RunBareCapturer, width, height, std::cref(measuring),
                         std::cref(stop), &ready, &frames, &errors[i]);
  }
  while (ready < count)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double seconds = 0;
  for (auto _ : state) {
    const int start_frames = frames;
    measuring = true;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double elapsed = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    measuring = false;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    (void)start_frames;
  }
  stop = true;
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& error : errors) {
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["fps"] = frames / std::max(seconds, 1e-9);
}
BENCHMARK(BM_BareCapturersInSeparateProcesses)
    ->ArgsProduct({{1280}, {720}, {1, 2, 4}})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 4}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#if defined(TSQ_TESSARY_PATH) && defined(TSQ_SOURCE_DIR)

// The page both start-ups load: the sample web app.
std::string SampleAppUrl() {
  return std::string("file://") + TSQ_SOURCE_DIR +
         "/examples/sample_app/index.html";
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// The start of the tessary program, as a user starts it without a display,
// to the web app's load: the sample app notes the time it was opened in the
// shell's settings as it starts up, two requests after its script runs. A
// fresh profile each time.
void BM_TessaryStartUp(benchmark::State& state) {
  for (auto _ : state) {
    std::string profile = (std::filesystem::temp_directory_path() /
                           "tsq_bench_startup_XXXXXX")
                              .string();
    if (!mkdtemp(profile.data())) {
      state.SkipWithError("no temporary folder");
      return;
    }
    std::filesystem::create_directories(profile + "/config/Vantor/Tessary");
    std::filesystem::create_directories(profile + "/run");
    std::filesystem::create_directories(profile + "/tmp");
    std::ofstream(profile + "/config/Vantor/Tessary/settings.json")
        << nlohmann::json{{"enable_dev_mode_7E19F4A6", true},
                          {"verbose-logging", true},
                          {"url", SampleAppUrl()}}
               .dump();
    std::vector<std::string> env = {
        "HOME=" + profile,
        "XDG_CONFIG_HOME=" + profile + "/config",
        "XDG_DATA_HOME=" + profile + "/data",
        "XDG_CACHE_HOME=" + profile + "/cache",
        "XDG_RUNTIME_DIR=" + profile + "/run",
        "TMPDIR=" + profile + "/tmp",
        std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin"),
    };
    std::vector<char*> envp;
    for (std::string& var : env)
      envp.push_back(var.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TSQ_TESSARY_PATH), nullptr};
    const std::string noted = profile + "/config/Vantor/Tessary/settings.json";
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, TSQ_TESSARY_PATH, nullptr, nullptr, argv,
                    envp.data()) != 0) {
      state.SkipWithError("tessary did not start");
      return;
    }
    double ms = -1;
    while (MsSince(start) < 60000) {
      std::ifstream file(noted);
      std::stringstream text;
      text << file.rdbuf();
      if (text.str().find("sample-app-last-opened") != std::string::npos) {
        ms = MsSince(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (ms < 0) {
      state.SkipWithError("the web app did not load");
      return;
    }
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_TessaryStartUp)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The bare browser loading the same page from its command line, to its load
// event, in a fresh profile each time.
void BM_BareBrowserStartUp(benchmark::State& state) {
  for (auto _ : state) {
    dt::LaunchOptions options;
    options.headed = false;
    options.initial_url = SampleAppUrl();
    std::string error;
    const auto wall = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<dt::BrowserProcess> browser =
        dt::BrowserProcess::Launch(options, &error);
    std::vector<dt::TargetInfo> pages;
    std::string session_id;
    if (browser && dt::ListPageTargets(browser->browser_session(), &pages,
                                       &error) &&
        !pages.empty()) {
      session_id = dt::AttachToTarget(browser->browser_session(),
                                      pages.front().target_id, &error);
    }
    if (session_id.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    // The page's own record of its load event, in wall-clock milliseconds.
    dt::DevToolsSession page(browser->client(), session_id);
    double load_end = 0;
    while (load_end <= 0 && MsSince(start) < 60000) {
      dt::Reply reply = page.Call(
          "Runtime.evaluate",
          {{"expression", "performance.timing.loadEventStart"},
           {"returnByValue", true}});
      const nlohmann::json* result = dt::FindField(reply.result, "result");
      const nlohmann::json* value =
          result ? dt::FindField(*result, "value") : nullptr;
      if (value && value->is_number())
        load_end = value->get<double>();
      if (load_end <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    browser->Shutdown();
    if (load_end <= 0) {
      state.SkipWithError("the page did not load");
      return;
    }
    const double spawned_ms =
        std::chrono::duration<double, std::milli>(wall.time_since_epoch())
            .count();
    state.SetIterationTime((load_end - spawned_ms) / 1000);
  }
}
BENCHMARK(BM_BareBrowserStartUp)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
}  // namespace tsq_platform::cef_engine
