/*
 * Tests the H.264 movie encoder in two ways. The first tests write real movies to a temporary
 * folder, then probe and decode them to compare size, times and pictures with the source frames,
 * and check what is left on disk after refusals and stops. The later ones put a fake media writer
 * behind the encoder and call WriteFrame() directly while the writer thread has no frames, so each
 * failure, wait and count can be set up exactly. The fake reports through a shared record that
 * remains readable after the encoder has destroyed the writer.
 */
#include "shell/audio_video/encoding/video_encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/fake_media_writer.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;
using media::test::FakeMediaWriter;
using media::test::FakeWriterRecord;
using media::test::MediaTestFolder;

constexpr int kVideo = 500000;

// The file operation the encoder uses, on the real file system.
class PosixFileIOManager : public file_io::test::StatOnlyFileIOManager {
 public:
  bool FileIsSymlink(const char* path) override {
    // lstat() describes the link itself, where stat() would follow it and report on its target.
    struct stat info;
    return FileExists(path) && lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
  }
};

// A movie encoder whose media writer may be a fake, with its protected
// operations in reach.
class TestVideoEncoder : public VideoEncoder {
 public:
  using VideoEncoder::NotifyReadyForData;
  using VideoEncoder::set_finish_wait_ms;
  using VideoEncoder::set_input_ready_wait_ms;
  using VideoEncoder::VideoEncoder;
  using VideoEncoder::WriteFrame;

  // When set, the encoder writes to a fake writer that this prepares.
  std::function<void(FakeMediaWriter*)> use_fake_writer;
  // Shared with the fake writer, so the test can read the counts and the destroyed flag after the
  // encoder has let the writer go.
  std::shared_ptr<FakeWriterRecord> record =
      std::make_shared<FakeWriterRecord>();
  // When set, runs on the asking thread after each question whether the
  // input takes a frame, with the answer.
  std::function<void(bool)> after_ready_question;

 protected:
  // The hook runs after the answer is known but before the encoder acts on it, which lets a test
  // send a notice in exactly that gap.
  bool ReadyForData() override {
    const bool ready = VideoEncoder::ReadyForData();
    if (after_ready_question)
      after_ready_question(ready);
    return ready;
  }
  std::unique_ptr<media::MediaWriter> CreateAssetWriter(
      const std::string& path,
      std::string* error) override {
    // An empty function means the real writer. A test that wants a plain fake has to set a
    // function that does nothing.
    if (!use_fake_writer)
      return VideoEncoder::CreateAssetWriter(path, error);
    auto writer = std::make_unique<FakeMediaWriter>(record);
    // Prepared before the encoder sees the writer, so refusals and answers are in place for its
    // first call.
    use_fake_writer(writer.get());
    return writer;
  }
};

// The bit rate keeps its default; tests that need another set it on the result.
std::unique_ptr<H264VideoEncoderOptions> Options(const std::string& path,
                                                 int width,
                                                 int height,
                                                 RationalNumber rate = {30, 1},
                                                 int profile = 3) {
  auto options = std::make_unique<H264VideoEncoderOptions>();
  options->output_path = path;
  options->size = {width, height};
  options->frame_rate = rate;
  options->profile = profile;
  return options;
}

// Stores every frame, waiting while the queue is busy, as the capture page
// does on 429.
void StoreAll(VideoEncoderBase* encoder,
              const std::vector<std::vector<uint8_t>>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    int result = kFrameQueueBusy;
    // Only a busy queue is tried again. Any other answer ends the wait, and the assertion after it
    // then tells success from refusal along with the frame's number. A failed assertion leaves
    // this helper, not the calling test.
    ASSERT_TRUE(tsq_testing::WaitUntil([&] {
      result = encoder->StoreFrame(static_cast<int>(i), frames[i].data(),
                                   static_cast<int>(frames[i].size()));
      return result != kFrameQueueBusy;
    }));
    ASSERT_EQ(kFrameStored, result) << "frame " << i;
  }
}

// Frame i is made from its index, so the pictures differ and a decoded one can be compared with
// its own source.
std::vector<std::vector<uint8_t>> Frames(int width, int height, int count) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(media::test::MakeSyntheticFrame(width, height, i));
  return frames;
}

class VideoEncoderTest : public testing::Test {
 protected:
  scoped_refptr<PosixFileIOManager> files_ = new PosixFileIOManager();
  EncodingFrameQueue queue_{20};
  MediaTestFolder folder_;
};

// ---- Real movies
// -------------------------------------------------------------

TEST_F(VideoEncoderTest, MoviesReadBackAsCaptured) {
  // One movie to write, and what must be read back from it.
  struct Case {
    int width;
    int height;
    RationalNumber rate;
    int profile;
    const char* profile_name;
    const char* file_name;
  };
  // Between them the cases use both frame rates and profiles 1, 2, 3 and 7, where 3 and 7 both
  // give High. H.264 codes blocks of 16x16 pixels, and 130x74 is a multiple of 16 in neither
  // direction, so the exact size must survive the partly used blocks.
  const Case cases[] = {
      {64, 48, {30, 1}, 1, "Constrained Baseline", "a.mov"},
      {96, 54, {30000, 1001}, 2, "Main", "b_video.mp4"},
      {64, 48, {30000, 1001}, 3, "High", "c.mov"},
      {130, 74, {30, 1}, 7, "High", "d"},
  };
  // More than the queue's 20 buffers, so the whole video gets through only if written frames give
  // their buffers back.
  constexpr int kFrames = 30;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.file_name);
    EncodingFrameQueue queue(20);
    const std::string path = folder_.File(c.file_name);
    const auto frames = Frames(c.width, c.height, kFrames);
    {
      // The encoder is finished and destroyed at the end of this scope, before the file is read.
      VideoEncoder encoder(files_, &queue, kVideo);
      ASSERT_TRUE(encoder.Initialize(
          Options(path, c.width, c.height, c.rate, c.profile)));
      StoreAll(&encoder, frames);
      encoder.Finish(VideoEncoderBase::kFinishComplete);
      EXPECT_EQ(VideoEncoderBase::kEncoderComplete, encoder.encoder_state());
      EXPECT_EQ(kFrames, encoder.total_frames_written());
    }

    media::test::ProbedFile file;
    std::string error;
    ASSERT_TRUE(media::test::ProbeMediaFile(path, &file, &error)) << error;
    // A QuickTime movie whatever the name says.
    EXPECT_EQ("qt  ", file.major_brand);
    // The video is the only stream; no sound track is written.
    ASSERT_EQ(1u, file.streams.size());
    EXPECT_EQ("", media::test::CheckH264Stream(file.streams[0], c.width,
                                               c.height, c.profile_name));

    media::test::DecodedVideo video;
    ASSERT_TRUE(media::test::DecodeVideo(path, &video, &error)) << error;
    ASSERT_EQ(static_cast<size_t>(kFrames), video.frames.size());
    // Times are compared by cross-multiplying integers, so no rounding can hide an error. For
    // 30000/1001 and a time base of 1/30000, frame 2 must have time 2002: 2002 x 1 x 30000 equals
    // 2 x 1001 x 30000.
    const int64_t numerator = c.rate.numerator();
    const int64_t denominator = static_cast<int64_t>(c.rate.denominator());
    for (int n = 0; n < kFrames; ++n) {
      // Frame n at n x denominator / numerator seconds: the third frame of
      // 30000/1001 at 2 x 1001 / 30000 s.
      EXPECT_EQ(video.times[n] * video.time_base_numerator * numerator,
                n * denominator * video.time_base_denominator)
          << "frame " << n;
      // H.264 loses detail, so the pictures are compared by signal-to-noise ratio in decibels
      // rather than byte by byte. Each decoded frame is held against the source of the same
      // number, so swapped frames would also lower the result.
      EXPECT_GT(
          media::test::BgraPsnr(frames[n], video.frames[n], c.width, c.height),
          28.0)
          << "frame " << n;
    }
  }
}

// The usual capture height is odd (the page's height less its marker row).
// H.264 cannot show it exactly, so the encoder refuses with the reason and
// leaves no file, rather than write a movie of another size.
TEST_F(VideoEncoderTest, OddSizesAreRefusedWithTheReason) {
  // An odd height, an odd width, and both at once.
  const geometry::Size sizes[] = {{1280, 719}, {641, 480}, {1, 1}};
  for (const geometry::Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    core::test::LogCapture log;
    EncodingFrameQueue queue(20);
    const std::string path = folder_.File("odd.mov");
    VideoEncoder encoder(files_, &queue, kVideo);
    EXPECT_FALSE(encoder.Initialize(Options(path, size.width, size.height)));
    EXPECT_EQ(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
    EXPECT_NE(std::string::npos,
              log.Text().find("Cannot create encoder to " + path +
                              ": asset writer input could not be created. "
                              "H.264 cannot show an odd picture size"))
        << log.Text();
    // Checked while the encoder still exists: the refusal itself must leave the folder empty,
    // without waiting for the destructor.
    EXPECT_TRUE(folder_.Names().empty());
  }
}

TEST_F(VideoEncoderTest, StoppedAndFailedCapturesLeaveNoFile) {
  for (auto type :
       {VideoEncoderBase::kFinishStopped, VideoEncoderBase::kFinishFailed}) {
    SCOPED_TRACE(type);
    EncodingFrameQueue queue(20);
    VideoEncoder encoder(files_, &queue, kVideo);
    ASSERT_TRUE(encoder.Initialize(Options(folder_.File("gone.mov"), 64, 48)));
    StoreAll(&encoder, Frames(64, 48, 10));
    // All ten frames are in the output before the finish, so there is a started movie to discard.
    ASSERT_TRUE(tsq_testing::WaitUntil(
        [&] { return encoder.total_frames_written() == 10; }));
    encoder.Finish(type);
    EXPECT_TRUE(folder_.Names().empty());
  }
  // Destroying a running encoder stops it too.
  {
    VideoEncoder encoder(files_, &queue_, kVideo);
    ASSERT_TRUE(encoder.Initialize(Options(folder_.File("gone.mov"), 64, 48)));
    // No wait here, so the destructor may meet frames that are still queued or being written.
    StoreAll(&encoder, Frames(64, 48, 3));
  }
  EXPECT_TRUE(folder_.Names().empty());
}

// A file at the output path is replaced only by a complete movie; a capture
// that fails or stops leaves it as it was. Links and folders are refused.
TEST_F(VideoEncoderTest, WhatIsAlreadyAtThePath) {
  // Something already at the path, how the capture goes, and whether the path then holds a movie.
  // A null log text means that no line is looked for.
  struct Case {
    const char* name;
    // Puts something at the path.
    std::function<void(const std::string& path, const MediaTestFolder&)> place;
    int width;
    VideoEncoderBase::FinishType finish;
    bool initialized;
    bool replaced;
    const char* logged;
  };
  auto old_file = [](const std::string& path, const MediaTestFolder&) {
    std::ofstream(path) << "the user's";
  };
  const Case cases[] = {
      {"a file is replaced by a complete movie", old_file, 64,
       VideoEncoderBase::kFinishComplete, true, true, nullptr},
      {"a file stays when the capture stops", old_file, 64,
       VideoEncoderBase::kFinishStopped, true, false, nullptr},
      {"a file stays when the capture fails", old_file, 64,
       VideoEncoderBase::kFinishFailed, true, false, nullptr},
      {"a file stays when the size is refused", old_file, 63,
       VideoEncoderBase::kFinishComplete, false, false,
       "H.264 cannot show an odd picture size"},
      {"a link to a file",
       [](const std::string& path, const MediaTestFolder& folder) {
         std::ofstream(folder.File("target.mov")) << "the user's";
         // The assertion returns from this lambda only; the test itself goes on.
         ASSERT_EQ(0, symlink(folder.File("target.mov").c_str(), path.c_str()));
       },
       64, VideoEncoderBase::kFinishComplete, false, false,
       ": this file already exists and is not a plain file."},
      {"a folder",
       [](const std::string& path, const MediaTestFolder&) {
         std::filesystem::create_directory(path);
       },
       64, VideoEncoderBase::kFinishComplete, false, false,
       "something other than a plain file exists at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    MediaTestFolder folder;
    const std::string path = folder.File("out.mov");
    c.place(path, folder);
    // Must match the names at the end in every case. A replaced file keeps its name, so any extra
    // name would be a leftover of the encoder's own.
    const std::vector<std::string> before = folder.Names();
    EncodingFrameQueue queue(20);
    {
      VideoEncoder encoder(files_, &queue, kVideo);
      const bool initialized = encoder.Initialize(Options(path, c.width, 48));
      EXPECT_EQ(c.initialized, initialized);
      if (initialized) {
        StoreAll(&encoder, Frames(c.width, 48, 2));
        // Both frames have been written when the old file is read, so the check shows that writing
        // does not touch it before the finish.
        ASSERT_TRUE(tsq_testing::WaitUntil(
            [&] { return encoder.total_frames_written() == 2; }));
        // Until the end, the old file is whole.
        EXPECT_EQ("the user's", tsq_testing::ReadFile(path));
        encoder.Finish(c.finish);
      }
    }
    if (c.logged) {
      EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << log.Text();
    }
    EXPECT_EQ(before, folder.Names());
    media::test::ProbedFile file;
    std::string error;
    // The old text is not a media file and cannot be probed, so a successful probe means that a
    // movie has taken its place.
    EXPECT_EQ(c.replaced, media::test::ProbeMediaFile(path, &file, &error));
    // is_regular_file() follows links, so the link case also reads the old text, through the link.
    // The folder case is left out.
    if (!c.replaced && std::filesystem::is_regular_file(path)) {
      EXPECT_EQ("the user's", tsq_testing::ReadFile(path));
    }
    // Only the link case makes this file. The target must be untouched as well as the link.
    if (std::filesystem::exists(folder.File("target.mov"))) {
      EXPECT_EQ("the user's", tsq_testing::ReadFile(folder.File("target.mov")));
    }
  }
}

// ---- The encoder against a fake writer
// -------------------------------------------

class FakeWriterTest : public VideoEncoderTest {
 protected:
  // An encoder initialised against a fake writer that prepare set up; the
  // writer thread runs but no frame is queued, so the test calls WriteFrame()
  // itself.
  std::unique_ptr<TestVideoEncoder> Start(
      std::function<void(FakeMediaWriter*)> prepare,
      std::unique_ptr<H264VideoEncoderOptions> options = nullptr,
      EncodingFrameQueue* queue = nullptr) {
    // The queue is borrowed and has to outlive the encoder, so callers with a queue of their own
    // declare it before the returned pointer.
    auto encoder = std::make_unique<TestVideoEncoder>(
        files_, queue ? queue : &queue_, kVideo);
    // Has to be set before Initialize(), which creates the writer.
    encoder->use_fake_writer = std::move(prepare);
    // The default picture is 8x4, so a whole frame is 8 x 4 x 4 = 128 bytes.
    if (!options)
      options = Options(folder_.File("fake.mov"), 8, 4);
    // An expectation rather than an assertion, because a fatal assertion needs a function that
    // returns nothing.
    EXPECT_TRUE(encoder->Initialize(std::move(options)));
    return encoder;
  }
};

TEST_F(FakeWriterTest, SettingsFromTheOptions) {
  struct Case {
    int profile;
    int bit_rate;
    int width;
    media::H264Profile expected_profile;
    int64_t expected_bit_rate;
  };
  // With bit rate 0 the result goes by the width: 1000000 at 640, 6000000 at 1280, 10000000 at
  // 1920 and 20000000 at 2560. A bit rate in the options is passed on as it is, so 1280 with
  // 123456 gives 123456.
  const Case cases[] = {
      {1, 0, 1280, media::H264Profile::kBaseline, 6000000},
      {2, 0, 640, media::H264Profile::kMain, 1000000},
      {3, 0, 1920, media::H264Profile::kHigh, 10000000},
      {7, 0, 2560, media::H264Profile::kHigh, 20000000},
      {2, 123456, 1280, media::H264Profile::kMain, 123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "profile " << c.profile << ", width " << c.width);
    EncodingFrameQueue queue(20);
    TestVideoEncoder encoder(files_, &queue, kVideo);
    // Does nothing to the writer, but being set is what selects the fake.
    encoder.use_fake_writer = [](FakeMediaWriter*) {};
    auto options = Options(folder_.File("fake.mov"), c.width, 720,
                           RationalNumber(30000, 1001), c.profile);
    options->bit_rate = c.bit_rate;
    ASSERT_TRUE(encoder.Initialize(std::move(options)));
    ASSERT_EQ(1u, encoder.record->video_inputs.size());
    const media::H264VideoSettings& settings = encoder.record->video_inputs[0];
    EXPECT_EQ(c.expected_profile, settings.profile);
    EXPECT_EQ(c.expected_bit_rate, settings.bit_rate);
    EXPECT_EQ(c.width, settings.width);
    EXPECT_EQ(720, settings.height);
    // The rate arrives as the exact fraction, not as a rounded 29.97 or 30.
    EXPECT_EQ(30000, settings.frame_rate_numerator);
    EXPECT_EQ(1001, settings.frame_rate_denominator);
    encoder.Finish(VideoEncoderBase::kFinishStopped);
  }
}

TEST_F(FakeWriterTest, FramesAreTimedByAppendedFramesOnly) {
  auto encoder = Start(
      [](FakeMediaWriter* writer) {
        // One answer for each picture offered, in order: the second is refused.
        writer->append_answers = {true, false, true, true};
      },
      Options(folder_.File("fake.mov"), 8, 4, RationalNumber(30000, 1001)));
  const std::vector<uint8_t> frame(8 * 4 * 4, 7);
  EXPECT_TRUE(encoder->WriteFrame(frame.data(), 128));
  EXPECT_FALSE(encoder->WriteFrame(frame.data(), 128));
  EXPECT_TRUE(encoder->WriteFrame(frame.data(), 128));
  EXPECT_TRUE(encoder->WriteFrame(frame.data(), 128));
  const auto& pictures = encoder->record->pictures;
  ASSERT_EQ(3u, pictures.size());
  // The refused frame took no time: the third appended frame is at
  // 2 x 1001 / 30000 s.
  for (int n = 0; n < 3; ++n) {
    // The values are 0, 1001 and 2002. Had the refused frame used up a time, they would be 0, 2002
    // and 3003.
    EXPECT_EQ(n * 1001, pictures[n].time.value);
    EXPECT_EQ(30000, pictures[n].time.timescale);
  }
  encoder->Finish(VideoEncoderBase::kFinishStopped);
}

// A whole frame goes to the writer straight from the queue's buffer, never
// through a pixel buffer; a short one is copied into one, within both.
TEST_F(FakeWriterTest, FramesAreCopiedWithinBothBuffers) {
  struct Case {
    const char* name;
    int bytes_per_row;  // of a pixel buffer; 0: exactly the width
    int length;         // of the frame handed over
    bool straight;      // appended without a pixel buffer
  };
  constexpr int kWidth = 8;
  constexpr int kHeight = 4;
  constexpr int kRow = kWidth * 4;
  // A row is 32 bytes and a whole frame 128; padded rows are 56. The short frame has 69 bytes, two
  // rows and 5 bytes of the third. The long one has 192, of which the last 64 must be ignored.
  const Case cases[] = {
      {"contiguous rows", 0, kRow * kHeight, true},
      {"padded rows", kRow + 24, kRow * kHeight, true},
      {"a short frame", 0, kRow * 2 + 5, false},
      {"a short frame into padded rows", kRow + 24, kRow * 2 + 5, false},
      {"a long frame", kRow + 24, kRow * kHeight + 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingFrameQueue queue(20);
    TestVideoEncoder encoder(files_, &queue, kVideo);
    encoder.use_fake_writer = [&](FakeMediaWriter* writer) {
      writer->bytes_per_row = c.bytes_per_row;
    };
    ASSERT_TRUE(
        encoder.Initialize(Options(folder_.File("f.mov"), kWidth, kHeight)));
    std::vector<uint8_t> frame(c.length);
    // No frame here is longer than 192 bytes, so each byte has a value of its own and one copied
    // from the wrong place shows.
    for (int i = 0; i < c.length; ++i)
      frame[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(encoder.WriteFrame(frame.data(), c.length));
    ASSERT_EQ(1u, encoder.record->pictures.size());
    // Counts the pictures appended directly from the frame's memory: one for a frame of at least
    // 128 bytes, none for a short one.
    EXPECT_EQ(c.straight ? 1 : 0, encoder.record->bgra_appends);
    const FakeWriterRecord::Picture& picture = encoder.record->pictures[0];
    for (int y = 0; y < kHeight; ++y) {
      // Runs over the picture's full row, padding included, so a copy that went past the 32 bytes
      // of a row would be found.
      for (int x = 0; x < picture.bytes_per_row; ++x) {
        const int source = y * kRow + x;
        // 0xAB is expected wherever no frame byte belongs. In the short frame, row 2 byte 4 is
        // source byte 68, the last one; byte 5 would be 69, so it and all after it must still be
        // 0xAB.
        const uint8_t expected =
            x < kRow && source < c.length ? frame[source] : 0xAB;
        ASSERT_EQ(expected, picture.pixels[y * picture.bytes_per_row + x])
            << "row " << y << ", byte " << x;
      }
    }
    encoder.Finish(VideoEncoderBase::kFinishStopped);
  }
}

TEST_F(FakeWriterTest, WriteFailuresAreLoggedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(FakeMediaWriter*)> prepare;
    int length;  // a whole 8x4 frame is 128 bytes
    const char* logged;
  };
  // A length of 100 is short of a whole frame and takes the way through a pixel buffer, where
  // creating, locking and unlocking can fail. With 128 the picture goes straight to the writer, so
  // only the writer can refuse it.
  const Case cases[] = {
      {"no pixel buffer",
       [](FakeMediaWriter* writer) { writer->pixel_buffer_result = -12; }, 100,
       ": could not create CV pixel buffer (code: -12 )"},
      {"the lock fails",
       [](FakeMediaWriter* writer) { writer->lock_result = -5; }, 100,
       ": could not lock pixel buffer address (code: -5 )"},
      {"the unlock fails",
       [](FakeMediaWriter* writer) { writer->unlock_result = -22; }, 100,
       ": could not unlock pixel buffer address (code: -22 )"},
      {"the writer refuses the picture",
       [](FakeMediaWriter* writer) { writer->append_answers = {false}; }, 128,
       ": the fake writer failed"},
      {"the writer refuses a short frame",
       [](FakeMediaWriter* writer) { writer->append_answers = {false}; }, 100,
       ": the fake writer failed"},
      {"a whole frame needs no pixel buffer",
       [](FakeMediaWriter* writer) {
         // This failure must not show. The logged reason is the writer's, which proves that no
         // pixel buffer was asked for.
         writer->pixel_buffer_result = -12;
         writer->append_answers = {false};
       },
       128, ": the fake writer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    EncodingFrameQueue queue(20);
    TestVideoEncoder encoder(files_, &queue, kVideo);
    encoder.use_fake_writer = c.prepare;
    const std::string path = folder_.File("w.mov");
    ASSERT_TRUE(encoder.Initialize(Options(path, 8, 4)));
    // Always 128 bytes, so the shorter lengths passed below stay within it.
    const std::vector<uint8_t> frame(128, 1);
    EXPECT_FALSE(encoder.WriteFrame(frame.data(), c.length));
    EXPECT_NE(std::string::npos,
              log.Text().find("Unable to encode frame 0 to " + path + c.logged))
        << log.Text();
    // Nothing may be appended after a failure, not even when only the unlock failed and the bytes
    // had already been copied.
    EXPECT_TRUE(encoder.record->pictures.empty());
    encoder.Finish(VideoEncoderBase::kFinishStopped);
  }
  // No data is refused without a line.
  core::test::LogCapture log;
  // Null data and a length of 0 are both turned down before the writer is involved, and neither
  // logs a reason.
  auto encoder = Start([](FakeMediaWriter*) {});
  EXPECT_FALSE(encoder->WriteFrame(nullptr, 128));
  const std::vector<uint8_t> frame(128, 1);
  EXPECT_FALSE(encoder->WriteFrame(frame.data(), 0));
  EXPECT_EQ(std::string::npos, log.Text().find("Unable to encode"));
  encoder->Finish(VideoEncoderBase::kFinishStopped);
}

TEST_F(FakeWriterTest, AnInputThatStaysBusyTimesOut) {
  core::test::LogCapture log;
  auto encoder = Start([](FakeMediaWriter* writer) {
    // Far more busy answers than will be used, so the fake cannot become ready by running out of
    // them.
    writer->ready_answers = std::deque<bool>(100, false);
  });
  // Short, because this test has to sit through the whole wait.
  encoder->set_input_ready_wait_ms(20);
  const std::vector<uint8_t> frame(128, 1);
  EXPECT_FALSE(encoder->WriteFrame(frame.data(), 128));
  // Asked once: without a notice nothing can have changed.
  EXPECT_EQ(1, encoder->record->ready_questions);
  EXPECT_NE(std::string::npos,
            log.Text().find(": timed out waiting for input to accept more "
                            "data"));
  EXPECT_TRUE(encoder->record->pictures.empty());
  encoder->Finish(VideoEncoderBase::kFinishStopped);
}

// A busy input is asked again only when notified, from another thread or
// right after its answer, and the frame goes in as soon as it is taken. The
// wait is far longer than any case needs, so a lost notice fails the case.
TEST_F(FakeWriterTest, ABusyInputIsAskedAgainWhenNotified) {
  // How often the input says it is busy before it takes the frame, and where the notices come
  // from.
  struct Case {
    const char* name;
    int busy_answers;
    // Notified on the asking thread, between the answer and the wait.
    bool notify_in_between;
  };
  const Case cases[] = {
      {"ready at once", 0, false},
      {"one notice from another thread", 1, false},
      {"three notices from another thread", 3, false},
      {"a notice between the answer and the wait", 1, true},
      {"two notices between the answer and the wait", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingFrameQueue queue(20);
    auto encoder = Start(
        [&](FakeMediaWriter* writer) {
          writer->ready_answers = std::deque<bool>(c.busy_answers, false);
        },
        nullptr, &queue);
    // As long as the tests' own waiting limit. A lost notice then runs into the timeout, and
    // WriteFrame() returns false.
    encoder->set_input_ready_wait_ms(
        static_cast<int>(tsq_testing::kDefaultWaitDeadline.count()));
    // Shared by this thread, which counts busy answers in the hook, and the notifier, which waits
    // for the count to grow.
    std::mutex mu;
    std::condition_variable asked;
    int busy_seen = 0;
    encoder->after_ready_question = [&](bool ready) {
      if (ready)
        return;
      // The encoder has its busy answer but does not wait yet, so it has to remember this notice.
      // If it listened only while waiting, the frame would time out.
      if (c.notify_in_between) {
        encoder->NotifyReadyForData();
        return;
      }
      std::lock_guard<std::mutex> lock(mu);
      ++busy_seen;
      asked.notify_all();
    };
    std::thread notifier;
    if (!c.notify_in_between) {
      notifier = std::thread([&] {
        // Notice n is sent only after busy answer n, so two notices cannot merge into one and each
        // of them leads to a new question.
        for (int n = 1; n <= c.busy_answers; ++n) {
          std::unique_lock<std::mutex> lock(mu);
          asked.wait(lock, [&] { return busy_seen >= n; });
          // Released before the notice, as the thread it wakes takes the same mutex in the hook
          // when the input is busy again.
          lock.unlock();
          encoder->NotifyReadyForData();
        }
      });
    }
    const std::vector<uint8_t> frame(128, 1);
    EXPECT_TRUE(encoder->WriteFrame(frame.data(), 128));
    if (notifier.joinable())
      notifier.join();
    // One question for each busy answer and one for the answer that lets the frame in. More would
    // mean that the encoder asks without being notified.
    EXPECT_EQ(c.busy_answers + 1, encoder->record->ready_questions);
    EXPECT_EQ(1u, encoder->record->pictures.size());
    // The hook refers to locals declared after the encoder, which are therefore destroyed before
    // it, so it is taken away first.
    encoder->after_ready_question = nullptr;
    encoder->Finish(VideoEncoderBase::kFinishStopped);
  }
}

TEST_F(FakeWriterTest, InitializationFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeMediaWriter*)> prepare;
    bool base_options;
    const char* logged;
  };
  // The order follows the preparation of the output: the writer, its video input, then its start.
  // The options case passes base options, which the movie encoder cannot use.
  const Case cases[] = {
      {"no writer", nullptr, false, "Cannot create encoder to "},
      {"options of another encoder", [](FakeMediaWriter*) {}, true,
       "Failed to create encoder with null encoder options"},
      {"the input is refused",
       [](FakeMediaWriter* writer) { writer->refuse_inputs = true; }, false,
       ": asset writer input could not be created. the fake writer failed"},
      {"the start fails",
       [](FakeMediaWriter* writer) { writer->refuse_start = true; }, false,
       ": asset writer could not start. Status: 3. the fake writer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    EncodingFrameQueue queue(20);
    TestVideoEncoder encoder(files_, &queue, kVideo);
    encoder.use_fake_writer = c.prepare;
    // Without a fake, the real writer refuses a path that holds a folder.
    const std::string path =
        c.prepare ? folder_.File("init.mov") : folder_.path();
    std::unique_ptr<EncoderOptionsBase> options = Options(path, 8, 4);
    // Copies only the base part, so the values stay valid while the type is no longer that of
    // H.264 options.
    if (c.base_options)
      options = std::make_unique<EncoderOptionsBase>(*options);
    EXPECT_FALSE(encoder.Initialize(std::move(options)));
    EXPECT_EQ(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
    EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << log.Text();
    // Checked while the encoder is still alive, so its destructor cannot be what let the fake
    // writer go. The case without a fake has no writer to record this.
    if (c.prepare) {
      EXPECT_TRUE(encoder.record->destroyed);
    }
  }
}

TEST_F(FakeWriterTest, FinishOutcomes) {
  // A finish type and a writer's behavior, with the resulting state and how often the writer was
  // told to finish and to cancel.
  struct Case {
    const char* name;
    VideoEncoderBase::FinishType type;
    std::function<void(FakeMediaWriter*)> prepare;
    VideoEncoderBase::EncoderState state;
    int finishes;
    int cancels;
    const char* logged;
  };
  // Only a complete finish asks the writer to finish; the other types cancel it. A writer that
  // reports failure is not cancelled after that, but one still writing when the wait ends is, so
  // that case counts one of each.
  const Case cases[] = {
      {"complete", VideoEncoderBase::kFinishComplete, [](FakeMediaWriter*) {},
       VideoEncoderBase::kEncoderComplete, 1, 0, nullptr},
      {"stopped", VideoEncoderBase::kFinishStopped, [](FakeMediaWriter*) {},
       VideoEncoderBase::kEncoderStopped, 0, 1, nullptr},
      {"failed", VideoEncoderBase::kFinishFailed, [](FakeMediaWriter*) {},
       VideoEncoderBase::kEncoderFailed, 0, 1, nullptr},
      {"the writer fails to finish", VideoEncoderBase::kFinishComplete,
       [](FakeMediaWriter* writer) { writer->refuse_finish = true; },
       VideoEncoderBase::kEncoderFailed, 1, 0,
       " failed with status 3. the fake writer failed"},
      {"the writer never finishes", VideoEncoderBase::kFinishComplete,
       [](FakeMediaWriter* writer) {
         // The status stays at writing after the finish was asked for, so the encoder's wait can
         // only run out.
         writer->status_after_finish = media::kWriterStatusWriting;
       },
       VideoEncoderBase::kEncoderFailed, 1, 1,
       "Timed out while waiting to finish encoding to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    EncodingFrameQueue queue(20);
    auto encoder = Start(c.prepare, nullptr, &queue);
    // Keeps the timeout case short; the encoder would otherwise wait for its normal limit.
    encoder->set_finish_wait_ms(20);
    // Finishing needs a running writer thread.
    ASSERT_TRUE(tsq_testing::WaitUntil([&] {
      return encoder->encoder_state() == VideoEncoderBase::kEncoderRunning;
    }));
    encoder->Finish(c.type);
    EXPECT_EQ(c.state, encoder->encoder_state());
    EXPECT_EQ(c.finishes, encoder->record->finishes);
    EXPECT_EQ(c.cancels, encoder->record->cancels);
    // The input is closed exactly once whatever the outcome, for stopped and failed captures too.
    EXPECT_EQ(1, encoder->record->marked_finished);
    // Finish() itself gives the writer up, since the encoder still exists here. The shared record
    // makes the flag readable afterwards.
    EXPECT_TRUE(encoder->record->destroyed);
    if (c.logged) {
      EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << log.Text();
    }
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
