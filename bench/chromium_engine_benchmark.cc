// The round trip of an intercepted request through the engine layer (the
// page's fetch, the client's resource handler on the IO thread, the answer)
// against the bare interception of a minimal client in the same run. Both
// are timed by the page itself over 50 sequential fetches per iteration.
// Also the throughput of large responses (5 MB and 64 MB) through the layer,
// which serves them through the loopback stream route.
//
// Needs chromium on PATH.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/chromium_engine_backend.h"
#include "platform/cef/engine_context.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/targets.h"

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

class BenchClient : public CefClient,
                    public CefLoadHandler,
                    public CefRequestHandler,
                    public CefResourceRequestHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int) override {
    if (frame->IsMain()) {
      std::lock_guard<std::mutex> lock(mu_);
      browser_ = browser;
    }
  }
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
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    if (url == kPageUrl)
      return new TextHandler("text/html", kPage);
    const size_t at = url.find("/big?mb=");
    if (at != std::string::npos) {
      const size_t mb = std::stoul(url.substr(at + 8));
      return new TextHandler("application/octet-stream",
                             std::string(mb << 20, 'x'));
    }
    return new TextHandler("text/plain", "pong");
  }
  CefRefPtr<CefBrowser> loaded() {
    std::lock_guard<std::mutex> lock(mu_);
    return browser_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    browser_ = nullptr;
  }

 private:
  std::mutex mu_;
  CefRefPtr<CefBrowser> browser_;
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
    context->runtime().RunUntil([&] { return client_->loaded() != nullptr; },
                                30000);
    CefRefPtr<CefBrowser> browser = client_->loaded();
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
    UseInProcessEngine();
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

void BM_BareInterceptionRoundTrip(benchmark::State& state) {
  dt::LaunchOptions options;
  options.headed = false;
  std::string error;
  std::unique_ptr<dt::BrowserProcess> browser =
      dt::BrowserProcess::Launch(options, &error);
  if (!browser) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<dt::TargetInfo> pages;
  dt::ListPageTargets(browser->browser_session(), &pages, &error);
  const std::string session_id =
      pages.empty() ? std::string()
                    : dt::AttachToTarget(browser->browser_session(),
                                         pages.front().target_id, &error);
  dt::DevToolsSession page(browser->client(), session_id);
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

}  // namespace
}  // namespace tsq_platform::cef_engine
