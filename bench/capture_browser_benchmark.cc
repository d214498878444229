// A movie export through capture browsers against its parts and against the
// obvious alternative, side by side in one run: a 10 s animation at 30 fps
// (moving shapes and text, on a canvas and in the page), 1280x720 and
// 1920x1080, exported by 1, 2 and 4 capture browsers into the H.264 encoder;
// (a) the encoder alone fed the same number of frames from memory; (b) the
// same page stepped frame by frame, each frame taken with the protocol's
// screenshot command and piped to the "ffmpeg" program; (c) as many bare
// headless shells as browsers, each stepping its share of the frames with one
// begin-frame and its PNG screenshot, nothing decoded (the floor of frame-by-
// frame capture); (d) the same loop drawing without screenshots (the
// browser's drawing rate).
//
// Reported per export: frames per second, the shell's processor time per
// frame, the ratio to (a) and to (b), the frame rates of (c) and (d) and the
// export's ratio to (c), screenshots per stored frame, the share of the
// browsers' time spent drawing and decoding frames, the encoder's time, and
// the process's peak resident memory so far.
//
// BM_BareLoopOptions runs (c) and (d) at 1280x720 once for each way of
// starting capture shells or taking a frame's pixels that it lists, and
// reports the shells' CPU time per frame by process kind besides the rates.
//
// Needs chromium, chromium-headless-shell and ffmpeg.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/store_frame.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/chromium/chromium_engine_backend.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/devtools/base64.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/targets.h"
#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/capture/capture_api.h"
#include "shell/audio_video/capture/capture_browser.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/test/fake_platform_utils.h"
#include "testing/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
namespace dt = tsq_platform::devtools;
using tsq_platform::cef_engine::ChromiumEngineBackend;
using tsq_platform::cef_engine::EngineContext;
using tsq_shell::audio_video::CaptureApi;
using tsq_shell::audio_video::CaptureBrowser;
using tsq_shell::audio_video::EncodingFrameQueue;
using tsq_shell::audio_video::GifEncoderOptions;
using tsq_shell::audio_video::H264VideoEncoderOptions;
using tsq_shell::audio_video::RationalNumber;
using tsq_shell::audio_video::VideoEncoder;
using tsq_shell::audio_video::VideoEncoderBase;

struct Size {
  int width;
  int height;
};
constexpr int kFrames = 300;
constexpr int kBitRate = 6000000;
constexpr char kOrigin[] = "https://bench.example";

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

double PeakResidentMiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The processor time this process has used so far, in all its threads, in
// milliseconds: the shell's side of an export (the browsers' processes are
// not counted).
double ProcessorMs() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The animation: draw(f) shows frame f. Capture pages take every n-th frame
// from their index on and call the shell for each; the screenshot pipeline
// calls draw(f) itself.
std::string AnimationPage(int browsers, Size size, int frames = kFrames) {
  const std::string w = std::to_string(size.width);
  const std::string h = std::to_string(size.height);
  return R"(<!doctype html><style>
  html, body { margin: 0; height: 100%; overflow: hidden; background: #fff; }
  #title { position: absolute; left: 40px; top: 30px; font: bold 48px sans-serif;
           color: #234; }
  #box { position: absolute; top: 420px; width: 160px; height: 120px;
         border-radius: 24px; background: linear-gradient(90deg, #f60, #fc0); }
  #row { position: fixed; left: 0; bottom: 0; width: 100%; height: 1px; }
</style>
<canvas id="c" width=")" +
         w + R"(" height=")" + h + R"("></canvas>
<div id="title"></div><div id="box"></div><div id="row"></div>
<script>
const ctx = c.getContext('2d');
function draw(f) {
  const t = f / 30;
  ctx.fillStyle = `hsl(${(f * 3) % 360}, 60%, 85%)`;
  ctx.fillRect(0, 0, )" +
         w + ", " + h + R"();
  for (let i = 0; i < 12; ++i) {
    ctx.beginPath();
    ctx.fillStyle = `hsl(${(i * 30 + f * 5) % 360}, 80%, 50%)`;
    ctx.arc()" +
         std::to_string(size.width / 2) +
         R"( + Math.cos(t + i) * (200 + i * 20),
            )" +
         std::to_string(size.height / 2) + R"( + Math.sin(t * 1.3 + i) * 200,
            30 + i * 3, 0, 2 * Math.PI);
    ctx.fill();
  }
  title.textContent = `Frame ${f} - ${(t).toFixed(2)} s`;
  box.style.left = `${(f * 4) % 1100}px`;
  box.style.transform = `rotate(${f * 3}deg)`;
}
const total = )" +
         std::to_string(frames) + R"(, browsers = )" +
         std::to_string(browsers) + R"(;
const call = (method, query = '', body) =>
  fetch('https://capture-app/?method=' + method + query,
        body === undefined ? {} : {method: 'POST', body});
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
if (location.search.includes('index=')) (async () => {
  const index = +new URLSearchParams(location.search).get('index');
  const start = await call('video-start', '', JSON.stringify({
    outputPath: '/tmp/unused.mov', frameRate: {numerator: 30, denominator: 1},
    width: )" +
         w + ", height: " + std::to_string(size.height + 1) + R"(,
    videoBitrateBps: )" +
         std::to_string(kBitRate) + R"(}));
  const {videoId} = await start.json();
  let ok = true;
  for (let f = index; f < total && ok; f += browsers) {
    draw(f);
    const mark = 20 + f % 200;
    row.style.background = `rgb(0, 0, ${mark})`;
    for (;;) {
      const r = await call('dom-ready-for-video-frame',
                           `&id=${videoId}&frame=${f}&framecolor=${mark}`);
      if (r.status === 429) { await pause(2); continue; }
      ok = r.status === 200;
      break;
    }
  }
  await call('video-finished', `&id=${videoId}&completed=${ok}`);
})();
</script>)";
}

// The encoding half of a capture process: one H.264 encoder that all the
// browsers of an export feed through one frame queue.
class EncodingProcess : public CaptureApi {
 public:
  EncodingProcess(scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files,
                  std::string output,
                  int browsers)
      : files_(std::move(files)),
        output_(std::move(output)),
        writers_(browsers) {}

  int StartVideoCapture(const H264VideoEncoderOptions& options,
                        const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!encoder_) {
      encoder_ = std::make_unique<VideoEncoder>(files_, &queue_, 500000);
      auto owned = std::make_unique<H264VideoEncoderOptions>(options);
      owned->output_path = output_;
      if (!encoder_->Initialize(std::move(owned)))
        return -1;
    }
    return 500000;
  }
  int StartGifCapture(const GifEncoderOptions&) override { return -1; }
  int StoreFrame(int, int frame_index, const void* pixels, int length)
      override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_frame_)
      first_frame_ = std::chrono::steady_clock::now();
    return encoder_ ? encoder_->StoreFrame(frame_index, pixels, length)
                    : tsq_shell::audio_video::kFrameRejected;
  }
  // As the capture process: the queue takes the frame's memory.
  int StoreFrameTakingPixels(int,
                             int frame_index,
                             std::vector<uint8_t>* pixels,
                             int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_frame_)
      first_frame_ = std::chrono::steady_clock::now();
    return encoder_
               ? encoder_->StoreFrameTakingPixels(frame_index, pixels, length)
               : tsq_shell::audio_video::kFrameRejected;
  }
  bool VideoOrGifCaptureFinished(int, bool completed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    all_completed_ = all_completed_ && completed;
    if (--writers_ == 0 && encoder_) {
      encoder_->Finish(all_completed_ ? VideoEncoderBase::kFinishComplete
                                      : VideoEncoderBase::kFinishFailed);
      succeeded_ =
          encoder_->encoder_state() == VideoEncoderBase::kEncoderComplete;
      done_ = true;
    }
    return true;
  }
  void CaptureFailed() override { failed_ = true; }

  bool done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ || failed_;
  }
  bool succeeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return succeeded_ && !failed_;
  }
  // When the first frame reached the encoder; empty before.
  std::optional<std::chrono::steady_clock::time_point> first_frame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_frame_;
  }

 private:
  const scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files_;
  const std::string output_;
  std::mutex mutex_;
  EncodingFrameQueue queue_{20};
  std::unique_ptr<VideoEncoder> encoder_;
  int writers_;
  bool all_completed_ = true;
  bool done_ = false;
  bool succeeded_ = false;
  std::optional<std::chrono::steady_clock::time_point> first_frame_;
  std::atomic<bool> failed_{false};

  IMPLEMENT_REFCOUNTING(EncodingProcess);
};

struct Workspace {
  tsq_testing::TemporaryFolder folder{"tsq_capture_bench"};
  const std::string root = folder.path();
  scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files =
      tsq_shell::file_io::CreateFileIOManager();
  tsq_shell::core::test::FakePlatformUtils platform;
  bool engine = false;

  Workspace() {
    platform.app_data_folder = root + "/data";
    tsq_platform::cef_engine::ChromiumEngineOptions options;
    options.headed = false;
    tsq_platform::cef_engine::UseChromiumEngine(options);
    CefSettings settings;
    settings.cache_path = root + "/cache";
    settings.windowless_rendering_enabled = 1;
    engine = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
  }
  // The capture page for `browsers` at `size`, of `frames` frames, written
  // once.
  std::string CapturePage(int browsers, Size size, int frames) {
    const std::string path = root + "/capture" + std::to_string(browsers) +
                             "_" + std::to_string(size.height) + "_" +
                             std::to_string(frames) + ".html";
    if (!fs::exists(path))
      std::ofstream(path) << AnimationPage(browsers, size, frames);
    return path;
  }
  ~Workspace() {
    if (EngineContext::Get())
      CefShutdown();
  }

  bool RunUntil(const std::function<bool()>& done) {
    auto context = EngineContext::Get();
    return context && context->runtime().RunUntil(done, 600000);
  }
};

Workspace& Space() {
  static Workspace space;
  return space;
}

// One export by `count` browsers; true when the movie completed. Adds the
// browsers' drawing and decoding milliseconds to the two sums, and the
// seconds from the export's start to its first stored frame (the browsers'
// start-up and the capture page's load) to `startup_s`.
bool ExportWithBrowsers(Workspace& space,
                        int count,
                        Size size,
                        const std::string& output,
                        double* browser_ms,
                        double* decode_ms,
                        int* drawn,
                        double* startup_s,
                        int frames = kFrames) {
  const auto start = std::chrono::steady_clock::now();
  CefRefPtr<EncodingProcess> process =
      new EncodingProcess(space.files, output, count);
  std::vector<CefRefPtr<CaptureBrowser>> browsers;
  for (int i = 0; i < count; ++i) {
    browsers.push_back(new CaptureBrowser(space.files, &space.platform, process,
                                          {size.width, size.height + 1}, i));
  }
  const std::string page = space.CapturePage(count, size, frames);
  std::atomic<bool> created{false};
  std::atomic<bool> ok{true};
  std::thread creator([&] {
    for (auto& browser : browsers) {
      if (!browser->CreateOffscreenBrowser() || !browser->LoadCaptureApp(page))
        ok = false;
    }
    created = true;
  });
  space.RunUntil([&] { return created.load(); });
  creator.join();
  if (ok)
    space.RunUntil([&] { return process->done(); });
  if (const auto first = process->first_frame())
    *startup_s += std::chrono::duration<double>(*first - start).count();
  auto& backend =
      static_cast<ChromiumEngineBackend&>(EngineContext::Get()->backend());
  // The engine's browsers are numbered in creation order; each capture
  // browser's engine browser is found through its client's view.
  for (int id = 1; id < 1000; ++id) {
    dt::BeginFrameCapturer::Timing timing;
    if (backend.CaptureTiming(id, &timing)) {
      *browser_ms += timing.browser_ms;
      *decode_ms += timing.decode_ms;
      *drawn += timing.drawn;
    }
  }
  for (auto& browser : browsers)
    browser->Close();
  space.RunUntil([&] {
    for (auto& browser : browsers) {
      if (!browser->browser_has_closed())
        return false;
    }
    return true;
  });
  return ok && process->succeeded();
}

// (a): the encoder alone, fed synthetic frames from memory.
bool EncodeFromMemory(Workspace& space,
                      Size size,
                      const std::vector<std::vector<uint8_t>>& frames,
                      const std::string& output) {
  EncodingFrameQueue queue(20);
  VideoEncoder encoder(space.files, &queue, 500000);
  auto options = std::make_unique<H264VideoEncoderOptions>();
  options->output_path = output;
  options->size = {size.width, size.height};
  options->frame_rate = RationalNumber(30, 1);
  options->bit_rate = kBitRate;
  if (!encoder.Initialize(std::move(options)))
    return false;
  for (int i = 0; i < kFrames; ++i) {
    if (tsq_bench::StoreFrameWhenQueueFree(
            &encoder, i, frames[i % frames.size()].data(),
            static_cast<int>(frames[i % frames.size()].size())) !=
        tsq_shell::audio_video::kFrameStored) {
      return false;
    }
  }
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  return encoder.encoder_state() == VideoEncoderBase::kEncoderComplete;
}

// (b): a headless browser stepped by calling draw(f), each frame's PNG
// screenshot piped to ffmpeg. Adds the browser's milliseconds to the sum.
bool ExportWithScreenshots(Size size,
                           const std::string& output,
                           double* browser_ms) {
  dt::LaunchOptions launch;
  launch.kind = dt::BrowserKind::kHeadlessShell;
  launch.window_width = size.width;
  launch.window_height = size.height;
  launch.extra_args = {"--hide-scrollbars"};
  std::string error;
  auto browser = dt::BrowserProcess::Launch(launch, &error);
  if (!browser)
    return false;
  dt::CreateTargetOptions target;
  target.width = size.width;
  target.height = size.height;
  const std::string target_id =
      dt::CreatePageTarget(browser->browser_session(), target, &error);
  const std::string session_id =
      target_id.empty()
          ? std::string()
          : dt::AttachToTarget(browser->browser_session(), target_id, &error);
  if (session_id.empty())
    return false;
  dt::DevToolsSession page(browser->client(), session_id);
  const std::string html = AnimationPage(1, size);
  dt::FetchInterceptor interceptor(page, [&](dt::PausedRequest request) {
    interceptor.Fulfill(request.request_id, 200,
                        {{"Content-Type", "text/html"}}, html);
  });
  for (const dt::Command& command :
       {dt::FetchInterceptor::EnableCommand(
            {{std::string(kOrigin) + "/*", "", "Request"}}),
        dt::Command{"Page.enable"},
        dt::Command{"Emulation.setDeviceMetricsOverride",
                    {{"width", size.width},
                     {"height", size.height},
                     {"deviceScaleFactor", 1},
                     {"mobile", false}}}}) {
    page.Call(command.method, command.params);
  }
  dt::EventWaiter loaded(page, "Page.loadEventFired");
  page.Send("Page.navigate", {{"url", std::string(kOrigin) + "/"}});
  if (!loaded.Wait(std::chrono::seconds(60)))
    return false;
  const std::string command =
      "ffmpeg -nostdin -v error -y -f image2pipe -c:v png -r 30 -i - "
      "-vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p "
      "-c:v libx264 -preset veryfast -profile:v high -b:v " +
      std::to_string(kBitRate) + " -f mov '" + output + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe)
    return false;
  bool ok = true;
  std::string png;
  for (int f = 0; f < kFrames && ok; ++f) {
    const auto start = std::chrono::steady_clock::now();
    page.Call("Runtime.evaluate",
              {{"expression", "draw(" + std::to_string(f) +
                                  "); new Promise((r) => "
                                  "requestAnimationFrame(() => r(0)))"},
               {"awaitPromise", true}});
    dt::Reply shot = page.Call("Page.captureScreenshot",
                               {{"format", "png"}, {"optimizeForSpeed", true}},
                               std::chrono::seconds(60));
    *browser_ms += Seconds(start) * 1000;
    png.clear();
    ok = shot.ok() &&
         dt::Base64Decode(dt::StringField(shot.result, "data"), &png) &&
         fwrite(png.data(), 1, png.size(), pipe) == png.size();
  }
  return pclose(pipe) == 0 && ok;
}

// CPU milliseconds (user and system) of a shell's processes by their kind.
struct ShellCpu {
  double browser = 0;
  double gpu = 0;
  double renderer = 0;
  double other = 0;
  double total() const { return browser + gpu + renderer + other; }
  ShellCpu& operator+=(const ShellCpu& more) {
    browser += more.browser;
    gpu += more.gpu;
    renderer += more.renderer;
    other += more.other;
    return *this;
  }
  ShellCpu operator-(const ShellCpu& less) const {
    return {browser - less.browser, gpu - less.gpu, renderer - less.renderer,
            other - less.other};
  }
};

// `root` and every process below it, read from /proc; a process's kind is
// its --type switch (none for the browser process itself). Processes that
// have ended are not counted, so two readings compare only while the
// shell's processes stay the same, as they do in a loop of frames.
ShellCpu ProcessTreeCpu(pid_t root) {
  struct Stat {
    pid_t parent;
    double cpu_ms;
  };
  std::map<pid_t, Stat> processes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != name.npos)
      continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line))
      continue;
    // The command name may hold spaces and parentheses; the fields after
    // it start behind its last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    fields >> state >> parent;
    std::string skip;
    for (int i = 0; i < 9; ++i)
      fields >> skip;
    fields >> utime >> stime;
    processes[std::stoi(name)] = {
        static_cast<pid_t>(parent),
        (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK)};
  }
  ShellCpu sum;
  for (const auto& [pid, stat] : processes) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string command((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (pid == root)
          sum.browser += stat.cpu_ms;
        else if (command.find("--type=gpu-process") != std::string::npos)
          sum.gpu += stat.cpu_ms;
        else if (command.find("--type=renderer") != std::string::npos)
          sum.renderer += stat.cpu_ms;
        else
          sum.other += stat.cpu_ms;
        break;
      }
      auto it = processes.find(p);
      if (it == processes.end())
        break;
      p = it->second.parent;
    }
  }
  return sum;
}

// How a bare loop takes each frame's pixels.
enum class FrameTaking {
  // Drawn without a screenshot: the drawing rate.
  kNone,
  // The begin-frame's own PNG screenshot, as the engine asks for it.
  kBeginFrame,
  // Page.captureScreenshot, answered by the begin-frames that follow it;
  // with a clip of the whole view at scale 1 or without one.
  kCaptureScreenshotClipped,
  kCaptureScreenshot,
  // PNG screencast frames, one begin-frame each.
  kScreencast,
};

struct LoopOptions {
  FrameTaking how = FrameTaking::kBeginFrame;
  // Switches added to the engine's own for capture shells, and whether
  // its --disable-gpu stays.
  std::vector<std::string> extra_args;
  bool disable_gpu = true;
  // The begin-frame screenshot's settings.
  nlohmann::json screenshot = {{"format", "png"}, {"optimizeForSpeed", true}};
};

struct LoopResult {
  // From when every shell has loaded the page until the last frame;
  // negative on failure.
  double seconds = -1;
  // CPU time of all the shells' processes over those seconds.
  ShellCpu cpu;
  // Begin-frames sent per frame taken.
  double begin_frames_per_frame = 0;
  std::string error;
};

// (c) and (d), the floor and the ceiling of frame-by-frame capture: `count`
// headless shells launched as the engine launches its capture shells, each
// stepping its share of `frames` by calling draw(f) and beginning a frame,
// whose pixels are taken as `options` say. Nothing is decoded.
LoopResult BareLoop(int count,
                    Size size,
                    const LoopOptions& options,
                    int frames) {
  std::latch ready(count + 1);
  std::atomic<bool> ok{true};
  std::mutex mutex;
  LoopResult result;
  int begin_frames = 0;
  auto fail = [&](const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (result.error.empty())
      result.error = error;
    ok = false;
  };
  std::vector<std::thread> threads;
  for (int index = 0; index < count; ++index) {
    threads.emplace_back([&, index] {
      // Screenshots answered after a begin-frame's reply, and screencast
      // frames, are counted here; declared before the browser, whose
      // reader thread may still answer until it is closed.
      std::mutex shot_mutex;
      std::condition_variable shot_cv;
      int shots = 0;
      dt::LaunchOptions launch;
      launch.kind = dt::BrowserKind::kHeadlessShell;
      launch.begin_frame_control = true;
      launch.window_width = size.width;
      launch.window_height = size.height + 1;
      launch.extra_args = options.extra_args;
      launch.disable_gpu = options.disable_gpu;
      std::string error;
      std::unique_ptr<dt::BrowserProcess> browser;
      std::optional<dt::DevToolsSession> page;
      std::unique_ptr<dt::FetchInterceptor> interceptor;
      std::unique_ptr<dt::BeginFrameCapturer> capturer;
      const std::string html = AnimationPage(count, size);
      auto start = [&]() -> bool {
        browser = dt::BrowserProcess::Launch(launch, &error);
        if (!browser)
          return false;
        dt::CreateTargetOptions target;
        target.width = size.width;
        target.height = size.height + 1;
        target.enable_begin_frame_control = true;
        const std::string id =
            dt::CreatePageTarget(browser->browser_session(), target, &error);
        const std::string session =
            id.empty()
                ? std::string()
                : dt::AttachToTarget(browser->browser_session(), id, &error);
        if (session.empty())
          return false;
        page.emplace(browser->client(), session);
        interceptor = std::make_unique<dt::FetchInterceptor>(
            *page, [&](dt::PausedRequest request) {
              interceptor->Fulfill(request.request_id, 200,
                                   {{"Content-Type", "text/html"}}, html);
            });
        const dt::Command enable = dt::FetchInterceptor::EnableCommand(
            {{std::string(kOrigin) + "/*", "", "Request"}});
        page->Call(enable.method, enable.params);
        page->Call("Page.enable");
        capturer = std::make_unique<dt::BeginFrameCapturer>(*page);
        if (!capturer->Enable(&error))
          return false;
        dt::EventWaiter loaded(*page, "Page.loadEventFired");
        page->Send("Page.navigate", {{"url", std::string(kOrigin) + "/"}});
        return capturer->PumpUntil([&] { return loaded.queued() > 0; },
                                   std::chrono::seconds(60), 1000.0 / 30,
                                   &error);
      };
      const bool started = start();
      if (!started)
        fail(error);
      // Screencast frames arrive as events, each acknowledged before the
      // next is sent.
      std::optional<dt::SubscriptionId> screencast;
      if (started && options.how == FrameTaking::kScreencast) {
        screencast = page->Subscribe(
            "Page.screencastFrame", [&](const dt::Event& event) {
              page->Send("Page.screencastFrameAck",
                         {{"sessionId", event.params.value("sessionId", 0)}});
              std::lock_guard<std::mutex> lock(shot_mutex);
              ++shots;
              shot_cv.notify_all();
            });
        if (!page->Call("Page.startScreencast",
                        {{"format", "png"}, {"everyNthFrame", 1}})
                 .ok()) {
          fail("Page.startScreencast failed");
        }
      }
      const ShellCpu cpu_start =
          started ? ProcessTreeCpu(browser->pid()) : ShellCpu();
      ready.arrive_and_wait();
      if (!started)
        return;
      double frame_time = capturer->frame_time_ms();
      int sent = 0;
      auto begin_frame = [&](bool screenshot,
                             std::chrono::milliseconds timeout =
                                 std::chrono::seconds(60)) {
        frame_time += 1000.0 / 30;
        ++sent;
        nlohmann::json params = {{"frameTimeTicks", frame_time},
                                 {"interval", 1000.0 / 30}};
        if (screenshot)
          params["screenshot"] = options.screenshot;
        dt::Reply reply =
            page->Call("HeadlessExperimental.beginFrame", params, timeout);
        if (!reply.ok())
          fail("HeadlessExperimental.beginFrame: " + reply.error_message);
        return reply;
      };
      // Begin-frames without a screenshot until `taken`, or 20 frames. The
      // answer may need a few frames, and may come just after a frame's
      // reply; a frame more is cheaper than a long wait.
      auto pump = [&](const std::function<bool()>& taken) {
        for (int i = 0; i < 20 && ok; ++i) {
          begin_frame(false, std::chrono::seconds(5));
          std::unique_lock<std::mutex> lock(shot_mutex);
          if (shot_cv.wait_for(lock, std::chrono::milliseconds(2), taken))
            return true;
        }
        return false;
      };
      for (int f = index; f < frames && ok; f += count) {
        page->Call("Runtime.evaluate",
                   {{"expression", "draw(" + std::to_string(f) + ")"}});
        switch (options.how) {
          case FrameTaking::kNone:
            begin_frame(false);
            break;
          case FrameTaking::kBeginFrame:
            if (!begin_frame(true).screenshot_data && f >= count)
              fail("a begin-frame gave no screenshot");
            break;
          case FrameTaking::kCaptureScreenshotClipped:
          case FrameTaking::kCaptureScreenshot: {
            nlohmann::json params = {{"format", "png"},
                                     {"optimizeForSpeed", true},
                                     {"fromSurface", true},
                                     {"captureBeyondViewport", false}};
            if (options.how == FrameTaking::kCaptureScreenshotClipped) {
              params["clip"] = {{"x", 0},
                                {"y", 0},
                                {"width", size.width},
                                {"height", size.height + 1},
                                {"scale", 1}};
            }
            auto answered = std::make_shared<bool>(false);
            page->Send(
                "Page.captureScreenshot", params,
                [&, answered](dt::Reply reply) {
                  if (!reply.ok())
                    fail("Page.captureScreenshot: " + reply.error_message);
                  std::lock_guard<std::mutex> lock(shot_mutex);
                  *answered = true;
                  shot_cv.notify_all();
                });
            if (!pump([&] { return *answered; }))
              fail("Page.captureScreenshot was not answered");
            break;
          }
          case FrameTaking::kScreencast: {
            int before;
            {
              std::lock_guard<std::mutex> lock(shot_mutex);
              before = shots;
            }
            if (!pump([&] { return shots > before; }))
              fail("no screencast frame came");
            break;
          }
        }
      }
      const ShellCpu cpu = ProcessTreeCpu(browser->pid()) - cpu_start;
      if (screencast) {
        page->Call("Page.stopScreencast");
        page->Unsubscribe(*screencast);
      }
      std::lock_guard<std::mutex> lock(mutex);
      result.cpu += cpu;
      begin_frames += sent;
    });
  }
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  for (std::thread& thread : threads)
    thread.join();
  if (ok) {
    result.seconds = Seconds(start);
    result.begin_frames_per_frame = static_cast<double>(begin_frames) / frames;
  }
  return result;
}

void BM_CaptureExport(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.engine) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const Size size{static_cast<int>(state.range(1)) * 16 / 9,
                  static_cast<int>(state.range(1))};
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 30; ++i) {
    frames.push_back(tsq_platform::media::test::MakeSyntheticFrame(
        size.width, size.height, i));
  }
  double ours = 0;
  double encoder_only = 0;
  double screenshots = 0;
  double bare_screenshots = 0;
  double bare_drawing = 0;
  double browser_ms = 0;
  double decode_ms = 0;
  int drawn = 0;
  double screenshot_browser_ms = 0;
  double startup_s = 0;
  double shell_cpu_ms = 0;
  const char* only = getenv("TSQ_BENCH_EXPORT_ONLY");
  const bool export_only = only && std::string(only) == "1";
  for (auto _ : state) {
    const std::string movie = space.root + "/browsers.mov";
    fs::remove(movie);
    auto start = std::chrono::steady_clock::now();
    const double cpu_start = ProcessorMs();
    if (!ExportWithBrowsers(space, count, size, movie, &browser_ms, &decode_ms,
                            &drawn, &startup_s)) {
      state.SkipWithError("the capture export failed");
      return;
    }
    shell_cpu_ms += ProcessorMs() - cpu_start;
    const double elapsed = Seconds(start);
    state.SetIterationTime(elapsed);
    ours += elapsed;

    // TSQ_BENCH_EXPORT_ONLY=1 times the export alone, for comparing two
    // builds of it back to back; the other counters then stay unset.
    if (export_only)
      continue;
    const double shots = BareLoop(count, size, {}, kFrames).seconds;
    LoopOptions drawing;
    drawing.how = FrameTaking::kNone;
    const double draws = BareLoop(count, size, drawing, kFrames).seconds;
    if (shots < 0 || draws < 0) {
      state.SkipWithError("a bare frame loop failed");
      return;
    }
    bare_screenshots += shots;
    bare_drawing += draws;

    start = std::chrono::steady_clock::now();
    if (!EncodeFromMemory(space, size, frames, space.root + "/memory.mov")) {
      state.SkipWithError("the encoder alone failed");
      return;
    }
    encoder_only += Seconds(start);

    start = std::chrono::steady_clock::now();
    if (!ExportWithScreenshots(size, space.root + "/screenshots.mov",
                               &screenshot_browser_ms)) {
      state.SkipWithError("the screenshot pipeline failed");
      return;
    }
    screenshots += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fps"] = kFrames * n / ours;
  // From the export's start to its first stored frame.
  state.counters["startup_s"] = startup_s / n;
  // Once frames flow: the rate to set against the bare loops, which time
  // their frames only.
  state.counters["fps_after_startup"] = kFrames * n / (ours - startup_s);
  // Screenshots the browsers took per stored frame.
  state.counters["drawn_per_frame"] = drawn / (kFrames * n);
  // The shell's processor time per stored frame, decoding and encoding
  // included: less noisy than the rate on a loaded machine.
  state.counters["shell_cpu_ms_per_frame"] = shell_cpu_ms / (kFrames * n);
  if (export_only)
    return;
  state.counters["bare_screenshot_fps"] = kFrames * n / bare_screenshots;
  state.counters["bare_draw_fps"] = kFrames * n / bare_drawing;
  state.counters["encoder_alone_fps"] = kFrames * n / encoder_only;
  state.counters["screenshot_fps"] = kFrames * n / screenshots;
  // The goals: the export against the bare screenshot loop, and that loop
  // against the drawing rate.
  state.counters["ratio_fps_to_bare_screenshots"] = bare_screenshots / ours;
  state.counters["ratio_after_startup_to_bare_screenshots"] =
      bare_screenshots / (ours - startup_s);
  state.counters["ratio_bare_screenshots_to_drawing"] =
      bare_drawing / bare_screenshots;
  state.counters["ratio_to_encoder_alone"] = ours / encoder_only;
  state.counters["ratio_to_screenshots"] = ours / screenshots;
  // Summed over the browsers, which work in parallel: shares of the
  // browsers' busy time, and per-browser milliseconds per frame.
  state.counters["browser_draw_share"] =
      browser_ms / (browser_ms + decode_ms);
  state.counters["decode_share"] = decode_ms / (browser_ms + decode_ms);
  state.counters["encoder_alone_s"] = encoder_only / n;
  state.counters["screenshot_browser_share"] =
      screenshot_browser_ms / 1000 / screenshots;
  state.counters["peak_rss_mib"] = PeakResidentMiB();
}
BENCHMARK(BM_CaptureExport)
    ->ArgNames({"browsers", "height"})
    ->ArgsProduct({{1, 2, 4}, {720, 1080}})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A minute of movie at 30 frames/s, the length of export a user waits for,
// by `browsers` browsers at 720p: the export against the bare screenshot
// loop of as many frames, start-up counted in the export only.
void BM_CaptureExportMinute(benchmark::State& state) {
  constexpr int kMinute = 1800;
  Workspace& space = Space();
  if (!space.engine) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const Size size{1280, 720};
  double ours = 0;
  double bare = 0;
  double startup_s = 0;
  for (auto _ : state) {
    const std::string movie = space.root + "/minute.mov";
    fs::remove(movie);
    double browser_ms = 0;
    double decode_ms = 0;
    int drawn = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!ExportWithBrowsers(space, count, size, movie, &browser_ms, &decode_ms,
                            &drawn, &startup_s, kMinute)) {
      state.SkipWithError("the capture export failed");
      return;
    }
    const double elapsed = Seconds(start);
    state.SetIterationTime(elapsed);
    ours += elapsed;
    const double shots = BareLoop(count, size, {}, kMinute).seconds;
    if (shots < 0) {
      state.SkipWithError("the bare screenshot loop failed");
      return;
    }
    bare += shots;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fps"] = kMinute * n / ours;
  state.counters["startup_s"] = startup_s / n;
  state.counters["bare_screenshot_fps"] = kMinute * n / bare;
  state.counters["ratio_fps_to_bare_screenshots"] = bare / ours;
}
BENCHMARK(BM_CaptureExportMinute)
    ->ArgNames({"browsers"})
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The bare loops of (c) and (d) with one change each to how capture shells
// are started or how a frame's pixels are taken, against the engine's own
// way in the same run (variant 0). Run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true so that the variants
// alternate on a loaded machine. Reported: frames per second of the
// screenshot loop and of the drawing loop with the same switches, and the
// shells' CPU milliseconds per frame in each (summed over the shells; less
// noisy than the wall clock when other work shares the machine).
struct LoopVariant {
  const char* name;
  FrameTaking how;
  std::vector<std::string> extra_args;
  nlohmann::json screenshot = {{"format", "png"}, {"optimizeForSpeed", true}};
  bool disable_gpu = true;
};

const std::vector<LoopVariant>& LoopVariants() {
  static const std::vector<LoopVariant> variants = {
      {"engine", FrameTaking::kBeginFrame, {}},
      {"png_best_compression",
       FrameTaking::kBeginFrame,
       {},
       {{"format", "png"}}},
      {"capture_screenshot_clip", FrameTaking::kCaptureScreenshotClipped, {}},
      {"capture_screenshot", FrameTaking::kCaptureScreenshot, {}},
      {"screencast_png", FrameTaking::kScreencast, {}},
      {"raster_threads_1",
       FrameTaking::kBeginFrame,
       {"--num-raster-threads=1"}},
      {"raster_threads_4",
       FrameTaking::kBeginFrame,
       {"--num-raster-threads=4"}},
      {"disable_gpu_rasterization",
       FrameTaking::kBeginFrame,
       {"--disable-gpu-rasterization"}},
      {"disable_gpu_compositing",
       FrameTaking::kBeginFrame,
       {"--disable-gpu-compositing"}},
      {"zero_copy", FrameTaking::kBeginFrame, {"--enable-zero-copy"}},
      {"disable_partial_raster",
       FrameTaking::kBeginFrame,
       {"--disable-partial-raster"}},
      {"no_paint_holding",
       FrameTaking::kBeginFrame,
       {"--disable-features=PaintHolding"}},
      {"in_process_gpu", FrameTaking::kBeginFrame, {"--in-process-gpu"}},
      {"no_lcd_text", FrameTaking::kBeginFrame, {"--disable-lcd-text"}},
      // Without --disable-gpu: a GPU process compositing on SwiftShader.
      {"gpu_default",
       FrameTaking::kBeginFrame,
       {},
       {{"format", "png"}, {"optimizeForSpeed", true}},
       false},
      {"gpu_swiftshader",
       FrameTaking::kBeginFrame,
       {"--use-angle=swiftshader", "--enable-unsafe-swiftshader"},
       {{"format", "png"}, {"optimizeForSpeed", true}},
       false},
      {"disable_gpu_compositing_png_best_compression",
       FrameTaking::kBeginFrame,
       {"--disable-gpu-compositing"},
       {{"format", "png"}}},
      {"srgb_colour_profile",
       FrameTaking::kBeginFrame,
       {"--force-color-profile=srgb"}},
      {"disable_gpu_compositing_srgb_colour_profile",
       FrameTaking::kBeginFrame,
       {"--disable-gpu-compositing", "--force-color-profile=srgb"}},
      {"disable_gpu_compositing_and_partial_raster",
       FrameTaking::kBeginFrame,
       {"--disable-gpu-compositing", "--disable-partial-raster"}},
  };
  return variants;
}

void BM_BareLoopOptions(benchmark::State& state) {
  const LoopVariant& variant = LoopVariants()[state.range(0)];
  const int count = static_cast<int>(state.range(1));
  const Size size{1280, 720};
  // Enough frames for a few seconds of each loop, fewer than the export's.
  constexpr int kLoopFrames = 120;
  state.SetLabel(variant.name);
  LoopOptions options;
  options.how = variant.how;
  options.extra_args = variant.extra_args;
  options.screenshot = variant.screenshot;
  options.disable_gpu = variant.disable_gpu;
  LoopOptions drawing = options;
  drawing.how = FrameTaking::kNone;
  LoopResult shots;
  LoopResult draws;
  for (auto _ : state) {
    shots = BareLoop(count, size, options, kLoopFrames);
    if (shots.seconds < 0) {
      state.SkipWithError(
          ("the screenshot loop failed: " + shots.error).c_str());
      return;
    }
    state.SetIterationTime(shots.seconds);
    // How pixels are taken leaves drawing alone: only the engine's way and
    // the switches' variants draw again.
    if (variant.how != FrameTaking::kBeginFrame ||
        variant.screenshot != LoopOptions().screenshot) {
      continue;
    }
    draws = BareLoop(count, size, drawing, kLoopFrames);
    if (draws.seconds < 0) {
      state.SkipWithError(("the drawing loop failed: " + draws.error).c_str());
      return;
    }
  }
  state.counters["shot_fps"] = kLoopFrames / shots.seconds;
  state.counters["shot_cpu_ms"] = shots.cpu.total() / kLoopFrames;
  // Where the screenshot loop's CPU goes, per frame.
  state.counters["shot_cpu_browser_ms"] = shots.cpu.browser / kLoopFrames;
  state.counters["shot_cpu_gpu_ms"] = shots.cpu.gpu / kLoopFrames;
  state.counters["shot_cpu_renderer_ms"] = shots.cpu.renderer / kLoopFrames;
  state.counters["begin_frames_per_shot"] = shots.begin_frames_per_frame;
  if (draws.seconds > 0) {
    state.counters["draw_fps"] = kLoopFrames / draws.seconds;
    state.counters["draw_cpu_ms"] = draws.cpu.total() / kLoopFrames;
  }
}
BENCHMARK(BM_BareLoopOptions)
    ->ArgNames({"variant", "browsers"})
    ->ArgsProduct({benchmark::CreateDenseRange(
                       0,
                       static_cast<int>(LoopVariants().size()) - 1,
                       1),
                   {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
