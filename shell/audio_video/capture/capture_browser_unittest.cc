#include "shell/audio_video/capture/capture_browser.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using tsq_platform::cef_engine::FetchRequest;
using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

// The capture process as the browser sees it: records what reaches it and
// checks every frame against the paint it must come from.
class FakeCaptureApi : public CaptureApi {
 public:
  struct Frame {
    int encoder_id;
    int index;
    bool has_pixels;
    int length;
    std::vector<uint8_t> pixels;
  };

  int StartVideoCapture(const H264VideoEncoderOptions& options,
                        const char* audio_mix) override {
    std::lock_guard<std::mutex> lock(mutex_);
    video_options = options;
    this->audio_mix = audio_mix;
    return 500000;
  }
  int StartGifCapture(const GifEncoderOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    gif_options = options;
    return 500001;
  }
  int StoreFrame(int encoder_id,
                 int frame_index,
                 const void* pixels,
                 int length) override {
    if (block)
      block();
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame{encoder_id, frame_index, pixels != nullptr, length, {}};
    if (pixels && length > 0 && keep_pixels)
      frame.pixels.assign(bytes, bytes + length);
    if (check) {
      // Reads every byte, so a frame shorter than its length shows.
      if (!check(bytes, length))
        ++bad_frames;
    }
    frames.push_back(std::move(frame));
    return pixels && length > 0 ? kFrameStored : kFrameRejected;
  }
  // Stores as above; with take_pixels, a stored frame's memory is taken and
  // memory of the same size, every byte give_back_byte, is given back.
  int StoreFrameTakingPixels(int encoder_id,
                             int frame_index,
                             std::vector<uint8_t>* pixels,
                             int length) override {
    const int result =
        StoreFrame(encoder_id, frame_index, pixels->data(), length);
    if (take_pixels && result == kFrameStored) {
      std::vector<uint8_t> given_back(pixels->size(), give_back_byte);
      pixels->swap(given_back);
    }
    return result;
  }
  bool VideoOrGifCaptureFinished(int encoder_id, bool completed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.push_back(std::to_string(encoder_id) +
                       (completed ? " true" : " false"));
    return true;
  }
  void CaptureFailed() override { ++failures; }

  std::mutex mutex_;
  H264VideoEncoderOptions video_options;
  GifEncoderOptions gif_options;
  std::string audio_mix;
  std::vector<Frame> frames;
  std::vector<std::string> finished;
  bool keep_pixels = true;
  bool take_pixels = false;
  uint8_t give_back_byte = 0;
  std::function<bool(const uint8_t*, int)> check;
  // Runs before a frame is taken, as a capture process waiting for its
  // encoder would.
  std::function<void()> block;
  int bad_frames = 0;
  std::atomic<int> failures{0};

 private:
  IMPLEMENT_REFCOUNTING(FakeCaptureApi);
};

// Real files for the page, recorded writes for stills and dumps.
class TestFiles : public file_io::test::StatOnlyFileIOManager {
 public:
  bool GetFileTimes(const char*, uint64_t* creation, uint64_t* modification)
      override {
    *creation = 0;
    *modification = 0;
    return true;
  }
  bool DirectoryExists(const char* path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders.count(path) > 0;
  }
  bool CreateDirectory(const char* path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders.insert(path).second;
  }
  bool CreateNewFile(const char* path, const char* data, uint32_t length)
      override {
    std::lock_guard<std::mutex> lock(mutex_);
    return written.emplace(path, std::string(data, length)).second;
  }
  bool SaveFile(const char* path, const char* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written[path] = std::string(data, length);
    return true;
  }

  std::mutex mutex_;
  std::set<std::string> folders;
  std::map<std::string, std::string> written;
};

// Records the sizes the image writers are given.
class TestCaptureBrowser : public CaptureBrowser {
 public:
  using CaptureBrowser::CaptureBrowser;

  std::vector<std::string> images() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
  }

 protected:
  bool ConvertToPngWrapper(const void* pixels,
                           int width,
                           int height,
                           const char* metadata,
                           std::string* png) override {
    Record("png " + std::to_string(width) + "x" + std::to_string(height) +
           " [" + metadata + "]");
    return CaptureBrowser::ConvertToPngWrapper(pixels, width, height, metadata,
                                               png);
  }
  bool ConvertToJpgWrapper(const void* pixels,
                           int width,
                           int height,
                           int quality,
                           const char* metadata,
                           std::string* jpeg) override {
    Record("jpg " + std::to_string(width) + "x" + std::to_string(height) +
           " q" + std::to_string(quality) + " [" + metadata + "]");
    return CaptureBrowser::ConvertToJpgWrapper(pixels, width, height, quality,
                                               metadata, jpeg);
  }

 private:
  void Record(const std::string& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    images_.push_back(image);
  }

  std::mutex mutex_;
  std::vector<std::string> images_;
};

constexpr char kPageUrl[] = "https://tsq-video-capture2020.tsq/page.html";

// A POST of `body` from frame `frame_id` (0: the main frame).
FetchRequest Post(const std::string& url,
                  const std::string& body,
                  int64_t frame_id = 0) {
  FetchRequest request;
  request.url = url;
  request.method = "POST";
  request.body = body;
  request.frame_id = frame_id;
  return request;
}

class CaptureBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tsq_capture_browser_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    folder_ = root_ + "/app";
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((folder_ + "/img").c_str(), 0700));
    Write(folder_ + "/page.html", "<p>capture page</p>");
    Write(folder_ + "/img/x.png", "picture");
    Write(root_ + "/secret.txt", "secret");
    platform_.app_data_folder = root_ + "/data";
  }

  void TearDown() override {
    browser_ = nullptr;
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // A capture browser of `size` whose engine browser exists.
  CefRefPtr<TestCaptureBrowser> Create(geometry::Size size, int index = 0) {
    CefRefPtr<TestCaptureBrowser> browser =
        new TestCaptureBrowser(files_, &platform_, api_, size, index);
    std::atomic<bool> done{false};
    bool created = false;
    // The creation waits for OnAfterCreated, which the engine runs on the
    // UI thread: the test's.
    std::thread creator([&] {
      created = browser->CreateOffscreenBrowser();
      done = true;
    });
    engine_.RunUntil([&] { return done.load(); });
    creator.join();
    EXPECT_TRUE(created);
    EXPECT_TRUE(engine_.RunUntilIdle());
    return browser;
  }

  // The engine's page of the newest browser.
  TestPage Page() { return engine_.page(engine_.browsers().back()); }

  // Loads the capture page into a new browser.
  TestPage Load(geometry::Size size, int index = 0) {
    browser_ = Create(size, index);
    EXPECT_TRUE(browser_->LoadCaptureApp(folder_ + "/page.html"));
    EXPECT_TRUE(engine_.RunUntilIdle());
    EXPECT_TRUE(browser_->capture_app_loaded());
    return Page();
  }

  // Starts a movie of the 4x3 view with frame waits of at most max_wait_ms.
  void StartMovie(int max_wait_ms) {
    H264VideoEncoderOptions options;
    options.output_path = "/out/movie.mov";
    options.size = {4, 3};
    ASSERT_EQ(500000, browser_->StartVideoCapture(options, "{}", false));
    browser_->set_max_store_frame_time(max_wait_ms);
  }

  // Paints every byte `fill` and the detection row's blue byte `color`.
  static void PaintWith(TestPage& page, uint8_t fill, uint8_t color) {
    page.SetPainter([fill, color](uint8_t* pixels, int width, int height) {
      memset(pixels, fill, static_cast<size_t>(width) * height * 4);
      pixels[static_cast<size_t>(height - 1) * width * 4] = color;
    });
    page.Paint();
  }

  InProcessEngine engine_;
  std::string root_;
  std::string folder_;
  core::test::FakePlatformUtils platform_;
  scoped_refptr<TestFiles> files_ = new TestFiles();
  CefRefPtr<FakeCaptureApi> api_ = new FakeCaptureApi();
  CefRefPtr<TestCaptureBrowser> browser_;
};

TEST_F(CaptureBrowserTest, LoadsThePageWithItsIndexAndServesItsFolderOnly) {
  // Links that the page's content may hold: inside they are served, out of
  // the folder they answer as missing files do.
  ASSERT_EQ(0, symlink("x.png", (folder_ + "/img/in.png").c_str()));
  ASSERT_EQ(
      0, symlink((folder_ + "/img").c_str(), (folder_ + "/in-folder").c_str()));
  ASSERT_EQ(0, symlink((root_ + "/secret.txt").c_str(),
                       (folder_ + "/img/out.png").c_str()));
  ASSERT_EQ(0, symlink("../../secret.txt", (folder_ + "/img/up.txt").c_str()));
  ASSERT_EQ(0, symlink(root_.c_str(), (folder_ + "/out-folder").c_str()));
  TestPage page = Load({64, 33}, 2);
  EXPECT_EQ("<p>capture page</p>", page.document());
  EXPECT_EQ(std::string(kPageUrl) + "?index=2",
            page.browser()->GetMainFrame()->GetURL().ToString());

  struct Case {
    const char* path;
    bool served;
    int status;
    const char* body;
  } cases[] = {
      {"/img/x.png", true, 200, "picture"},
      {"/img/%78.png", true, 200, "picture"},
      {"/img/missing.png", true, 404, ""},
      {"/a..b.png", true, 404, ""},
      {"/img/in.png", true, 200, "picture"},
      {"/in-folder/x.png", true, 200, "picture"},
      {"/img/out.png", true, 404, ""},
      {"/img/up.txt", true, 404, ""},
      {"/out-folder/secret.txt", true, 404, ""},
      {"/out-folder%2Fsecret.txt", true, 404, ""},
      // Decoded ".." segments never leave the folder.
      {"/%2e%2e/secret.txt", false, 0, ""},
      {"/img/%2E%2E/%2e%2e/secret.txt", false, 0, ""},
      {"/img%2F..%2F..%2Fsecret.txt", false, 0, ""},
      {"/..%2fsecret.txt", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FetchResponse answer =
        page.Fetch(std::string("https://tsq-video-capture2020.tsq") + c.path);
    EXPECT_EQ(c.served, answer.handled);
    if (c.served) {
      EXPECT_EQ(c.status, answer.status);
      EXPECT_EQ(c.body, answer.body);
    }
  }
  // Other hosts are the network's.
  EXPECT_FALSE(page.Fetch("https://fonts.example/a.woff").handled);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, CaptureAppAnswersOnlyTheCapturePagesMainFrame) {
  TestPage page = Load({64, 33});
  const std::string status_url = "https://capture-app/?method=status";

  // The page itself, over any scheme.
  EXPECT_EQ(200, page.Fetch(Post(status_url, "[1]")).status);
  EXPECT_EQ("[1]", browser_->status());
  EXPECT_EQ(200,
            page.Fetch("http://capture-app/?method=image-finished").status);
  EXPECT_EQ(CaptureBrowser::kImageCaptureComplete,
            browser_->image_capture_state());

  // Embedded content of another origin, and a request naming another
  // origin, are refused.
  const int64_t ad = page.AddFrame("ad", "https://ads.example/frame.html");
  FetchResponse refused = page.Fetch(Post(status_url, "[2]", ad));
  EXPECT_TRUE(refused.handled);
  EXPECT_EQ(403, refused.status);
  const int64_t same = page.AddFrame("same", std::string(kPageUrl) + "#f");
  EXPECT_EQ(403, page.Fetch(Post(status_url, "[2]", same)).status);
  FetchRequest other_origin = Post(status_url, "[3]");
  other_origin.headers = {{"Origin", "https://ads.example"}};
  EXPECT_EQ(403, page.Fetch(other_origin).status);
  EXPECT_EQ("[1]", browser_->status());

  // A main frame that navigated away is not the capture page any more.
  engine_.SetNetworkResponse("https://elsewhere.example/", 200, "text/html",
                             "<p>elsewhere</p>");
  page.Navigate("https://elsewhere.example/");
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(403, page.Fetch(Post(status_url, "[4]")).status);
  EXPECT_EQ("[1]", browser_->status());
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, FramesWaitForTheirColourAndLeaveTheRowOut) {
  TestPage page = Load({8, 5});
  H264VideoEncoderOptions options;
  options.output_path = "/out/movie.mov";
  options.size = {4, 3};
  ASSERT_EQ(500000, browser_->StartVideoCapture(options, "{}", false));
  EXPECT_EQ((geometry::Size{4, 2}), api_->video_options.size);
  EXPECT_EQ("{}", api_->audio_mix);
  EXPECT_EQ(4, browser_->window_rect().width);
  EXPECT_EQ(3, browser_->window_rect().height);
  browser_->set_max_store_frame_time(100);

  // No paint of the view's size yet: colour -1 passes with no frame data,
  // which the queue refuses.
  EXPECT_EQ(kFrameRejected, browser_->StoreFrame(500000, 0, -1));
  ASSERT_EQ(1u, api_->frames.size());
  EXPECT_FALSE(api_->frames[0].has_pixels);

  PaintWith(page, 0x55, 17);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(500000, 1, 17));
  ASSERT_EQ(2u, api_->frames.size());
  EXPECT_EQ(4 * 2 * 4, api_->frames[1].length);
  EXPECT_EQ(std::vector<uint8_t>(32, 0x55), api_->frames[1].pixels);

  // Colours the blue byte cannot hold, or that were not painted, time out.
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 2, 300));
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 2, 18));

  // A paint one pixel narrower than the view is no frame.
  std::vector<uint8_t> narrow(3 * 3 * 4, 18);
  browser_->OnPaint(page.browser(), PET_VIEW, {}, narrow.data(), 3, 3);
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 2, 18));
  EXPECT_EQ(2u, api_->frames.size());

  // A paint that arrives while the frame waits wakes it.
  std::atomic<int> result{-100};
  std::thread waiter([&] {
    browser_->set_max_store_frame_time(20000);
    result = browser_->StoreFrame(500000, 2, 99);
  });
  PaintWith(page, 0x66, 99);
  ASSERT_TRUE(engine_.RunUntil([&] { return result != -100; }));
  waiter.join();
  EXPECT_EQ(kFrameStored, result);
  EXPECT_EQ(std::vector<uint8_t>(32, 0x66), api_->frames.back().pixels);

  EXPECT_TRUE(browser_->VideoOrGifCaptureFinished(500000, true));
  EXPECT_EQ(std::vector<std::string>{"500000 true"}, api_->finished);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

// A paint the engine hands over is taken, not copied: the frame the capture
// process gets is the engine's own memory. One of another size is not.
TEST_F(CaptureBrowserTest, AHandedOverPaintIsTakenNotCopied) {
  TestPage page = Load({4, 3});
  StartMovie(100);

  std::vector<uint8_t> narrow(3 * 3 * 4, 0x21);
  narrow[2 * 3 * 4] = 76;
  const std::vector<uint8_t> narrow_paint = narrow;
  browser_->OnPaintTakingPixels(page.browser(), PET_VIEW, {}, &narrow, 3, 3);
  EXPECT_EQ(narrow_paint, narrow);
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 0, 76));

  std::vector<uint8_t> paint(4 * 3 * 4, 0x31);
  paint[2 * 4 * 4] = 77;
  const uint8_t* engine_memory = paint.data();
  api_->check = [&](const uint8_t* bytes, int) {
    return bytes == engine_memory;
  };
  browser_->OnPaintTakingPixels(page.browser(), PET_VIEW, {}, &paint, 4, 3);
  EXPECT_NE(engine_memory, paint.data());
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(500000, 0, 77));
  EXPECT_EQ(0, api_->bad_frames);
  ASSERT_EQ(1u, api_->frames.size());
  EXPECT_EQ(std::vector<uint8_t>(32, 0x31), api_->frames[0].pixels);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

// Once the queue took a frame's pixels, what it gave back is never a frame,
// however it reads: the next frame waits for a paint. A wait for colour -1
// still counts the taken paint as a paint of the view's size.
TEST_F(CaptureBrowserTest, PixelsTheQueueTookAreNeverAFrameAgain) {
  TestPage page = Load({4, 3});
  StartMovie(100);
  api_->take_pixels = true;
  api_->give_back_byte = 18;

  PaintWith(page, 0x55, 17);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(500000, 0, 17));
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 1, 18));
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(500000, 1, -1));
  EXPECT_EQ(1u, api_->frames.size());

  PaintWith(page, 0x66, 18);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(500000, 1, 18));
  ASSERT_EQ(2u, api_->frames.size());
  EXPECT_EQ(std::vector<uint8_t>(32, 0x55), api_->frames[0].pixels);
  EXPECT_EQ(std::vector<uint8_t>(32, 0x66), api_->frames[1].pixels);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

// The engine draws the view only when asked: a frame wait asks.
TEST_F(CaptureBrowserTest, AFrameWaitAsksTheEngineForPaints) {
  TestPage page = Load({4, 3});
  H264VideoEncoderOptions options;
  options.output_path = "/out/movie.mov";
  options.size = {4, 3};
  ASSERT_EQ(500000, browser_->StartVideoCapture(options, "{}", false));
  browser_->set_max_store_frame_time(20000);
  page.SetPainter([](uint8_t* pixels, int width, int height) {
    memset(pixels, 0x44, static_cast<size_t>(width) * height * 4);
    pixels[static_cast<size_t>(height - 1) * width * 4] = 23;
  });
  std::atomic<int> result{-100};
  std::thread waiter([&] { result = browser_->StoreFrame(500000, 0, 23); });
  ASSERT_TRUE(engine_.RunUntil([&] { return result != -100; }));
  waiter.join();
  EXPECT_EQ(kFrameStored, result);
  ASSERT_EQ(1u, api_->frames.size());
  EXPECT_EQ(std::vector<uint8_t>(32, 0x44), api_->frames[0].pixels);

  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, SizesOfFramesStillsAndDumps) {
  TestPage page = Load({64, 33});
  api_->keep_pixels = false;
  H264VideoEncoderOptions options;
  options.size = {1280, 721};
  ASSERT_EQ(500000, browser_->StartVideoCapture(options, "", true));
  EXPECT_EQ((geometry::Size{1280, 720}), api_->video_options.size);
  PaintWith(page, 0, 42);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(500000, 42, 42));
  EXPECT_EQ(1280 * 720 * 4, api_->frames.back().length);
  EXPECT_TRUE(browser_->CaptureImage("/out/still.jpg", kImageFormatJpeg, 80, 42,
                                     "meta"));
  EXPECT_TRUE(browser_->CaptureImage("/out/still.png", kImageFormatPng, 80, 42,
                                     ""));
  EXPECT_EQ((std::vector<std::string>{"png 1280x721 []", "jpg 1280x720 q80 [meta]",
                                      "png 1280x720 []"}),
            browser_->images());
  EXPECT_EQ(1u, files_->written.count(root_ + "/app_Frames/frame_000042.png"));
  EXPECT_EQ(1u, files_->written.count("/out/still.jpg"));
  EXPECT_EQ(1u, files_->written.count("/out/still.png"));

  GifEncoderOptions gif;
  gif.size = {320, 241};
  gif.loop_count = 2;
  EXPECT_EQ(500001, browser_->StartGifCapture(gif, false));
  EXPECT_EQ((geometry::Size{320, 240}), api_->gif_options.size);
  EXPECT_EQ(2, api_->gif_options.loop_count);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, WindowSizes) {
  core::test::LogCapture log;
  TestPage page = Load({4, 3});
  EXPECT_FALSE(browser_->set_window_size({640, 1}));
  EXPECT_FALSE(browser_->set_window_size({0, 100}));
  EXPECT_NE(std::string::npos,
            log.Text().find("Invalid size passed to set the browser window."));
  EXPECT_EQ(3, browser_->window_rect().height);

  // The same size keeps the paint; another size drops it.
  PaintWith(page, 1, 7);
  EXPECT_TRUE(browser_->set_window_size({4, 3}));
  browser_->set_max_store_frame_time(50);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(1, 0, 7));
  // The engine repaints at the new size once the UI thread runs again.
  EXPECT_TRUE(browser_->set_window_size({6, 5}));
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(1, 1, 7));
  EXPECT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(1, 1, 7));
  EXPECT_EQ(6 * 4 * 4, api_->frames.back().length);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

// Resizes racing paints and frames: every frame handed on is wholly one
// paint of the size its length says.
TEST_F(CaptureBrowserTest, FramesNeverMixSizesUnderResizes) {
  TestPage page = Load({4, 3});
  api_->keep_pixels = false;
  api_->check = [](const uint8_t* pixels, int length) {
    const uint8_t width = length == 4 * 2 * 4 ? 4 : 6;
    if (length != 4 * 2 * 4 && length != 6 * 4 * 4)
      return false;
    for (int i = 0; i < length; ++i) {
      if (pixels[i] != width)
        return false;
    }
    return true;
  };
  // Each paint fills with its own width and marks its row with it too.
  page.SetPainter([](uint8_t* pixels, int width, int height) {
    memset(pixels, width, static_cast<size_t>(width) * height * 4);
  });
  browser_->set_max_store_frame_time(2000);
  std::atomic<bool> done{false};
  std::atomic<int> stored{0};
  std::thread capture([&] {
    for (int i = 0; i < 60; ++i) {
      const geometry::Size size = i % 2 ? geometry::Size{6, 5}
                                        : geometry::Size{4, 3};
      browser_->set_window_size(size);
      if (browser_->StoreFrame(1, i, size.width) == kFrameStored)
        ++stored;
    }
    done = true;
  });
  while (!done) {
    page.Paint();
    engine_.RunUntilIdle();
  }
  capture.join();
  EXPECT_EQ(0, api_->bad_frames);
  EXPECT_GT(stored.load(), 0);
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

// A capture process may keep a frame waiting for a whole export; the UI
// thread, which the main browser shares, must keep taking paints meanwhile.
TEST_F(CaptureBrowserTest, PaintsDoNotWaitForAFrameHeldByTheCaptureProcess) {
  TestPage page = Load({4, 3});
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<bool> blocked{false};
  api_->block = [&] {
    blocked = true;
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  };
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    released_cv.notify_all();
  };
  PaintWith(page, 0, 3);
  std::thread capture([&] { browser_->StoreFrame(1, 0, 3); });
  ASSERT_TRUE(engine_.RunUntil([&] { return blocked.load(); }));
  // Should the paint wait for the frame, the release ends the wait and
  // the test fails instead of hanging.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait_for(lock, std::chrono::seconds(20),
                         [&] { return released; });
    lock.unlock();
    release();
  });
  PaintWith(page, 0, 4);
  bool painted_while_held = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    painted_while_held = !released;
  }
  release();
  watchdog.join();
  capture.join();
  EXPECT_TRUE(painted_while_held);
  // The paint that came meanwhile is the next frame.
  api_->block = nullptr;
  browser_->set_max_store_frame_time(100);
  EXPECT_EQ(kFrameStored, browser_->StoreFrame(1, 1, 4));
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, StillImageStates) {
  TestPage page = Load({4, 3});
  EXPECT_EQ("[]", browser_->status());
  browser_->SetStatus("");
  EXPECT_EQ("[]", browser_->status());

  EXPECT_EQ(CaptureBrowser::kImageCaptureNotStarted,
            browser_->image_capture_state());
  PaintWith(page, 0, 5);
  EXPECT_TRUE(browser_->CaptureImage("/out/a.png", kImageFormatPng, 0, 5, ""));
  EXPECT_EQ(CaptureBrowser::kImageCaptureRunning,
            browser_->image_capture_state());

  browser_->set_max_store_frame_time(20);
  EXPECT_FALSE(browser_->CaptureImage("/out/b.png", kImageFormatPng, 0, 6, ""));
  EXPECT_EQ(CaptureBrowser::kImageCaptureFailed,
            browser_->image_capture_state());
  // Failed stays failed.
  EXPECT_FALSE(browser_->CaptureImage("/out/c.png", kImageFormatPng, 0, 5, ""));
  browser_->ImageCaptureFinished();
  EXPECT_EQ(CaptureBrowser::kImageCaptureFailed,
            browser_->image_capture_state());
  EXPECT_EQ(0u, files_->written.count("/out/c.png"));
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

TEST_F(CaptureBrowserTest, ClosesOnceAndIgnoresLaterPaints) {
  TestPage page = Load({4, 3});
  browser_->Close();
  browser_->Close();
  EXPECT_TRUE(browser_->browser_close_requested());
  EXPECT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(browser_->browser_has_closed());
  EXPECT_TRUE(engine_.browsers().empty());
  std::vector<uint8_t> paint(4 * 3 * 4, 9);
  browser_->OnPaint(nullptr, PET_VIEW, {}, paint.data(), 4, 3);
  browser_->set_max_store_frame_time(20);
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(1, 0, 9));
}

TEST_F(CaptureBrowserTest, ABrowserThatArrivesAfterItsCreationTimedOutCloses) {
  core::test::LogCapture log;
  CefRefPtr<TestCaptureBrowser> browser =
      new TestCaptureBrowser(files_, &platform_, api_, {4, 3}, 0);
  browser->set_browser_creation_timeout_ms(0);
  // The engine reports the browser on the UI thread, which does not run
  // while the creation waits here.
  std::thread creator([&] { EXPECT_FALSE(browser->CreateOffscreenBrowser()); });
  creator.join();
  EXPECT_NE(std::string::npos,
            log.Text().find("Timed out waiting for off-screen browser creation"));
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(browser->browser_has_closed());
  EXPECT_TRUE(engine_.browsers().empty());
}

TEST_F(CaptureBrowserTest, ALostPageFailsItsCapture) {
  core::test::LogCapture log;
  TestPage page = Load({4, 3});
  browser_->set_max_store_frame_time(60000);
  page.CrashRenderer();
  EXPECT_EQ(kFrameEncoderFailed, browser_->StoreFrame(1, 0, 1));
  // The capture process hears of it, so its status turns failed and its
  // partial files go, even when no frame wait was running.
  EXPECT_TRUE(engine_.RunUntil([&] { return api_->failures.load() == 1; }));
  EXPECT_EQ(CaptureBrowser::kImageCaptureFailed,
            browser_->image_capture_state());
  EXPECT_NE(std::string::npos,
            log.Text().find("The capture page's browser was lost"));
  browser_->Close();
  EXPECT_TRUE(engine_.RunUntilIdle());
}

}  // namespace
}  // namespace tsq_shell::audio_video
