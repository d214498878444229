#include "shell/audio_video/encoding/gif_encoder.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/encoding/test/controlled_quantizer_pool.h"
#include "shell/audio_video/encoding/test/decoded_gif.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

using tsq_platform::media::test::MakeSolidFrame;
using tsq_platform::media::test::MakeSyntheticFrame;
using tsq_shell::audio_video::test::BgraToRgb;
using tsq_shell::audio_video::test::ControlledQuantizerPool;
using tsq_shell::audio_video::test::DecodedGif;
using tsq_shell::audio_video::test::GifExtension;
using tsq_shell::audio_video::test::QuantizerControls;
using tsq_testing::WaitUntil;

constexpr int kVideo = 500000;
constexpr geometry::Size kSize = {16, 12};

// A GIF encoder whose quantizer pool may be a controlled one and whose giflib
// steps may fail, with its protected operations in reach.
class TestGifEncoder : public GifEncoder {
 public:
  using GifEncoder::GifEncoder;
  using GifEncoder::set_quantizer_memory_budget;
  using GifEncoder::set_quantizer_thread_count;
  using GifEncoder::set_quantizer_wait_timeout_ms;
  ~TestGifEncoder() override { CancelIfRunning(); }

  bool quantizer_failed() {
    return quantizer_pool() && quantizer_pool()->Failed();
  }

  // When set, the pool's threads obey it.
  QuantizerControls* controls = nullptr;
  // When not 0, opening the GIF fails with this giflib code.
  int open_error = 0;
  // When not negative, writes fail once this many bytes are written.
  int64_t bytes_before_write_failure = -1;

 protected:
  std::unique_ptr<GifFrameQuantizerThreadPool>
  CreateGifFrameQuantizerThreadPool() override {
    if (controls)
      return std::make_unique<ControlledQuantizerPool>(*gif_file(), controls);
    return GifEncoder::CreateGifFrameQuantizerThreadPool();
  }
  GifFileType* OpenGifFile(int* error) override {
    if (open_error == 0)
      return GifEncoder::OpenGifFile(error);
    *error = open_error;
    return nullptr;
  }
  bool WriteBytes(const GifByteType* bytes, int length) override {
    if (bytes_before_write_failure >= 0) {
      if (length > bytes_before_write_failure)
        return false;
      bytes_before_write_failure -= length;
    }
    return GifEncoder::WriteBytes(bytes, length);
  }
};

std::unique_ptr<GifEncoderOptions> Options(const std::string& path) {
  auto options = std::make_unique<GifEncoderOptions>();
  options->output_path = path;
  options->size = kSize;
  options->frame_rate = RationalNumber(30, 1);
  options->loop_count = 0;
  options->max_colors = 16;
  options->dither_level = 0;
  return options;
}

// Stores a frame, trying again while the queue is busy.
int Store(VideoEncoderBase* encoder,
          int index,
          const std::vector<uint8_t>& frame) {
  int result = kFrameQueueBusy;
  WaitUntil([&] {
    result = encoder->StoreFrame(index, frame.data(),
                                 static_cast<int>(frame.size()));
    return result != kFrameQueueBusy;
  });
  return result;
}

// A solid frame of the test size whose colour tells frame `i` apart.
std::vector<uint8_t> NumberedFrame(int i) {
  return MakeSolidFrame(kSize.width, kSize.height,
                        static_cast<uint8_t>(i * 37 % 256),
                        static_cast<uint8_t>(255 - i * 11 % 256),
                        static_cast<uint8_t>(i * 73 % 256));
}

// Whether each channel of two RGB pictures is within `tolerance`.
bool RgbNear(const std::vector<uint8_t>& a,
             const std::vector<uint8_t>& b,
             int tolerance) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i] - b[i]) > tolerance)
      return false;
  }
  return true;
}

class GifEncoderTest : public testing::Test {
 protected:
  std::unique_ptr<TestGifEncoder> MakeEncoder() {
    return std::make_unique<TestGifEncoder>(files_, &queue_, kVideo);
  }

  // Encodes the frames, stored in the given order (all in index order when
  // empty), and finishes complete. The GIF's bytes; empty when no file was
  // written.
  std::string Encode(std::unique_ptr<GifEncoderOptions> options,
                     const std::vector<std::vector<uint8_t>>& frames,
                     std::vector<int> order = {}) {
    // A queue registers a video once, so each GIF gets its own.
    EncodingFrameQueue queue(20);
    auto encoder = std::make_unique<TestGifEncoder>(files_, &queue, kVideo);
    EXPECT_TRUE(encoder->Initialize(std::move(options)));
    if (order.empty()) {
      for (size_t i = 0; i < frames.size(); ++i)
        order.push_back(static_cast<int>(i));
    }
    for (int i : order)
      EXPECT_EQ(Store(encoder.get(), i, frames[i]), kFrameStored) << i;
    encoder->Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_EQ(encoder->encoder_state(), VideoEncoderBase::kEncoderComplete);
    EXPECT_EQ(encoder->total_frames_written(), static_cast<int>(frames.size()));
    return std::filesystem::exists(path_) ? tsq_testing::ReadFile(path_)
                                          : std::string();
  }

  // The names in the output's folder: the output and any temporary file.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string Preamble() const {
    return "Failed writing GIF to " + path_ + ": ";
  }

  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_ =
      new tsq_shell::test::MemoryFileIOManager();
  EncodingFrameQueue queue_{20};
  tsq_testing::TemporaryFolder folder_;
  const std::string path_ = folder_.path() + "/loop.gif";
};

TEST_F(GifEncoderTest, TheLogicalScreenAndFrameLayout) {
  struct Case {
    int max_colors;
    int color_resolution;
  };
  const Case cases[] = {{2, 1}, {16, 4}, {256, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_colors);
    std::filesystem::remove(path_);
    auto options = Options(path_);
    options->max_colors = c.max_colors;
    const std::string bytes = Encode(
        std::move(options), {MakeSyntheticFrame(kSize.width, kSize.height, 0),
                             MakeSyntheticFrame(kSize.width, kSize.height, 1)});
    ASSERT_EQ(bytes.substr(0, 6), "GIF89a");
    DecodedGif gif(bytes);
    ASSERT_TRUE(gif.valid());
    EXPECT_EQ(gif.file().SWidth, kSize.width);
    EXPECT_EQ(gif.file().SHeight, kSize.height);
    EXPECT_EQ(gif.file().SColorResolution, c.color_resolution);
    EXPECT_EQ(gif.file().SBackGroundColor, 0);
    EXPECT_EQ(gif.file().SColorMap, nullptr);
    ASSERT_EQ(gif.frame_count(), 2);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const GifImageDesc& desc = gif.frame(i).ImageDesc;
      EXPECT_EQ(desc.Left, 0);
      EXPECT_EQ(desc.Top, 0);
      EXPECT_EQ(desc.Width, kSize.width);
      EXPECT_EQ(desc.Height, kSize.height);
      EXPECT_FALSE(desc.Interlace);
      ASSERT_NE(desc.ColorMap, nullptr);
      EXPECT_EQ(desc.ColorMap->ColorCount, c.max_colors);
    }
  }
}

TEST_F(GifEncoderTest, TheLoopExtension) {
  struct Case {
    int loop_count;
    // The NETSCAPE2.0 sub-block; empty when the extension is left out.
    std::string loop_block;
  };
  const Case cases[] = {
      {0, std::string("\x01\x00\x00", 3)},
      {1, ""},
      {3, std::string("\x01\x02\x00", 3)},
      {300, std::string("\x01\x2B\x01", 3)},
      // Only the low 16 bits of the repeat count are stored.
      {70000, std::string("\x01\x6F\x11", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop_count);
    std::filesystem::remove(path_);
    auto options = Options(path_);
    options->loop_count = c.loop_count;
    DecodedGif gif(
        Encode(std::move(options), {NumberedFrame(0), NumberedFrame(1)}));
    ASSERT_TRUE(gif.valid());
    const std::vector<GifExtension> first = gif.Extensions(0);
    if (c.loop_block.empty()) {
      ASSERT_EQ(first.size(), 1u);
    } else {
      ASSERT_EQ(first.size(), 2u);
      EXPECT_EQ(first[0].function, APPLICATION_EXT_FUNC_CODE);
      EXPECT_EQ(first[0].sub_blocks,
                (std::vector<std::string>{"NETSCAPE2.0", c.loop_block}));
    }
    EXPECT_EQ(first.back().function, GRAPHICS_EXT_FUNC_CODE);
    // Later frames carry only their control block.
    ASSERT_EQ(gif.Extensions(1).size(), 1u);
    EXPECT_EQ(gif.Extensions(1)[0].function, GRAPHICS_EXT_FUNC_CODE);
  }
}

TEST_F(GifEncoderTest, TheCommentHoldsTheMetadataInSubBlocks) {
  struct Case {
    const char* name;
    std::string metadata;
    std::vector<size_t> sub_blocks;  // empty: no comment at all
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"short", "Made with care", {14}},
      {"one full block", std::string(255, 'a'), {255}},
      {"300 bytes", std::string(300, 'b'), {255, 45}},
      {"two full blocks", std::string(510, 'c'), {255, 255}},
      {"UTF-8", "Caf\xC3\xA9 \xE2\x98\x95", {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    auto options = Options(path_);
    options->metadata = c.metadata;
    core::test::LogCapture log;
    DecodedGif gif(
        Encode(std::move(options), {NumberedFrame(0), NumberedFrame(1)}));
    ASSERT_TRUE(gif.valid());
    const std::vector<GifExtension> first = gif.Extensions(0);
    const bool warned = log.Text().find("No metadata is embed for GIF file: " +
                                        path_) != std::string::npos;
    EXPECT_EQ(warned, c.sub_blocks.empty());
    if (c.sub_blocks.empty()) {
      // The loop block and the control block only.
      ASSERT_EQ(first.size(), 2u);
      EXPECT_EQ(first[0].function, APPLICATION_EXT_FUNC_CODE);
      continue;
    }
    // After the loop block, before the control block.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].function, APPLICATION_EXT_FUNC_CODE);
    EXPECT_EQ(first[1].function, COMMENT_EXT_FUNC_CODE);
    EXPECT_EQ(first[2].function, GRAPHICS_EXT_FUNC_CODE);
    std::string joined;
    std::vector<size_t> lengths;
    for (const std::string& block : first[1].sub_blocks) {
      lengths.push_back(block.size());
      joined += block;
    }
    EXPECT_EQ(lengths, c.sub_blocks);
    EXPECT_EQ(joined, c.metadata);
    for (const GifExtension& extension : gif.Extensions(1))
      EXPECT_NE(extension.function, COMMENT_EXT_FUNC_CODE);
  }
}

TEST_F(GifEncoderTest, EveryFrameHasTheFrameRatesDelay) {
  struct Case {
    RationalNumber rate;
    int delay;  // hundredths of a second
  };
  const Case cases[] = {
      {RationalNumber(30, 1), 3},
      {RationalNumber(24, 1), 4},
      {RationalNumber(25, 1), 4},
      {RationalNumber(15, 1), 7},
      {RationalNumber(60, 1), 2},
      {RationalNumber(30000, 1001), 3},
      {RationalNumber(250, 1), 0},
      {RationalNumber(1, 2), 200},
      // Slower than a GIF can say: the longest delay, not a wrapped one.
      {RationalNumber(1, 1000), 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.numerator()) + "/" +
                 std::to_string(c.rate.denominator()));
    std::filesystem::remove(path_);
    auto options = Options(path_);
    options->frame_rate = c.rate;
    DecodedGif gif(
        Encode(std::move(options),
               {NumberedFrame(0), NumberedFrame(1), NumberedFrame(2)}));
    ASSERT_TRUE(gif.valid());
    ASSERT_EQ(gif.frame_count(), 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const GraphicsControlBlock control = gif.Control(i);
      EXPECT_EQ(control.DelayTime, c.delay);
      EXPECT_EQ(control.DisposalMode, DISPOSAL_UNSPECIFIED);
      EXPECT_FALSE(control.UserInputFlag);
      EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
    }
  }
}

TEST_F(GifEncoderTest, FramesStoredOutOfOrderArePlayedInOrder) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 6; ++i)
    frames.push_back(NumberedFrame(i));
  DecodedGif gif(Encode(Options(path_), frames, {3, 1, 0, 5, 2, 4}));
  ASSERT_TRUE(gif.valid());
  ASSERT_EQ(gif.frame_count(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(RgbNear(gif.FrameRgb(i), BgraToRgb(frames[i]), 1));
  }
}

TEST_F(GifEncoderTest, DitheringChangesTheRaster) {
  // A smooth gradient in four colours: without dithering it falls into
  // bands, with full dithering the bands mix.
  const std::vector<uint8_t> frame =
      MakeSyntheticFrame(kSize.width * 4, kSize.height * 4, 0);
  std::string rasters[2];
  for (int level : {0, 100}) {
    std::filesystem::remove(path_);
    auto options = Options(path_);
    options->size = {kSize.width * 4, kSize.height * 4};
    options->max_colors = 4;
    options->dither_level = level;
    DecodedGif gif(Encode(std::move(options), {frame}));
    ASSERT_TRUE(gif.valid());
    const SavedImage& image = gif.frame(0);
    rasters[level / 100].assign(
        reinterpret_cast<const char*>(image.RasterBits),
        static_cast<size_t>(image.ImageDesc.Width * image.ImageDesc.Height));
  }
  EXPECT_NE(rasters[0], rasters[1]);
}

TEST_F(GifEncoderTest, SixteenFlatColoursComeBackExactly) {
  // Sixteen flat tiles. libimagequant at its fastest speed keeps seven bits
  // of each channel (the low bit follows the high one), so colours on that
  // grid come back exactly and others within one level.
  const uint8_t grid[] = {0, 38, 126, 255};
  const uint8_t off_grid[] = {3, 60, 200, 250};
  for (const uint8_t* levels : {grid, off_grid}) {
    const int tolerance = levels == grid ? 0 : 1;
    SCOPED_TRACE(tolerance);
    std::vector<uint8_t> frame(kSize.width * kSize.height * 4);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const int tile = (y * 4 / kSize.height) * 4 + x * 4 / kSize.width;
        uint8_t* pixel = &frame[(y * kSize.width + x) * 4];
        pixel[0] = levels[tile % 4];
        pixel[1] = levels[tile / 4];
        pixel[2] = levels[(tile + tile / 4) % 4];
        pixel[3] = 255;
      }
    }
    for (int dither : {0, 100}) {
      SCOPED_TRACE(dither);
      std::filesystem::remove(path_);
      auto options = Options(path_);
      options->dither_level = dither;
      DecodedGif gif(Encode(std::move(options), {frame}));
      ASSERT_TRUE(gif.valid());
      EXPECT_TRUE(RgbNear(gif.FrameRgb(0), BgraToRgb(frame), tolerance));
    }
  }
}

TEST_F(GifEncoderTest, ManyFramesThroughEveryThread) {
  // More frames than queue buffers and quantizer threads together, stored
  // as fast as the queue takes them.
  constexpr int kFrames = 120;
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i)
    frames.push_back(NumberedFrame(i));
  DecodedGif gif(Encode(Options(path_), frames));
  ASSERT_TRUE(gif.valid());
  ASSERT_EQ(gif.frame_count(), kFrames);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_TRUE(RgbNear(gif.FrameRgb(i), BgraToRgb(frames[i]), 1)) << i;
}

// A plain file at the path is replaced as a whole by the complete GIF, and
// stays as it was until then; a link or a folder there refuses the start and
// is left alone.
TEST_F(GifEncoderTest, WhatIsAlreadyAtThePath) {
  tsq_testing::WriteFile(path_, "an older capture");
  {
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    ASSERT_TRUE(encoder.Initialize(Options(path_)));
    ASSERT_EQ(Store(&encoder, 0, NumberedFrame(0)), kFrameStored);
    ASSERT_TRUE(WaitUntil([&] { return encoder.total_frames_written() == 1; }));
    EXPECT_EQ("an older capture", tsq_testing::ReadFile(path_));
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderComplete);
  }
  EXPECT_TRUE(DecodedGif(tsq_testing::ReadFile(path_)).valid());
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"loop.gif"});

  const std::string target = folder_.path() + "/target.txt";
  tsq_testing::WriteFile(target, "the link's target");
  std::filesystem::remove(path_);
  ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "link");
    if (folder) {
      std::filesystem::remove(path_);
      ASSERT_EQ(0, mkdir(path_.c_str(), 0700));
    }
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    core::test::LogCapture log;
    EXPECT_FALSE(encoder.Initialize(Options(path_)));
    EXPECT_NE(log.Text().find(Preamble() + "this file already exists and is "
                                           "not a plain file."),
              std::string::npos)
        << log.Text();
  }
  EXPECT_EQ("the link's target", tsq_testing::ReadFile(target));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
  EXPECT_EQ(FolderNames().size(), 2u);
}

// An output that cannot be written fails the start, before any frame is
// captured, and a write that fails midway fails the GIF and leaves nothing.
TEST_F(GifEncoderTest, WritesThatFailLeaveNothing) {
  {
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    core::test::LogCapture log;
    EXPECT_FALSE(encoder.Initialize(Options(folder_.path() + "/gone/a.gif")));
    EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderFailed);
    EXPECT_NE(log.Text().find("the file could not be written: "),
              std::string::npos)
        << log.Text();
  }
  // The screen descriptor is 13 bytes; the failure comes in a frame or in
  // the trailer.
  for (int64_t budget : {int64_t{0}, int64_t{20}, int64_t{200}}) {
    SCOPED_TRACE(budget);
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    encoder.bytes_before_write_failure = budget;
    core::test::LogCapture log;
    if (!encoder.Initialize(Options(path_))) {
      EXPECT_EQ(budget, 0);
    } else {
      for (int i = 0; i < 3; ++i) {
        if (Store(&encoder, i, NumberedFrame(i)) != kFrameStored)
          break;
      }
      encoder.Finish(VideoEncoderBase::kFinishComplete);
      EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderFailed);
    }
    EXPECT_TRUE(FolderNames().empty());
  }
}

// While a frame's quantization is slow, the frames after it are handed out
// only up to two per quantizer thread, so the frames waiting to be written
// stay bounded: with two threads and frame 0 held, frame 4 waits for a
// place until the wait times out. Let go in time, the GIF holds every frame
// in order.
TEST_F(GifEncoderTest, ASlowFrameHoldsBackOnlyAWindowOfFrames) {
  // Lets the held frame go however the test ends, before the encoder joins
  // its threads.
  struct Releaser {
    QuantizerControls* controls;
    ~Releaser() { controls->Release(0); }
  };
  {
    QuantizerControls controls;
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    encoder.controls = &controls;
    encoder.set_quantizer_thread_count(2);
    encoder.set_quantizer_wait_timeout_ms(1000);
    controls.Hold(0);
    Releaser releaser{&controls};
    core::test::LogCapture log;
    ASSERT_TRUE(encoder.Initialize(Options(path_)));
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(Store(&encoder, i, NumberedFrame(i)), kFrameStored);
    ASSERT_TRUE(WaitUntil([&] {
      return encoder.encoder_state() == VideoEncoderBase::kEncoderFailed;
    }));
    EXPECT_NE(log.Text().find("Unable to encode frame 4 : Timed out waiting "
                              "for quantizer threads to accept new frame."),
              std::string::npos)
        << log.Text();
    EXPECT_FALSE(controls.Began(4));
    controls.Release(0);
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_TRUE(FolderNames().empty());
  }

  constexpr int kFrames = 9;
  QuantizerControls controls;
  EncodingFrameQueue queue(20);
  TestGifEncoder encoder(files_, &queue, kVideo);
  encoder.controls = &controls;
  encoder.set_quantizer_thread_count(2);
  controls.Hold(0);
  Releaser releaser{&controls};
  ASSERT_TRUE(encoder.Initialize(Options(path_)));
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(NumberedFrame(i));
    ASSERT_EQ(Store(&encoder, i, frames.back()), kFrameStored);
  }
  ASSERT_TRUE(WaitUntil([&] { return controls.Finished().size() == 3; }));
  controls.Release(0);
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderComplete);
  EXPECT_EQ(controls.Finished().size(), static_cast<size_t>(kFrames));
  DecodedGif gif(tsq_testing::ReadFile(path_));
  ASSERT_TRUE(gif.valid());
  ASSERT_EQ(gif.frame_count(), kFrames);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_TRUE(RgbNear(gif.FrameRgb(i), BgraToRgb(frames[i]), 1)) << i;
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"loop.gif"});
}

// The memory budget sets the number of quantizer threads: 4K frames get
// fewer threads than full-HD ones, never none and never more than asked.
TEST(GifEncoderThreadsTest, TheBudgetSetsTheQuantizerThreads) {
  struct Case {
    geometry::Size size;
    int most;
    size_t budget;
    int threads;
  };
  const size_t full_hd = GifEncoder::QuantizerThreadBytes({1920, 1080});
  const Case cases[] = {
      {{1920, 1080}, 10, GifEncoder::kQuantizerMemoryBudget, 10},
      {{3840, 2160}, 10, GifEncoder::kQuantizerMemoryBudget, 3},
      {{640, 360}, 10, GifEncoder::kQuantizerMemoryBudget, 10},
      {{1920, 1080}, 10, 3 * full_hd, 3},
      {{1920, 1080}, 10, 3 * full_hd - 1, 2},
      {{1920, 1080}, 2, 3 * full_hd, 2},
      // A frame larger than the budget still gets one thread.
      {{8192, 8192}, 10, GifEncoder::kQuantizerMemoryBudget, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " budget " +
                 std::to_string(c.budget));
    EXPECT_EQ(GifEncoder::QuantizerThreadsFor(c.size, c.most, c.budget),
              c.threads);
  }
  // Twice the thread's frame copy and more: never less than the frame.
  EXPECT_GT(full_hd, size_t{2} * 1920 * 1080 * 4);
}

// A producer stores frames much faster than they are quantized (frame 0 is
// held): the frames handed to the quantizers stay within two per thread of
// the budget's two threads, the queue within its byte limit, and the
// producer is told to wait. Let go, every frame lands in the GIF in order.
TEST_F(GifEncoderTest, AFastProducerIsHeldToTheMemoryBounds) {
  struct Releaser {
    QuantizerControls* controls;
    ~Releaser() { controls->Release(0); }
  };
  constexpr int kFrames = 16;
  const int frame_bytes = kSize.width * kSize.height * 4;
  QuantizerControls controls;
  EncodingFrameQueue queue(20, 3 * static_cast<size_t>(frame_bytes));
  TestGifEncoder encoder(files_, &queue, kVideo);
  encoder.controls = &controls;
  encoder.set_quantizer_memory_budget(2 *
                                      GifEncoder::QuantizerThreadBytes(kSize));
  // The held frame must not time the writer out.
  encoder.set_quantizer_wait_timeout_ms(600000);
  controls.Hold(0);
  Releaser releaser{&controls};
  ASSERT_TRUE(encoder.Initialize(Options(path_)));
  EXPECT_EQ(controls.Threads().size(), 2u);
  EXPECT_EQ(encoder.frames_in_flight_limit(), 4);

  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i)
    frames.push_back(NumberedFrame(i));
  // Stores every frame it can at once, as a capture page's retries would.
  int stored = 0;
  const auto store_what_fits = [&] {
    while (stored < kFrames &&
           encoder.StoreFrame(stored, frames[stored].data(), frame_bytes) ==
               kFrameStored) {
      ++stored;
    }
  };
  // Frames 1 to 3 go through the second thread; frame 4 then waits for a
  // place, and the queue fills behind it.
  ASSERT_TRUE(WaitUntil([&] {
    store_what_fits();
    return controls.Finished().size() == 3 && stored == 4 + 3;
  }));
  store_what_fits();
  EXPECT_EQ(stored, 7);
  EXPECT_EQ(encoder.StoreFrame(stored, frames[stored].data(), frame_bytes),
            kFrameQueueBusy);
  EXPECT_FALSE(controls.Began(4));
  EXPECT_EQ(encoder.peak_frames_in_flight(), 4);
  EXPECT_LE(queue.bytes_held(), queue.max_bytes());

  controls.Release(0);
  ASSERT_TRUE(WaitUntil([&] {
    store_what_fits();
    return stored == kFrames;
  }));
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderComplete);
  EXPECT_EQ(encoder.peak_frames_in_flight(), 4);
  EXPECT_LE(queue.peak_bytes_held(), queue.max_bytes());
  DecodedGif gif(tsq_testing::ReadFile(path_));
  ASSERT_TRUE(gif.valid());
  ASSERT_EQ(gif.frame_count(), kFrames);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_TRUE(RgbNear(gif.FrameRgb(i), BgraToRgb(frames[i]), 1)) << i;
}

TEST_F(GifEncoderTest, FinishesThatWriteNoFile) {
  struct Case {
    const char* name;
    VideoEncoderBase::FinishType type;
    int frames;
    VideoEncoderBase::EncoderState state;
  };
  const Case cases[] = {
      {"stopped", VideoEncoderBase::kFinishStopped, 3,
       VideoEncoderBase::kEncoderStopped},
      {"failed", VideoEncoderBase::kFinishFailed, 3,
       VideoEncoderBase::kEncoderFailed},
      // Kept as it is: a complete GIF of no frames has nothing to show and
      // still counts as a success.
      {"complete without frames", VideoEncoderBase::kFinishComplete, 0,
       VideoEncoderBase::kEncoderComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    ASSERT_TRUE(encoder.Initialize(Options(path_)));
    for (int i = 0; i < c.frames; ++i)
      ASSERT_EQ(Store(&encoder, i, NumberedFrame(i)), kFrameStored);
    encoder.Finish(c.type);
    EXPECT_EQ(encoder.encoder_state(), c.state);
    EXPECT_TRUE(FolderNames().empty());
  }
}

TEST_F(GifEncoderTest, StoppingWhileFramesAreQuantized) {
  QuantizerControls controls;
  auto encoder = MakeEncoder();
  encoder->controls = &controls;
  controls.Hold(1);
  controls.Hold(2);
  ASSERT_TRUE(encoder->Initialize(Options(path_)));
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Store(encoder.get(), i, NumberedFrame(i)), kFrameStored);
  ASSERT_TRUE(WaitUntil([&] {
    return controls.Began(1) && controls.Began(2) &&
           controls.Finished().size() == 3;
  }));

  // The held frames are let go once the stop has begun to end the threads.
  std::thread releaser([&] {
    WaitUntil([&] {
      for (GifFrameQuantizerThread* thread : controls.Threads()) {
        if (thread->last_frame_processed())
          return true;
      }
      return false;
    });
    controls.Release(1);
    controls.Release(2);
  });
  encoder->Finish(VideoEncoderBase::kFinishStopped);
  releaser.join();
  EXPECT_EQ(encoder->encoder_state(), VideoEncoderBase::kEncoderStopped);
  EXPECT_EQ(controls.Finished().size(), 5u);
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(GifEncoderTest, DestroyingARunningEncoderWritesNothing) {
  {
    auto encoder = MakeEncoder();
    ASSERT_TRUE(encoder->Initialize(Options(path_)));
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(Store(encoder.get(), i, NumberedFrame(i)), kFrameStored);
  }
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(GifEncoderTest, AFailedQuantizationFailsTheGif) {
  struct Case {
    const char* name;
    int frames;
    int failing;
    const char* logged;
  };
  const Case cases[] = {
      {"at the finish", 1, 0, ": Failed to finish frame quantization."},
      {"before the next frame", 6, 2, ": A quantization failed before frame 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingFrameQueue queue(20);
    QuantizerControls controls;
    TestGifEncoder encoder(files_, &queue, kVideo);
    encoder.controls = &controls;
    controls.FailFrame(c.failing);
    core::test::LogCapture log;
    ASSERT_TRUE(encoder.Initialize(Options(path_)));
    for (int i = 0; i < c.frames; ++i) {
      const int result = Store(&encoder, i, NumberedFrame(i));
      if (result == kFrameEncoderFailed)
        break;
      ASSERT_EQ(result, kFrameStored);
      // The next frame comes only once the failure is in.
      if (i == c.failing) {
        ASSERT_TRUE(WaitUntil([&] { return encoder.quantizer_failed(); }));
      }
    }
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderFailed);
    EXPECT_NE(log.Text().find("ImageQuant Error: Could not quantize image."),
              std::string::npos);
    EXPECT_NE(log.Text().find(Preamble() + (c.logged + 2)), std::string::npos)
        << log.Text();
    // The failure stays: the finish reports it as well.
    EXPECT_NE(log.Text().find("Failed to finish frame quantization."),
              std::string::npos);
    EXPECT_TRUE(FolderNames().empty());
  }
}

TEST_F(GifEncoderTest, WaitingForAQuantizerThreadTimesOut) {
  struct Case {
    int timeout_ms;
    // The frame that finds every thread busy.
    int frame;
  };
  const Case cases[] = {{0, 0}, {60, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    EncodingFrameQueue queue(20);
    QuantizerControls controls;
    TestGifEncoder encoder(files_, &queue, kVideo);
    encoder.controls = &controls;
    encoder.set_quantizer_thread_count(1);
    encoder.set_quantizer_wait_timeout_ms(c.timeout_ms);
    controls.Hold(0);
    core::test::LogCapture log;
    ASSERT_TRUE(encoder.Initialize(Options(path_)));
    for (int i = 0; i <= c.frame; ++i)
      ASSERT_EQ(Store(&encoder, i, NumberedFrame(i)), kFrameStored);
    ASSERT_TRUE(WaitUntil([&] {
      return encoder.encoder_state() == VideoEncoderBase::kEncoderFailed;
    }));
    EXPECT_NE(
        log.Text().find("Unable to encode frame " + std::to_string(c.frame) +
                        " : Timed out waiting for quantizer threads to "
                        "accept new frame."),
        std::string::npos)
        << log.Text();
    controls.Release(0);
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderFailed);
    EXPECT_TRUE(FolderNames().empty());
  }
}

TEST_F(GifEncoderTest, InitializationFailures) {
  struct Case {
    const char* name;
    std::function<void(TestGifEncoder*)> prepare;
    std::function<std::unique_ptr<EncoderOptionsBase>()> options;
    const char* logged;
  };
  const Case cases[] = {
      {"options of another encoder", [](TestGifEncoder*) {},
       [this] {
         auto movie = std::make_unique<H264VideoEncoderOptions>();
         static_cast<EncoderOptionsBase&>(*movie) = *Options(path_);
         return std::unique_ptr<EncoderOptionsBase>(std::move(movie));
       },
       "Failed to create encoder with null encoder options."},
      {"GIF not opened",
       [](TestGifEncoder* e) { e->open_error = E_GIF_ERR_NOT_ENOUGH_MEM; },
       [this] { return std::unique_ptr<EncoderOptionsBase>(Options(path_)); },
       "Create a GifFileType failed : Failed to allocate required memory"},
      // The GIF opened before the pool failed is closed again; the leak
      // checker of the sanitizer build watches.
      {"no quantizer threads",
       [](TestGifEncoder* e) { e->set_quantizer_thread_count(0); },
       [this] { return std::unique_ptr<EncoderOptionsBase>(Options(path_)); },
       "Create a quantizer thread failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingFrameQueue queue(20);
    TestGifEncoder encoder(files_, &queue, kVideo);
    c.prepare(&encoder);
    core::test::LogCapture log;
    EXPECT_FALSE(encoder.Initialize(c.options()));
    EXPECT_EQ(encoder.encoder_state(), VideoEncoderBase::kEncoderFailed);
    EXPECT_NE(log.Text().find(Preamble() + c.logged), std::string::npos)
        << log.Text();
    // Nothing is left of the claimed file.
    EXPECT_TRUE(FolderNames().empty());
    const std::vector<uint8_t> frame = NumberedFrame(0);
    EXPECT_EQ(
        encoder.StoreFrame(0, frame.data(), static_cast<int>(frame.size())),
        kFrameEncoderFailed);
  }
}

TEST_F(GifEncoderTest, GiflibErrorTexts) {
  EXPECT_STREQ(GifEncoder::DecodeGiflibError(E_GIF_ERR_WRITE_FAILED),
               "Failed to write to given file");
  EXPECT_STREQ(GifEncoder::DecodeGiflibError(D_GIF_ERR_NOT_GIF_FILE),
               "Data is not in GIF format");
  for (int unknown : {0, 11, 999, -1})
    EXPECT_STREQ(GifEncoder::DecodeGiflibError(unknown),
                 "Unknown GIFLIB code error");
}

}  // namespace
}  // namespace tsq_shell::audio_video
