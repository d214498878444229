// Capture browsers on the real engine: a capture page in headless Chromium
// starts a movie, paints frames of known colours with their detection rows,
// and its frames reach the capture process exactly as painted.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_app.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/cef/engine/engine_context.h"
#include "shell/audio_video/capture/capture_browser.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/fake_platform_utils.h"

namespace tsq_shell::audio_video {
namespace {

using tsq_platform::cef_engine::EngineContext;

constexpr int64_t kWaitMs = 60000;
constexpr int kFrames = 6;

// Each frame fills the page with one colour and marks the detection row with
// its own colour; the expected bytes are below. A sandboxed frame of the
// page tries the pseudo-host too; the page reports what everything answered
// as its last status.
constexpr char kPage[] = R"(<!doctype html>
<style>
  html, body { margin: 0; height: 100%; }
  #row { position: fixed; left: 0; bottom: 0; width: 100%; height: 1px; }
</style>
<div id="row"></div>
<script>
const fills = [[1, 2, 3], [254, 253, 252], [0, 128, 255], [17, 34, 51],
               [200, 100, 50], [9, 99, 199]];
const marks = [1, 254, 127, 0, 255, 64];
const call = (method, query = '', body) =>
  fetch('https://capture-app/?method=' + method + query,
        body === undefined ? {} : {method: 'POST', body});
const sandboxed = new Promise((resolve) => {
  addEventListener('message', (e) => resolve(e.data));
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.style.display = 'none';
  frame.srcdoc = `<script>fetch('https://capture-app/?method=status',
      {method: 'POST', body: '["from the frame"]'})
    .then((r) => parent.postMessage(r.status, '*'),
          () => parent.postMessage('failed', '*'));<\/script>`;
  document.body.appendChild(frame);
});
(async () => {
  const report = {index: new URLSearchParams(location.search).get('index')};
  try {
    const start = await call('video-start', '', JSON.stringify({
      outputPath: '/tmp/capture.mov',
      frameRate: {numerator: 30, denominator: 1},
      width: 64, height: 37, dumpFrames: true}));
    report.start = start.status;
    const {videoId} = await start.json();
    report.frames = [];
    for (let f = 0; f < fills.length; ++f) {
      const [r, g, b] = fills[f];
      document.body.style.background = `rgb(${r}, ${g}, ${b})`;
      row.style.background = `rgb(5, 6, ${marks[f]})`;
      let answer;
      do {
        answer = await call('dom-ready-for-video-frame',
                            `&id=${videoId}&frame=${f}&framecolor=${marks[f]}`);
      } while (answer.status === 429);
      report.frames.push(answer.status);
    }
    report.finished =
        (await call('video-finished', `&id=${videoId}&completed=true`)).status;
    report.sandboxed = await sandboxed;
  } catch (e) {
    report.error = String(e);
  }
  await call('status', '', JSON.stringify(report));
})();
</script>)";

// The frames as the capture process receives them.
class RecordingCaptureApi : public CaptureApi {
 public:
  struct Frame {
    int index;
    int length;
    std::vector<uint8_t> pixels;
  };

  int StartVideoCapture(const H264VideoEncoderOptions& options,
                        const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = options.size;
    return 500000;
  }
  int StartGifCapture(const GifEncoderOptions&) override { return -1; }
  int StoreFrame(int, int frame_index, const void* pixels, int length)
      override {
    if (!pixels || length <= 0)
      return kFrameRejected;
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({frame_index, length, {bytes, bytes + length}});
    return kFrameStored;
  }
  bool VideoOrGifCaptureFinished(int, bool) override { return true; }
  void CaptureFailed() override { ++failures_; }

  geometry::Size size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int failures() const { return failures_; }

 private:
  std::mutex mutex_;
  geometry::Size size_;
  std::vector<Frame> frames_;
  std::atomic<int> failures_{0};

  IMPLEMENT_REFCOUNTING(RecordingCaptureApi);
};

// The page's real files; dumps are taken and dropped.
class PageFiles : public file_io::test::StatOnlyFileIOManager {
 public:
  bool GetFileTimes(const char*, uint64_t* creation, uint64_t* modification)
      override {
    *creation = 0;
    *modification = 0;
    return true;
  }
  bool DirectoryExists(const char*) override { return true; }
  bool CreateNewFile(const char*, const char*, uint32_t) override {
    return true;
  }
};

// Keeps the whole views it dumps, detection row included.
class DumpingCaptureBrowser : public CaptureBrowser {
 public:
  using CaptureBrowser::CaptureBrowser;

  std::vector<std::vector<uint8_t>> dumps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dumps_;
  }

 protected:
  bool ConvertToPngWrapper(const void* pixels,
                           int width,
                           int height,
                           const char* metadata,
                           std::string* png) override {
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dumps_.emplace_back(bytes,
                          bytes + static_cast<size_t>(width) * height * 4);
    }
    return CaptureBrowser::ConvertToPngWrapper(pixels, width, height, metadata,
                                               png);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> dumps_;
};

class CaptureBrowserEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tsq-capture-browser-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_EQ(0, mkdir((dir_ + "/app").c_str(), 0700));
    std::ofstream(dir_ + "/app/capture.html") << kPage;
    platform_.app_data_folder = dir_ + "/data";
    tsq_platform::cef_engine::ChromiumEngineOptions options;
    options.headed = false;
    tsq_platform::cef_engine::UseChromiumEngine(options);
    CefSettings settings;
    settings.cache_path = dir_ + "/cache";
    settings.windowless_rendering_enabled = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr))
        << tsq_platform::cef_engine::ChromiumEngineStartError();
  }

  void TearDown() override {
    if (EngineContext::Get())
      CefShutdown();
    tsq_platform::cef_engine::UseChromiumEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs the engine's UI thread, the test's, until `done`.
  bool RunUntil(const std::function<bool()>& done) {
    auto context = EngineContext::Get();
    return context && context->runtime().RunUntil(done, kWaitMs);
  }

  // Creates the browser on a worker, as a capture process does, while the
  // UI thread runs here.
  bool Create(CefRefPtr<CaptureBrowser> browser) {
    std::atomic<bool> done{false};
    bool created = false;
    std::thread creator([&] {
      created = browser->CreateOffscreenBrowser() &&
                browser->LoadCaptureApp(dir_ + "/app/capture.html");
      done = true;
    });
    RunUntil([&] { return done.load(); });
    creator.join();
    return created;
  }

  std::string dir_;
  core::test::FakePlatformUtils platform_;
  scoped_refptr<file_io::FileIOManagerBase> files_ = new PageFiles();
};

TEST_F(CaptureBrowserEngineTest, FramesAndTheirDetectionColoursArriveExact) {
  CefRefPtr<RecordingCaptureApi> api = new RecordingCaptureApi();
  CefRefPtr<DumpingCaptureBrowser> browser =
      new DumpingCaptureBrowser(files_, &platform_, api, {64, 37}, 3);
  ASSERT_TRUE(Create(browser));
  ASSERT_TRUE(RunUntil([&] { return browser->status() != "[]"; }))
      << "the page never reported";
  const nlohmann::json report = nlohmann::json::parse(browser->status());
  EXPECT_EQ("3", report.value("index", "")) << report.dump();
  EXPECT_EQ(200, report.value("start", 0)) << report.dump();
  EXPECT_EQ(std::vector<int>(kFrames, 200),
            report.value("frames", std::vector<int>()))
      << report.dump();
  EXPECT_EQ(200, report.value("finished", 0)) << report.dump();
  // Embedded content never reaches the capture.
  EXPECT_EQ(403, report.value("sandboxed", 0)) << report.dump();
  EXPECT_EQ(0, api->failures());

  // The encoder is told of the frame without its detection row: an odd page
  // height gives an even frame.
  EXPECT_EQ((geometry::Size{64, 36}), api->size());
  const uint8_t fills[kFrames][3] = {{1, 2, 3},     {254, 253, 252},
                                     {0, 128, 255}, {17, 34, 51},
                                     {200, 100, 50}, {9, 99, 199}};
  std::vector<RecordingCaptureApi::Frame> frames = api->frames();
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(f, frames[f].index);
    ASSERT_EQ(64 * 36 * 4, frames[f].length);
    // Every pixel of the frame is the page's colour, byte for byte (BGRA):
    // no scaling, colour management or scrollbar changed it.
    int wrong = 0;
    for (int i = 0; i < 64 * 36; ++i) {
      const uint8_t* p = &frames[f].pixels[static_cast<size_t>(i) * 4];
      if (p[0] != fills[f][2] || p[1] != fills[f][1] || p[2] != fills[f][0] ||
          p[3] != 255) {
        ++wrong;
      }
    }
    EXPECT_EQ(0, wrong);
  }
  // The dumped views keep their detection row: every pixel of it is the
  // frame's mark, byte for byte.
  const uint8_t marks[kFrames] = {1, 254, 127, 0, 255, 64};
  std::vector<std::vector<uint8_t>> dumps = browser->dumps();
  ASSERT_EQ(static_cast<size_t>(kFrames), dumps.size());
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(static_cast<size_t>(64 * 37 * 4), dumps[f].size());
    int wrong = 0;
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = &dumps[f][static_cast<size_t>(36 * 64 + x) * 4];
      if (p[0] != marks[f] || p[1] != 6 || p[2] != 5 || p[3] != 255)
        ++wrong;
    }
    EXPECT_EQ(0, wrong);
  }
  browser->Close();
  EXPECT_TRUE(RunUntil([&] { return browser->browser_has_closed(); }));
}

}  // namespace
}  // namespace tsq_shell::audio_video
