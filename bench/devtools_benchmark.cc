// Costs of driving Chromium over the debugging pipe: the round trip of an
// intercepted request, large responses through the loopback stream route
// (and, for comparison, in one fulfil message), and frame-exact capture in
// the headless shell with the time split between the browser and decoding.
//
// Needs chromium and chromium-headless-shell; each benchmark starts the
// browser it needs once and keeps it for the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devtools/base64.h"
#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/png_decoder.h"
#include "platform/devtools/targets.h"

namespace tsq_platform::devtools {
namespace {

// Both set-ups below enable interception for this origin's URLs before navigating, so the page's
// requests to it are answered by a handler in this process and the host need not exist.
constexpr char kOrigin[] = "https://bench.example";

// A worker that runs tasks in order, standing in for the thread an engine
// would hand requests to.
class TaskThread {
 public:
  // Run() starts here, while the constructor is still finishing, which is why thread_ is the last
  // member.
  TaskThread() : thread_([this] { Run(); }) {}
  // Sets the flag under the lock, wakes the thread and joins it. Tasks already queued still run
  // first, so destruction can take as long as they do.
  ~TaskThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a Post() or a stop that came before the wait began, so no
        // wake-up is lost.
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        // An empty queue after the wait means stopping. With stopping_ set and two tasks left, the
        // loop goes round twice more and returns on the third wait.
        if (tasks_.empty())
          return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the lock released, so a slow task does not block Post() and a task may itself
      // post another.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last so that the mutex, condition variable, queue and flag exist before the thread
  // that uses them starts.
  std::thread thread_;
};

// One headless chromium with an intercepted page, kept for the whole run.
class Page {
 public:
  using Handler =
      std::function<void(const PausedRequest&, const FetchInterceptor&)>;

  // Starts the browser on the first call and returns the same page afterwards. A failed start is
  // remembered too: later calls return null without another try, and each benchmark then skips
  // itself.
  static Page* Get() {
    static Page* page = [] {
      auto* created = new Page();
      if (!created->Start()) {
        delete created;
        return static_cast<Page*>(nullptr);
      }
      return created;
    }();
    return page;
  }

  // Replaces the handler for requests paused from now on; null makes them answer 404. A call
  // already under way keeps its own copy of the old handler.
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  // Evaluates a script in the page and waits for its promise to settle, up to five minutes. The
  // value sits two levels down, in the "value" of the reply's "result"; if either is missing the
  // answer is a null JSON value, which callers have to check for.
  nlohmann::json Eval(const std::string& expression) {
    Reply reply = session_.Call("Runtime.evaluate",
                                {{"expression", expression},
                                 {"awaitPromise", true},
                                 {"returnByValue", true}},
                                std::chrono::minutes(5));
    const nlohmann::json* result = FindField(reply.result, "result");
    const nlohmann::json* value =
        result ? FindField(*result, "value") : nullptr;
    return value ? *value : nlohmann::json();
  }

  // Not null for a page obtained from Get(), since Start() fails without a server.
  LoopbackStreamServer* server() const { return server_.get(); }

 private:
  // The order matters: the interceptor exists before interception is enabled, and both come before
  // navigation, whose document the interceptor itself supplies.
  bool Start() {
    std::string error;
    LaunchOptions options;
    options.headed = false;
    browser_ = BrowserProcess::Launch(options, &error);
    if (!browser_)
      return Fail(error);
    server_ = LoopbackStreamServer::Start(&error);
    if (!server_)
      return Fail(error);
    std::vector<TargetInfo> pages;
    if (!ListPageTargets(browser_->browser_session(), &pages, &error) ||
        pages.empty()) {
      return Fail("no page: " + error);
    }
    std::string session =
        AttachToTarget(browser_->browser_session(), pages[0].target_id, &error);
    if (session.empty())
      return Fail(error);
    session_ = DevToolsSession(browser_->client(), session);
    interceptor_ = std::make_unique<FetchInterceptor>(
        session_, [this](PausedRequest request) {
          // The document is answered here, not by handler_, so that Start() can load the page
          // before any benchmark has set a handler.
          if (request.url == std::string(kOrigin) + "/") {
            interceptor_->Fulfill(request.request_id, 200,
                                  {{"Content-Type", "text/html"}},
                                  "<title>bench</title>");
            return;
          }
          // Copied under the lock and called outside it, so a handler that takes long does not
          // hold up SetHandler(), and replacing the handler cannot destroy the one being run.
          Handler handler;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = handler_;
          }
          if (handler)
            handler(request, *interceptor_);
          else
            interceptor_->Fulfill(request.request_id, 404, {}, "");
        });
    for (const Command& command :
         {FetchInterceptor::EnableCommand(
              {{std::string(kOrigin) + "/*", "", "Request"}}),
          Command{"Page.enable"}, Command{"Runtime.enable"}}) {
      if (!session_.Call(command.method, command.params).ok())
        return Fail(command.method + " failed");
    }
    // Created before the navigation, so a load event that arrives before Navigate() returns is not
    // missed.
    EventWaiter loaded(session_, "Page.loadEventFired");
    NavigationResult result;
    if (!Navigate(session_, std::string(kOrigin) + "/", &result, &error))
      return Fail(error);
    if (!loaded.Wait(std::chrono::seconds(30)))
      return Fail("no load event");
    return true;
  }

  // Returns false so that Start() can report and leave in one statement.
  bool Fail(const std::string& error) {
    fprintf(stderr, "browser set-up failed: %s\n", error.c_str());
    return false;
  }

  std::unique_ptr<BrowserProcess> browser_;
  std::unique_ptr<LoopbackStreamServer> server_;
  DevToolsSession session_;
  std::unique_ptr<FetchInterceptor> interceptor_;
  // Guards handler_, which the benchmark's thread sets while the interceptor's callback reads it.
  std::mutex mutex_;
  Handler handler_;
};

// Sequential fetches measured by the page; the iteration time is the median.
void RunRoundTrips(benchmark::State& state, Page* page) {
  // Has to match the loop bound written inside the script, as the size check and the two
  // percentile indexes rely on it.
  constexpr int kRequests = 100;
  for (auto _ : state) {
    // The fetches run one after another, each awaited to the end of its body, and each has its own
    // query string so that no two ask for the same URL.
    nlohmann::json times = page->Eval(R"((async () => {
      const times = [];
      for (let i = 0; i < 100; ++i) {
        const start = performance.now();
        const r = await fetch('/ping?' + i);
        await r.text();
        times.push(performance.now() - start);
      }
      return times;
    })())");
    std::vector<double> values = times.get<std::vector<double>>();
    if (values.size() != kRequests) {
      state.SkipWithError("the page did not finish its requests");
      return;
    }
    std::sort(values.begin(), values.end());
    // Sorted ascending, index 50 of 100 is taken as the median and index 90 below as the 90th
    // percentile. The page measures in milliseconds and the library wants seconds: 2.5 becomes
    // 0.0025.
    state.SetIterationTime(values[kRequests / 2] / 1000);
    // Assigned, not summed, so the reported figure is that of the last iteration.
    state.counters["p90_ms"] = values[kRequests * 9 / 10];
  }
}

void BM_InterceptedRoundTrip(benchmark::State& state) {
  Page* page = Page::Get();
  if (!page) {
    state.SkipWithError("no browser");
    return;
  }
  page->SetHandler(
      [](const PausedRequest& request, const FetchInterceptor& interceptor) {
        interceptor.Fulfill(request.request_id, 200, {}, "pong");
      });
  RunRoundTrips(state, page);
}
BENCHMARK(BM_InterceptedRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same with the answer produced on another thread, as an engine that
// runs resource handlers on a thread of its own would.
void BM_InterceptedRoundTripViaWorker(benchmark::State& state) {
  Page* page = Page::Get();
  if (!page) {
    state.SkipWithError("no browser");
    return;
  }
  // Shared because the handler is a std::function, which must be copyable, and a TaskThread is
  // not.
  auto worker = std::make_shared<TaskThread>();
  page->SetHandler([worker](const PausedRequest& request,
                            const FetchInterceptor& interceptor) {
    // The id is copied since the request reference may not outlive the handler call, while the
    // task runs later. The interceptor can be captured by reference: it belongs to the page, which
    // is kept for the whole run.
    std::string id = request.request_id;
    worker->Post(
        [&interceptor, id] { interceptor.Fulfill(id, 200, {}, "pong"); });
  });
  RunRoundTrips(state, page);
  // Drops the stored handler's hold on the worker, so that its thread can be joined once the last
  // reference goes.
  page->SetHandler(nullptr);
}
BENCHMARK(BM_InterceptedRoundTripViaWorker)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Returns the path of a file of the given size, written on first use. The size is part of the
// name, so a later call for the same size reuses the file; the folder is chosen once per process.
std::string MakeFile(size_t size) {
  static std::string folder = [] {
    char pattern[] = "/tmp/tsq-devtools-bench-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  std::string path = folder + "/body-" + std::to_string(size);
  if (!std::filesystem::exists(path)) {
    // Filled with a repeatable pattern instead of zeros: the product is shifted right by 13 and
    // its low byte kept, so byte 0 is 0 and byte 1 is 187.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  return path;
}

// Time from fetch() to the last byte, measured by the page.
void RunBodyFetch(benchmark::State& state, Page* page, size_t size) {
  for (auto _ : state) {
    nlohmann::json result = page->Eval(R"((async () => {
      const start = performance.now();
      const r = await fetch('/body');
      const bytes = await r.arrayBuffer();
      return [performance.now() - start, bytes.byteLength];
    })())");
    // The length is compared as well, so a response cut short counts as a failure, not as a fast
    // transfer. The array test comes first because a failed evaluation gives null, which cannot be
    // indexed.
    if (!result.is_array() || result[1] != size) {
      state.SkipWithError("the body did not arrive whole");
      return;
    }
    state.SetIterationTime(result[0].get<double>() / 1000);
  }
  // Lets the library report throughput: three iterations of 5 MiB count as 15 MiB over the sum of
  // the manual times.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_StreamedResponse(benchmark::State& state) {
  Page* page = Page::Get();
  if (!page) {
    state.SkipWithError("no browser");
    return;
  }
  // The argument is in MiB: 5 << 20 is 5,242,880 bytes.
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string path = MakeFile(size);
  // Builds a new file body for each request, as every iteration fetches the resource again.
  page->SetHandler([page, path](const PausedRequest& request,
                                const FetchInterceptor& interceptor) {
    std::string error;
    page->server()->Route(interceptor, request.request_id,
                          {200,
                           {{"Content-Type", "application/octet-stream"}},
                           MakeFileBody(path, 0, -1, &error)});
  });
  RunBodyFetch(state, page, size);
  page->SetHandler(nullptr);
}
BENCHMARK(BM_StreamedResponse)
    ->Arg(5)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// For comparison: the whole body base64-encoded in one fulfil message.
void BM_FulfilledResponse(benchmark::State& state) {
  Page* page = Page::Get();
  if (!page) {
    state.SkipWithError("no browser");
    return;
  }
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  // The same pattern as MakeFile() writes, so the 5 MiB runs of both benchmarks carry identical
  // bytes.
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>(i * 2654435761u >> 13);
  // Captures the local body by reference to spare a copy of it, so the handler has to be removed
  // before this function returns. RunBodyFetch() comes back here on failure too, so the reset
  // below is reached either way.
  page->SetHandler([&body](const PausedRequest& request,
                           const FetchInterceptor& interceptor) {
    interceptor.Fulfill(request.request_id, 200,
                        {{"Content-Type", "application/octet-stream"}}, body);
  });
  RunBodyFetch(state, page, size);
  page->SetHandler(nullptr);
}
BENCHMARK(BM_FulfilledResponse)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Gradients, a conic gradient and a canvas redrawn every frame: a page that
// changes everywhere, as an animation being exported does.
constexpr char kCapturePage[] = R"(<!doctype html><style>
  html, body { margin: 0; height: 100%; overflow: hidden; }
  body { background: linear-gradient(120deg, #123, #9ab, #f60); }
  #spin { position: absolute; left: 10%; top: 10%; width: 40vmin;
          height: 40vmin; border-radius: 50%;
          background: conic-gradient(red, yellow, lime, aqua, blue, red);
          animation: spin 2s linear infinite; }
  @keyframes spin { to { transform: rotate(360deg); } }
  canvas { position: absolute; right: 0; bottom: 0; }
</style><div id="spin"></div><canvas id="c" width="480" height="270"></canvas>
<script>
  const ctx = document.getElementById('c').getContext('2d');
  function draw(t) {
    for (let i = 0; i < 24; ++i) {
      ctx.fillStyle = `hsl(${(t / 10 + i * 15) % 360}, 80%, 50%)`;
      ctx.fillRect(i * 20, 0, 20, 270);
    }
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);
</script>)";

// A headless shell drawing the capture page on request, loaded.
struct CapturePageShell {
  std::unique_ptr<BrowserProcess> browser;
  std::unique_ptr<DevToolsSession> page;
  std::unique_ptr<FetchInterceptor> interceptor;
  std::unique_ptr<BeginFrameCapturer> capturer;

  // The browser goes first, and with it the pipe's reader that runs the
  // interceptor's handler.
  ~CapturePageShell() {
    if (browser)
      browser->Shutdown();
  }

  // Starts the shell, attaches to a new target of the given size and loads the capture page. On
  // failure it returns false, with whatever was already created left to the destructor.
  bool Open(int width, int height, std::string* error) {
    LaunchOptions options;
    options.kind = BrowserKind::kHeadlessShell;
    options.begin_frame_control = true;
    options.window_width = width;
    options.window_height = height;
    browser = BrowserProcess::Launch(options, error);
    if (!browser)
      return false;
    CreateTargetOptions target;
    target.width = width;
    target.height = height;
    // Asked for at launch and again for the target; from then on the page draws when a frame is
    // requested, not on a clock of its own.
    target.enable_begin_frame_control = true;
    const std::string target_id =
        CreatePageTarget(browser->browser_session(), target, error);
    const std::string session_id =
        target_id.empty()
            ? std::string()
            : AttachToTarget(browser->browser_session(), target_id, error);
    if (session_id.empty())
      return false;
    page = std::make_unique<DevToolsSession>(browser->client(), session_id);
    // Answers whatever is intercepted with the capture page, without looking at the URL. The
    // callback holds `this`, so the struct must stay where it is.
    interceptor = std::make_unique<FetchInterceptor>(
        *page, [this](PausedRequest request) {
          interceptor->Fulfill(request.request_id, 200,
                               {{"Content-Type", "text/html"}}, kCapturePage);
        });
    for (const Command& command :
         {FetchInterceptor::EnableCommand(
              {{std::string(kOrigin) + "/*", "", "Request"}}),
          Command{"Page.enable"}}) {
      page->Call(command.method, command.params);
    }
    capturer = std::make_unique<BeginFrameCapturer>(*page);
    if (!capturer->Enable(error))
      return false;
    // Made before the navigation is sent, so that the load event is queued whenever it arrives.
    EventWaiter loaded(*page, "Page.loadEventFired");
    page->Send("Page.navigate", {{"url", std::string(kOrigin) + "/"}});
    // Frames have to be issued while the page loads, because it does not draw by itself; a plain
    // wait for the event could stall. Gives up after 30 seconds.
    return capturer->PumpUntil([&] { return loaded.queued() > 0; },
                               std::chrono::seconds(30), 40, error);
  }
};

void BM_BeginFrameCapture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  CapturePageShell shell;
  std::string error;
  if (!shell.Open(width, height, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  BeginFrameCapturer& capturer = *shell.capturer;
  Bitmap frame;
  // Warm-up frames are not counted.
  for (int i = 0; i < 3; ++i)
    capturer.BeginFrame(40, &frame, &error);
  // A copy, because the capturer's timing keeps accumulating: subtracting it below removes the
  // warm-up frames from the totals.
  BeginFrameCapturer::Timing before = capturer.timing();
  for (auto _ : state) {
    if (!capturer.BeginFrame(40, &frame, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const BeginFrameCapturer::Timing& after = capturer.timing();
  double browser_ms = after.browser_ms - before.browser_ms;
  double decode_ms = after.decode_ms - before.decode_ms;
  int frames = after.frames - before.frames;
  // For example, 40 frames with 600 ms in the browser and 200 ms decoding give 50 fps, a browser
  // share of 0.75, and 5 ms of decoding and 15 ms of browser time per frame.
  state.counters["fps"] = frames * 1000.0 / (browser_ms + decode_ms);
  state.counters["browser_share"] = browser_ms / (browser_ms + decode_ms);
  state.counters["decode_ms"] = decode_ms / frames;
  state.counters["browser_ms"] = browser_ms / frames;
}
BENCHMARK(BM_BeginFrameCapture)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// The browser's own PNG frames of the capture page, as the capture takes
// them, decoded by the capture's decoder and by libpng alone, side by side
// on the same frames: `decoder` 0 is libpng, 1 the capture's.
void BM_DecodeCapturedFrames(benchmark::State& state) {
  const bool fast = state.range(0) == 1;
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  // Kept between calls and keyed by size, so both decoders and all repetitions work on the same
  // frames and the browser is started once per size. An entry left empty by a failure is tried
  // again on the next call.
  static std::map<std::pair<int, int>, std::vector<std::string>> taken;
  std::vector<std::string>& frames = taken[{width, height}];
  std::string error;
  if (frames.empty()) {
    // Scoped to this block, so the browser is shut down before decoding is timed and does not
    // compete for the processor.
    CapturePageShell shell;
    if (!shell.Open(width, height, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    DevToolsSession& page = *shell.page;
    for (int i = 0; i < 20; ++i) {
      // Sends the command directly instead of going through the capturer, since the PNG bytes are
      // wanted here and not a decoded bitmap.
      Reply reply = page.Call(
          "HeadlessExperimental.beginFrame",
          {{"interval", 40},
           {"screenshot", {{"format", "png"}, {"optimizeForSpeed", true}}}});
      std::string png;
      // The reply's image is taken out of its text before parsing.
      if (reply.ok() && reply.screenshot_data &&
          Base64Decode(*reply.screenshot_data, &png) && !png.empty()) {
        // A frame that came back without a usable image is passed over, so there may be fewer than
        // 20.
        frames.push_back(std::move(png));
      }
    }
    if (frames.empty()) {
      state.SkipWithError("the browser gave no frames");
      return;
    }
  }
  Bitmap bitmap;
  size_t index = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // Goes round the frames in order; with 20 of them, iteration 20 decodes the first again.
    const std::string& png = frames[index++ % frames.size()];
    bytes += png.size();
    const bool decoded = fast ? DecodePng(png, &bitmap, &error)
                              : DecodePngWithLibpng(png, &bitmap, &error);
    if (!decoded) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Keeps the compiler from dropping a decode whose pixels are not otherwise read.
    benchmark::DoNotOptimize(bitmap.bgra.data());
  }
  // Average compressed size per decode in KiB, over the frames as often as they were used.
  state.counters["png_kb"] = static_cast<double>(bytes) / 1024 /
                             static_cast<double>(state.iterations());
  // Tried once, outside the timed loop, on the first frame: 1 means DecodeBrowserPng() accepts it.
  // It is reported for both values of `decoder`, so for libpng it describes the frames, not the
  // decoder measured.
  state.counters["fast_path"] =
      DecodeBrowserPng(frames.front(), &bitmap) ? 1 : 0;
}
// The product gives two runs, one per decoder, at 1280 by 721; the two Args lines add the same
// pair at 1920 by 1081. The iteration count is left to the library.
BENCHMARK(BM_DecodeCapturedFrames)
    ->ArgNames({"decoder", "width", "height"})
    ->ArgsProduct({{0, 1}, {1280}, {721}})
    ->Args({0, 1920, 1081})
    ->Args({1, 1920, 1081})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

}  // namespace
}  // namespace tsq_platform::devtools
