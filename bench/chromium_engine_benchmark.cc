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

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/chromium_engine_backend.h"
#include "platform/cef/engine_context.h"
#include "platform/cef/engine_selection.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/targets.h"
#include "testing/temporary_folder.h"

extern char** environ;

namespace tsq_platform::cef_engine {
namespace {

namespace dt = ::tsq_platform::devtools;

constexpr char kPageUrl[] = "https://bench.test/";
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
    if (url == kPageUrl)
      return new TextHandler("text/html", kPage);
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

// Milliseconds the page took for the loop, or nothing.
std::optional<double> PageLoopMs(const dt::DevToolsSession& session,
                                 bool pump_ui,
                                 const char* expression = kLoop) {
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
    EngineContext::Get()->runtime().RunUntil(done, 60000);
  } else {
    while (!done())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(*mu);
  if (!reply->has_value() || !(*reply)->ok())
    return std::nullopt;
  const nlohmann::json* result = dt::FindField((*reply)->result, "result");
  const nlohmann::json* value =
      result ? dt::FindField(*result, "value") : nullptr;
  if (!value || !value->is_number())
    return std::nullopt;
  return value->get<double>();
}

void Report(benchmark::State& state, double total_ms) {
  state.counters["ms_per_request"] = benchmark::Counter(
      total_ms / kFetches, benchmark::Counter::kAvgIterations);
}

// The engine with one page of the bench client, for one benchmark.
class LayerPage {
 public:
  bool Start(std::string* error) {
    ChromiumEngineOptions options;
    options.headed = false;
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
    if (!browser) {
      *error = "the page did not load";
      return false;
    }
    session_ = static_cast<ChromiumEngineBackend&>(context->backend())
                   .PageSession(browser->GetIdentifier());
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

 private:
  CefRefPtr<BenchClient> client_;
  dt::DevToolsSession session_;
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
                        << "server { listen 127.0.0.1:" << port_
                        << "; root " << root_ << "; sendfile on;\n"
                        << "types { text/html html; } } }\n";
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
  int port() const { return port_; }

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
  if (!sized || !nginx.Start()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(nginx.port());
  std::unique_ptr<dt::BrowserProcess> browser;
  dt::DevToolsSession page;
  std::string error;
  if (!LaunchBarePage(&browser, &page, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  page.Call("Page.enable");
  dt::EventWaiter loaded(page, "Page.loadEventFired");
  dt::NavigationResult navigation;
  if (!dt::Navigate(page, origin + "/index.html", &navigation, &error) ||
      !loaded.Wait(std::chrono::seconds(30))) {
    state.SkipWithError("the page did not load");
    return;
  }
  const std::string expression =
      StreamReadExpression(origin + "/data.bin", state.range(0));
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
  CefRefPtr<CaptureClient> client = new CaptureClient(width, height);
  CefWindowInfo window;
  window.windowless_rendering_enabled = 1;
  CefBrowserSettings browser_settings;
  browser_settings.windowless_frame_rate = 60;
  CefBrowserHost::CreateBrowser(window, client, "https://capture.bench/",
                                browser_settings, nullptr, nullptr);
  auto context = EngineContext::Get();
  // The first frames come while the page loads; count from a settled page.
  context->runtime().RunUntil([&] { return client->paints() >= 30; }, 60000);
  CefRefPtr<CefBrowser> browser = client->browser();
  auto& backend = static_cast<ChromiumEngineBackend&>(context->backend());
  if (!browser) {
    state.SkipWithError("no frames arrived");
  } else {
    const int id = browser->GetIdentifier();
    double seconds = 0;
    int frames = 0;
    dt::BeginFrameCapturer::Timing before;
    dt::BeginFrameCapturer::Timing after;
    backend.CaptureTiming(id, &before);
    for (auto _ : state) {
      const int start_paints = client->paints();
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + std::chrono::seconds(2);
      context->runtime().RunUntil(
          [&] { return std::chrono::steady_clock::now() >= end; }, 2000);
      const double elapsed = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
      state.SetIterationTime(elapsed);
      seconds += elapsed;
      frames += client->paints() - start_paints;
    }
    backend.CaptureTiming(id, &after);
    const int timed = std::max(after.frames - before.frames, 1);
    const double browser_ms = after.browser_ms - before.browser_ms;
    const double decode_ms = after.decode_ms - before.decode_ms;
    state.counters["fps"] = frames / std::max(seconds, 1e-9);
    state.counters["browser_ms_per_frame"] = browser_ms / timed;
    state.counters["decode_ms_per_frame"] = decode_ms / timed;
    state.counters["browser_share"] = browser_ms / (seconds * 1000);
    state.counters["decode_share"] = decode_ms / (seconds * 1000);
  }
  browser = nullptr;
  client->Forget();
  CefShutdown();
  UseChromiumEngine();
}
BENCHMARK(BM_LayerOffScreenCapture)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tsq_platform::cef_engine
