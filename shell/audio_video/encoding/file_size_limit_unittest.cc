// Exports past the file size limit (ulimit -f): the encoders fail the way
// they fail on a full disk, the process keeps running, the old file stays
// whole and no temporary file is left beside it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/encoding/gif_encoder.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int kVideo = 500000;
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 30;
// Well below what kFrames pictures of noise take in either format.
constexpr rlim_t kFileSizeLimit = 4096;

// How the child ended its export.
enum ChildExit {
  kExportFailedAsExpected = 0,
  kExportCompleted = 1,
  kExportFailedWithoutTheMessage = 2,
  kNoLimit = 3,
  kNotInitialized = 4,
};

std::unique_ptr<EncoderOptionsBase> MovieOptions(const std::string& path) {
  auto options = std::make_unique<H264VideoEncoderOptions>();
  options->output_path = path;
  options->size = {kWidth, kHeight};
  options->frame_rate = RationalNumber(30, 1);
  options->profile = 3;
  return options;
}

std::unique_ptr<EncoderOptionsBase> GifOptions(const std::string& path) {
  auto options = std::make_unique<GifEncoderOptions>();
  options->output_path = path;
  options->size = {kWidth, kHeight};
  options->frame_rate = RationalNumber(30, 1);
  options->loop_count = 0;
  options->max_colors = 256;
  options->dither_level = 0;
  return options;
}

// Runs in the forked child: exports kFrames pictures to path under the
// limit and tells by its exit code how the export ended.
int ExportUnderTheLimit(
    const std::function<std::unique_ptr<VideoEncoderBase>(EncodingFrameQueue*)>&
        make,
    std::unique_ptr<EncoderOptionsBase> options,
    const std::vector<std::string>& logged) {
  // As the shell does at its start: a write past the limit then fails with
  // EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {kFileSizeLimit, kFileSizeLimit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
    return kNoLimit;
  core::test::LogCapture log;
  EncodingFrameQueue queue(20);
  std::unique_ptr<VideoEncoderBase> encoder = make(&queue);
  if (!encoder->Initialize(std::move(options)))
    return kNotInitialized;
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> frame =
        tsq_platform::media::test::MakeSyntheticFrame(kWidth, kHeight, i);
    int result = kFrameQueueBusy;
    tsq_testing::WaitUntil([&] {
      result =
          encoder->StoreFrame(i, frame.data(), static_cast<int>(frame.size()));
      return result != kFrameQueueBusy;
    });
    // A write that fails midway fails the encoder, which then refuses
    // frames; the finish below still has to clean up.
    if (result != kFrameStored)
      break;
  }
  encoder->Finish(VideoEncoderBase::kFinishComplete);
  if (encoder->encoder_state() == VideoEncoderBase::kEncoderComplete)
    return kExportCompleted;
  encoder.reset();
  for (const std::string& text : logged) {
    if (log.Text().find(text) == std::string::npos)
      return kExportFailedWithoutTheMessage;
  }
  return kExportFailedAsExpected;
}

TEST(EncoderFileSizeLimitTest, ExportPastTheLimitFailsLikeAFullDisk) {
  scoped_refptr<file_io::test::StatOnlyFileIOManager> files =
      new file_io::test::StatOnlyFileIOManager();
  struct Case {
    const char* name;
    const char* file_name;
    std::function<std::unique_ptr<VideoEncoderBase>(EncodingFrameQueue*)> make;
    std::unique_ptr<EncoderOptionsBase> (*options)(const std::string&);
    // What the failure logs: after the output path, and the reason.
    const char* after_path;
    const char* reason;
  };
  const Case cases[] = {
      {"movie", "capture.mov",
       [&](EncodingFrameQueue* queue) {
         return std::make_unique<VideoEncoder>(files, queue, kVideo);
       },
       &MovieOptions, ": could not write to the file: ", "File too large"},
      {"GIF", "capture.gif",
       [&](EncodingFrameQueue* queue) {
         return std::make_unique<GifEncoder>(files, queue, kVideo);
       },
       &GifOptions, ": Writing frame ", " failed : Write failed (disk full?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tsq_platform::media::test::MediaTestFolder folder;
    const std::string path = folder.File(c.file_name);
    tsq_testing::WriteFile(path, "the user's older capture");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      _exit(ExportUnderTheLimit(c.make, c.options(path),
                                {path + c.after_path, c.reason}));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), kExportFailedAsExpected);
    EXPECT_EQ(tsq_testing::ReadFile(path), "the user's older capture");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.file_name});
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
