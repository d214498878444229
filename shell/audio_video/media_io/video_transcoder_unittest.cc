/*
 * Runs the transcoder on small generated movies and inspects both the files and the states it
 * leaves behind. Some tests let the real reader and writer work to the end and decode the result;
 * others override CreateAssetWriter() to record the encoder settings or to hold the worker at a
 * known picture. The refusal tests match log lines and check that the folder is untouched. Since
 * the transcode runs on its own thread, the tests wait on the state or join the worker before they
 * look at results.
 */
#include "shell/audio_video/media_io/video_transcoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/media/test/fake_media_writer.h"
#include "platform/media/test/forwarding_media_writer.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/media_io/test/media_fixtures.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;
namespace media_test = tsq_platform::media::test;
using media_test::MediaTestFolder;
using test::MakeFixture;
using ::testing::HasSubstr;

// Files as the stat-only fake sees them, writable when the user may write
// them.
class LocalFiles : public file_io::test::StatOnlyFileIOManager {
 public:
  // Asks the system through access(), so the writability check in Initialize() gets a true answer
  // for the files these tests create.
  bool FileIsWritable(const char* path) override {
    return FileExists(path) && access(path, W_OK) == 0;
  }
};

scoped_refptr<file_io::FileIOManagerBase> Files() {
  return new LocalFiles();
}

// A 2 s movie of 60 pictures of 64x48 at 30 per second, with sound.
std::string MakeSource(const MediaTestFolder& folder,
                       const std::string& name = "source.mov") {
  return MakeFixture(folder, name, test::MovieSpec(30, 1));
}

// Canceled does not count as an end here, so a transcode cancelled by mistake is not taken for a
// finished one. Failed does count, and the callers check afterwards which of the two it was.
bool WaitForEnd(const VideoTranscoderBase& transcoder) {
  return tsq_testing::WaitUntil([&] {
    const auto state = transcoder.state();
    return state == VideoTranscoderBase::kSucceeded ||
           state == VideoTranscoderBase::kFailed;
  });
}

// A source stretched to smaller, larger and other sizes: an H.264 MPEG-4
// file of that size with every picture at the source's time and no sound,
// progress at 100 and the state succeeded.
TEST(VideoTranscoderTest, TranscodesToTheAskedSize) {
  MediaTestFolder folder;
  const std::string source = MakeSource(folder);
  // Decoded once, before the loop, as the reference for the picture count, the times and the
  // picture quality of each output.
  media_test::DecodedVideo original;
  std::string error;
  ASSERT_TRUE(media_test::DecodeVideo(source, &original, &error)) << error;
  ASSERT_EQ(60u, original.frames.size());

  // Covers the source's own size, half of it, two and a half times it, a size 2 larger on both
  // sides, and 18x90, which turns a 4:3 picture into a tall 1:5 one. The widths differ from one
  // another because the output files are named after them.
  const geometry::Size sizes[] = {{64, 48}, {32, 24}, {160, 120}, {66, 50},
                                  {18, 90}};
  for (const geometry::Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const std::string output = folder.File(std::to_string(size.width) + ".mp4");
    VideoTranscoder transcoder(Files());
    ASSERT_TRUE(transcoder.Initialize(source.c_str(), output.c_str(), size));
    EXPECT_EQ(VideoTranscoderBase::kInitialized, transcoder.state());
    ASSERT_TRUE(transcoder.StartTranscode());
    ASSERT_TRUE(WaitForEnd(transcoder));
    EXPECT_EQ(VideoTranscoderBase::kSucceeded, transcoder.state());
    EXPECT_EQ(100, transcoder.GetPercentComplete());

    media_test::ProbedFile file;
    ASSERT_TRUE(media_test::ProbeMediaFile(output, &file, &error)) << error;
    EXPECT_EQ("isom", file.major_brand);
    // The source has sound as well, so a single stream shows that the sound was left out.
    ASSERT_EQ(1u, file.streams.size());
    EXPECT_EQ("", media_test::CheckH264Stream(file.streams[0], size.width,
                                              size.height, "High"));
    media_test::DecodedVideo copy;
    ASSERT_TRUE(media_test::DecodeVideo(output, &copy, &error)) << error;
    // Must hold before the loop below, which indexes the times of both videos with the same n.
    ASSERT_EQ(original.frames.size(), copy.frames.size());
    for (size_t n = 0; n < copy.frames.size(); ++n) {
      // The two files may count time in different units, so the fractions are compared by
      // cross-multiplying, with no rounding. For example, 512 ticks of 1/15360 s and 1000 ticks of
      // 1/30000 s are both 1/30 s: 512 * 30000 and 1000 * 15360 are both 15360000.
      EXPECT_EQ(original.times[n] * original.time_base_numerator *
                    copy.time_base_denominator,
                copy.times[n] * copy.time_base_numerator *
                    original.time_base_denominator)
          << "picture " << n;
    }
    // Pictures can be compared pixel by pixel only where the size did not change. Every tenth one
    // is enough, so pictures 0, 10, 20, 30, 40 and 50 are checked, each of which must keep a PSNR
    // above 30.
    if (size.width == 64 && size.height == 48) {
      for (size_t n = 0; n < copy.frames.size(); n += 10) {
        EXPECT_GT(media_test::BgraPsnr(original.frames[n], copy.frames[n], 64,
                                       48),
                  30)
            << "picture " << n;
      }
    }
  }
}

// The writer is asked for High profile at the shell's bit rate for the
// output width, at the source's frame rate.
TEST(VideoTranscoderTest, EncodesAtTheShellsBitRateForTheWidth) {
  // Replaces the writer alone; the source is still opened and read by the real reader, so the
  // frame rate in the settings comes from the movie.
  class FakeWriterTranscoder : public VideoTranscoder {
   public:
    explicit FakeWriterTranscoder(
        std::shared_ptr<media_test::FakeWriterRecord> record)
        : VideoTranscoder(Files()), record_(std::move(record)) {}

   protected:
    std::unique_ptr<media::MediaWriter> CreateAssetWriter(
        const std::string&,
        std::string*) override {
      return std::make_unique<media_test::FakeMediaWriter>(record_);
    }

   private:
    // Shared with the test, because the fake writer is destroyed with its transcoder while the
    // record is read afterwards.
    std::shared_ptr<media_test::FakeWriterRecord> record_;
  };
  // The size asked for and the size the encoder should be given are separate fields, since odd
  // sides are rounded down between the two.
  struct Case {
    geometry::Size size;
    geometry::Size encoded;
    int64_t bit_rate;
  };
  const Case cases[] = {
      {{1280, 720}, {1280, 720}, 6000000},
      {{1920, 1080}, {1920, 1080}, 10000000},
      // An odd side is rounded down to even, which H.264 needs.
      {{853, 480}, {852, 480}, 2500000},
      {{641, 361}, {640, 360}, 1000000},
      {{3, 3}, {2, 2}, 1000000},
  };
  MediaTestFolder folder;
  const std::string source = MakeSource(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height);
    auto record = std::make_shared<media_test::FakeWriterRecord>();
    {
      // The inner scope destroys the transcoder, which joins its worker, before the record is read
      // below. No thread can then still be using the record.
      FakeWriterTranscoder transcoder(record);
      ASSERT_TRUE(transcoder.Initialize(
          source.c_str(), folder.File("out.mp4").c_str(), c.size));
      // The settings are given at the start; the pictures do not matter.
      ASSERT_TRUE(transcoder.StartTranscode());
      transcoder.Cancel();
    }
    ASSERT_EQ(1u, record->video_inputs.size());
    const media::H264VideoSettings& settings = record->video_inputs[0];
    EXPECT_EQ(c.bit_rate, settings.bit_rate);
    EXPECT_EQ(media::H264Profile::kHigh, settings.profile);
    EXPECT_EQ(c.encoded.width, settings.width);
    EXPECT_EQ(c.encoded.height, settings.height);
    // The settings hold the rate in thousandths, 30000/1000 for this source, so the quotient is
    // compared and not the two parts.
    EXPECT_EQ(30.0, static_cast<double>(settings.frame_rate_numerator) /
                        settings.frame_rate_denominator);
  }
}

// Arguments that cannot make a transcode are refused before anything is
// written or removed, with the state left uninitialized.
TEST(VideoTranscoderTest, InitializeRefusesBadArguments) {
  MediaTestFolder folder;
  const std::string source = MakeSource(folder);
  const std::string sound =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 1));
  const std::string output = folder.File("out.mp4");
  const std::string sub = folder.File("sub");
  // Serves two rows: as a folder standing at the destination, and as a step in a roundabout path
  // back to the source.
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  const std::string link = folder.File("link.mov");
  ASSERT_EQ(0, symlink(source.c_str(), link.c_str()));
  // Kept to show at the end that no refused call changed a byte of the source.
  const std::string original = tsq_testing::ReadFile(source);
  // The source is a plain pointer so that one row can pass null; the destination is a string and
  // may at most be empty.
  struct Case {
    const char* what;
    const char* source;
    std::string destination;
    geometry::Size size;
    std::string line;
  };
  const std::string invalid = ": invalid arguments.";
  // The rows follow the order of the checks: values first, then the sizes that round down to 0,
  // then the same file under another name, then the file system. In the row with a missing source
  // named twice there is no inode to compare, so it passes only if the paths are resolved:
  // /nonexistent/sub/../movie.mov becomes /nonexistent/movie.mov.
  const Case cases[] = {
      {"null source", nullptr, output, {64, 48}, "<null>" + invalid},
      {"empty source", "", output, {64, 48}, invalid},
      {"empty destination", source.c_str(), "", {64, 48}, invalid},
      {"no width", source.c_str(), output, {0, 48}, invalid},
      {"negative height", source.c_str(), output, {64, -2}, invalid},
      {"one column", source.c_str(), output, {1, 48}, invalid},
      {"one row", source.c_str(), output, {64, 1}, invalid},
      {"the source itself", source.c_str(), source, {64, 48}, invalid},
      {"the source through a link", source.c_str(), link, {64, 48}, invalid},
      {"the source by another path",
       source.c_str(),
       sub + "/../source.mov",
       {64, 48},
       invalid},
      {"a link to the source as source",
       link.c_str(),
       source,
       {64, 48},
       invalid},
      {"a missing source named twice",
       "/nonexistent/movie.mov",
       "/nonexistent/sub/../movie.mov",
       {64, 48},
       invalid},
      {"sound only", sound.c_str(), output, {64, 48}, ": file is not a video."},
      {"missing source",
       "/nonexistent/movie.mov",
       output,
       {64, 48},
       ": file is not a video."},
      {"a folder at the destination",
       source.c_str(),
       sub,
       {64, 48},
       ": a file exists at the destination " + sub + " and cannot be deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::test::LogCapture log;
    // A new transcoder for each row, so a refusal comes from that row's arguments and not from a
    // state left by the row before.
    VideoTranscoder transcoder(Files());
    EXPECT_FALSE(transcoder.Initialize(c.source, c.destination.c_str(),
                                       c.size));
    EXPECT_EQ(VideoTranscoderBase::kUninitialized, transcoder.state());
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
    EXPECT_THAT(log.Text(), HasSubstr("Cannot transcode "));
  }
  EXPECT_EQ(original, tsq_testing::ReadFile(source));
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  // out.mp4 is absent from the list although several rows name it as the destination, so a refusal
  // creates nothing.
  EXPECT_EQ((std::vector<std::string>{"link.mov", "sound.wav", "source.mov",
                                      "sub"}),
            folder.Names());

  // A file the user may not write stays; the fake file manager says no file
  // is writable.
  tsq_testing::WriteFile(output, "an earlier movie");
  {
    core::test::LogCapture log;
    // Uses the plain fake rather than LocalFiles, so the same file that is writable on disk is
    // reported as not writable and the check stops there.
    VideoTranscoder transcoder(new file_io::test::StatOnlyFileIOManager());
    EXPECT_FALSE(transcoder.Initialize(source.c_str(), output.c_str(),
                                       geometry::Size{64, 48}));
    EXPECT_THAT(log.Text(),
                HasSubstr(": a file exists at the destination " + output +
                          " and is not writable"));
  }
  EXPECT_EQ("an earlier movie", tsq_testing::ReadFile(output));

  // And a transcoder initializes once.
  VideoTranscoder transcoder(Files());
  // The earlier file is still at the destination; this time the file manager finds it writable, so
  // the call is accepted.
  ASSERT_TRUE(transcoder.Initialize(source.c_str(), output.c_str(),
                                    geometry::Size{64, 48}));
  // The capture starts after the first call, so the line matched below comes from the second one.
  core::test::LogCapture log;
  EXPECT_FALSE(transcoder.Initialize(source.c_str(), output.c_str(),
                                     geometry::Size{64, 48}));
  EXPECT_THAT(log.Text(), HasSubstr("Cannot transcode " + source +
                                    ": initialization failed because the "
                                    "current state is not kUninitialized."));
}

// Halfway through, a second start is refused and a cancel stops the
// transcode: progress about 50, the state canceled, no file of its own left
// and the file that was at the destination whole.
TEST(VideoTranscoderTest, CancelHalfwayLeavesNoFile) {
  // Holds the transcode at its first picture past 1 s until it is
  // cancelled.
  class HalfwayWriter : public media_test::ForwardingMediaWriter {
   public:
    // Takes over the real writer but only borrows the transcoder and the flag. Both outlive it,
    // because the transcoder owns this writer.
    HalfwayWriter(std::unique_ptr<media::MediaWriter> writer,
                  const VideoTranscoderBase* transcoder,
                  std::atomic<bool>* halfway)
        : ForwardingMediaWriter(std::move(writer)),
          transcoder_(transcoder),
          halfway_(halfway) {}
    // Runs on the worker thread, so waiting in here stops the transcode while the test's thread
    // goes on.
    bool AppendYuv420Picture(int input,
                             const uint8_t* planes,
                             int width,
                             int height,
                             media::MediaTime time) override {
      // The picture is passed on before the wait, so the real writer has received pictures that
      // the cancel must get rid of.
      const bool appended = ForwardingMediaWriter::AppendYuv420Picture(
          input, planes, width, height, time);
      // A value of at least one timescale means 1 s or later. The flag makes the hold happen once.
      if (!*halfway_ && time.value >= time.timescale) {
        *halfway_ = true;
        // Cancel() sets the state before it waits for the worker, so this wait can end while
        // Cancel() is still blocked. The worker then returns to its loop and sees the same state.
        EXPECT_TRUE(tsq_testing::WaitUntil([&] {
          return transcoder_->state() == VideoTranscoderBase::kCanceled;
        }));
      }
      return appended;
    }

   private:
    const VideoTranscoderBase* const transcoder_;
    std::atomic<bool>* const halfway_;
  };
  class HalfwayTranscoder : public VideoTranscoder {
   public:
    HalfwayTranscoder() : VideoTranscoder(Files()) {}
    // Atomic because the worker sets it while the test's thread polls it.
    std::atomic<bool> halfway{false};

   protected:
    std::unique_ptr<media::MediaWriter> CreateAssetWriter(
        const std::string& path,
        std::string* error) override {
      // Wraps the writer the transcoder would normally use, so the handling of the earlier file is
      // the real one. A null result is passed through with its reason, as StartTranscode()
      // expects.
      auto writer = VideoTranscoder::CreateAssetWriter(path, error);
      if (!writer)
        return nullptr;
      return std::make_unique<HalfwayWriter>(std::move(writer), this,
                                             &halfway);
    }
  };

  MediaTestFolder folder;
  const std::string source = MakeSource(folder);
  const std::string output = folder.File("out.mp4");
  tsq_testing::WriteFile(output, "an earlier movie");
  HalfwayTranscoder transcoder;
  ASSERT_TRUE(transcoder.Initialize(source.c_str(), output.c_str(),
                                    geometry::Size{32, 24}));
  ASSERT_TRUE(transcoder.StartTranscode());
  // From here until the cancel the worker stands still, so the state and the percentage below
  // cannot change between the checks.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return transcoder.halfway.load(); }));
  EXPECT_EQ(VideoTranscoderBase::kRunning, transcoder.state());
  // The held picture has not been counted yet, since progress is updated after the append returns.
  // The last one counted starts at 29/30 s, which is 48 percent of 2 s, and the tolerance of 3
  // allows for that.
  EXPECT_NEAR(50, transcoder.GetPercentComplete(), 3);
  {
    core::test::LogCapture log;
    // The refusal must leave the running transcode alone, which is why the state is checked again
    // after the log line.
    EXPECT_FALSE(transcoder.StartTranscode());
    EXPECT_THAT(log.Text(), HasSubstr("Cannot transcode " + source +
                                      ": transcoding was not initialized "
                                      "(current state is 2)."));
    EXPECT_EQ(VideoTranscoderBase::kRunning, transcoder.state());
  }
  // Returns after the worker has discarded its output, unless the wait times out, so the folder
  // can be examined straight away.
  transcoder.Cancel();
  EXPECT_EQ(VideoTranscoderBase::kCanceled, transcoder.state());
  EXPECT_EQ("an earlier movie", tsq_testing::ReadFile(output));
  // The list would also show a partial file under another name, not just a change to out.mp4.
  EXPECT_EQ((std::vector<std::string>{"out.mp4", "source.mov"}),
            folder.Names());
}

// A plain file at the destination is replaced once the new file is
// complete; cancelling after success keeps the file but reads "canceled".
TEST(VideoTranscoderTest, ReplacesAnEarlierFileWhenComplete) {
  MediaTestFolder folder;
  const std::string source = MakeSource(folder);
  const std::string output = folder.File("out.mp4");
  // This text is not a movie, so a successful probe of the same path later proves that the file
  // was replaced.
  tsq_testing::WriteFile(output, "an earlier movie");
  VideoTranscoder transcoder(Files());
  ASSERT_TRUE(transcoder.Initialize(source.c_str(), output.c_str(),
                                    geometry::Size{32, 24}));
  ASSERT_TRUE(transcoder.StartTranscode());
  ASSERT_TRUE(WaitForEnd(transcoder));
  ASSERT_EQ(VideoTranscoderBase::kSucceeded, transcoder.state());
  media_test::ProbedFile file;
  std::string error;
  ASSERT_TRUE(media_test::ProbeMediaFile(output, &file, &error)) << error;
  EXPECT_EQ(1u, file.streams.size());
  // Cancel() sets the state without a condition, so even a succeeded transcode reads as canceled
  // afterwards. The worker has done its work on the file by then, and there is nothing left to
  // remove.
  transcoder.Cancel();
  EXPECT_EQ(VideoTranscoderBase::kCanceled, transcoder.state());
  // Probed a second time to show that the late cancel did not touch the finished file.
  EXPECT_TRUE(media_test::ProbeMediaFile(output, &file, &error)) << error;
}

// Starting needs an initialized transcoder; cancelling one that never
// started returns at once.
TEST(VideoTranscoderTest, StartNeedsInitialize) {
  core::test::LogCapture log;
  VideoTranscoder transcoder(Files());
  // Refused by the state check at the top of StartTranscode(), before a reader or writer is made,
  // and without moving the state to failed.
  EXPECT_FALSE(transcoder.StartTranscode());
  EXPECT_THAT(log.Text(), HasSubstr(": transcoding was not initialized "
                                    "(current state is 0)."));
  EXPECT_EQ(VideoTranscoderBase::kUninitialized, transcoder.state());
  // No worker was ever set, so Cancel() changes the state and returns without waiting for its
  // timeout.
  transcoder.Cancel();
  EXPECT_EQ(VideoTranscoderBase::kCanceled, transcoder.state());
  EXPECT_EQ(0, transcoder.GetPercentComplete());
}

}  // namespace
}  // namespace tsq_shell::audio_video
