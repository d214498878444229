// The capture process with the real encoder, mixer and exporters: what a
// finished, stopped or failed movie capture leaves on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/capture/capture_process.h"
#include "shell/audio_video/capture/test/fake_capture_process.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "testing/file_contents.h"
#include "testing/stale_files.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 30;

// The file operations the process and the encoders use, on the disk.
class DiskFiles : public file_io::test::StatOnlyFileIOManager {
 public:
  bool FileIsSymlink(const char* path) override {
    struct stat info;
    return FileExists(path) && lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
  }
  bool CreateNewFile(const char* path) override {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
      return false;
    close(fd);
    return true;
  }
  bool DeleteFile(const char* path, bool) override {
    return FileExists(path) && unlink(path) == 0;
  }
  bool DirectoryExists(const char* path) override {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
  }
};

// The real media classes; only the browsers are fakes.
class RealMediaProcess : public CaptureProcess {
 public:
  explicit RealMediaProcess(scoped_refptr<file_io::FileIOManagerBase> files)
      : CaptureProcess(std::move(files), nullptr) {}

 protected:
  ~RealMediaProcess() override = default;

  scoped_refptr<CaptureBrowser> AllocateCaptureBrowser(geometry::Size size,
                                                       int index) override {
    return scoped_refptr<CaptureBrowser>(new test::FakeCaptureBrowser(
        std::make_shared<test::FakeBrowserScript>(), size, index));
  }
};

// One second of silence: a mix without clips.
const char kSilentSecond[] =
    R"({"outputFile":"mix.m4a","volumeMultiplier":1,)"
    R"("mixStartTime":{"numerator":0,"denominator":1},)"
    R"("mixEndTime":{"numerator":1,"denominator":1},"clips":[]})";

H264VideoEncoderOptions Movie(const std::string& path) {
  H264VideoEncoderOptions options;
  options.output_path = path;
  options.size = {kWidth, kHeight};
  options.frame_rate = RationalNumber(30, 1);
  options.metadata = "exported by the capture test";
  return options;
}

// Stores frames first to last from alternating browsers' calls, retrying
// while the queue asks to, as the capture pages do; every other frame's
// memory is taken by the queue, as a capture browser's is.
void StoreFrames(CaptureProcess* process, int encoder, int first, int last) {
  for (int i = first; i < last; ++i) {
    std::vector<uint8_t> frame =
        media::test::MakeSyntheticFrame(kWidth, kHeight, i);
    const int length = static_cast<int>(frame.size());
    int result = kFrameQueueBusy;
    ASSERT_TRUE(tsq_testing::WaitUntil([&] {
      result =
          i % 2 == 0
              ? process->StoreFrame(encoder, i, frame.data(), length)
              : process->StoreFrameTakingPixels(encoder, i, &frame, length);
      return result != kFrameQueueBusy;
    }));
    ASSERT_EQ(kFrameStored, result) << "frame " << i;
  }
}

class CaptureProcessExportTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.valid()); }

  scoped_refptr<DiskFiles> files_ = new DiskFiles();
  media::test::MediaTestFolder folder_;
};

TEST_F(CaptureProcessExportTest, TwoBrowsersExportAMovieWithSound) {
  // A file of the user's at the video's intermediate name.
  const std::string users = folder_.File("movie_video.mov");
  tsq_testing::WriteFile(users, "the user's");
  const std::string output = folder_.File("movie.mov");

  scoped_refptr<CaptureProcess> process = new RealMediaProcess(files_);
  ASSERT_EQ(2, process->CreateBrowsers(2, {kWidth, kHeight + 1}));
  const int encoder = process->StartVideoCapture(Movie(output), kSilentSecond);
  ASSERT_EQ(encoder, process->StartVideoCapture(Movie(output), kSilentSecond));
  StoreFrames(process.get(), encoder, 0, kFrames);
  ASSERT_TRUE(process->VideoOrGifCaptureFinished(encoder, true));
  ASSERT_TRUE(process->VideoOrGifCaptureFinished(encoder, true));
  EXPECT_NE(std::string::npos,
            process->GetVideoStatus().find("\"captureStatus\":\"complete\""));
  process->Stop();

  media::test::ProbedFile movie;
  std::string error;
  ASSERT_TRUE(media::test::ProbeMediaFile(output, &movie, &error)) << error;
  EXPECT_EQ("exported by the capture test", movie.comment);
  ASSERT_EQ(2u, movie.streams.size());
  for (const media::test::ProbedStream& stream : movie.streams) {
    if (stream.media_type == "video") {
      EXPECT_EQ("",
                media::test::CheckH264Stream(stream, kWidth, kHeight, "High"));
      EXPECT_EQ(static_cast<size_t>(kFrames), stream.packet_times.size());
    } else {
      EXPECT_EQ("aac", stream.codec_name);
      EXPECT_EQ(48000, stream.sample_rate);
      EXPECT_EQ(2, stream.channels);
    }
  }
  // The intermediate files are gone; the user's file is whole.
  EXPECT_EQ(std::vector<std::string>({"movie.mov", "movie_video.mov"}),
            folder_.Names());
  EXPECT_EQ("the user's", tsq_testing::ReadFile(users));
}

TEST_F(CaptureProcessExportTest, AnEndedCaptureLeavesNoPartialFile) {
  struct Case {
    const char* name;
    bool stop;  // else the page reports a failure
  } cases[] = {{"stopped", true}, {"failed", false}};
  for (const Case& c : cases) {
    const std::string output = folder_.File(std::string(c.name) + ".mov");
    scoped_refptr<CaptureProcess> process = new RealMediaProcess(files_);
    ASSERT_EQ(1, process->CreateBrowsers(1, {kWidth, kHeight + 1}));
    const int encoder =
        process->StartVideoCapture(Movie(output), kSilentSecond);
    StoreFrames(process.get(), encoder, 0, 10);
    if (c.stop)
      process->Stop();
    else
      process->CaptureFailed();
    // The page's last report comes after the end.
    EXPECT_TRUE(process->VideoOrGifCaptureFinished(encoder, true));
    EXPECT_NE(std::string::npos,
              process->GetVideoStatus().find(std::string("\"") + c.name))
        << c.name;
    process->Stop();
    process = nullptr;
    EXPECT_TRUE(folder_.Names().empty()) << c.name;
  }
}

// A killed export leaves its empty reservations beside the output; the next
// capture into that folder removes them once their process has ended and
// they have been untouched for a minute, and keeps everything else.
TEST_F(CaptureProcessExportTest, AStartSweepsWhatKilledExportsLeft) {
  const std::string ended = std::to_string(tsq_testing::EndedProcess());
  const std::string living = std::to_string(getppid());
  struct Case {
    std::string name;
    int age;  // seconds since it was last touched
    bool kept;
  } const cases[] = {
      {".movie_video.mov.tsq-" + ended + "-0-1", 600, false},
      {".movie_audio.mov.tsq-" + ended + "-1-2", 600, false},
      // Another output's, and a GIF's unfinished file: the same form.
      {".other_video.mp4.tsq-" + ended + "-2-3", 600, false},
      {".a.gif.tsq-" + ended + "-3-4", 600, false},
      // Touched within the minute: its process may run elsewhere.
      {".movie_video.mov.tsq-" + ended + "-4-5", 10, true},
      // A running export's.
      {".movie_video.mov.tsq-" + living + "-5-6", 600, true},
      // The user's own files, whatever their names.
      {"movie_video.mov", 600, true},
      {".movie_video.mov", 600, true},
      {".movie_video.mov.tsq-" + ended + "-6-7.keep", 600, true},
  };
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    tsq_testing::WriteFile(folder_.File(c.name), "");
    ASSERT_TRUE(tsq_testing::AgeItem(folder_.File(c.name), c.age)) << c.name;
    if (c.kept)
      kept.push_back(c.name);
  }
  // A folder under a stale name is not a reservation.
  const std::string folder_item = ".dir_video.mov.tsq-" + ended + "-7-8";
  ASSERT_EQ(0, mkdir(folder_.File(folder_item).c_str(), 0700));
  ASSERT_TRUE(tsq_testing::AgeItem(folder_.File(folder_item), 600));
  kept.push_back(folder_item);
  // Another folder's leftovers wait for an export into that folder.
  const std::string elsewhere = folder_.File("elsewhere");
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  const std::string other = ".x_video.mov.tsq-" + ended + "-8-9";
  tsq_testing::WriteFile(elsewhere + "/" + other, "");
  ASSERT_TRUE(tsq_testing::AgeItem(elsewhere + "/" + other, 600));
  kept.push_back("elsewhere");
  kept.push_back("movie.mov");
  std::sort(kept.begin(), kept.end());

  scoped_refptr<CaptureProcess> process = new RealMediaProcess(files_);
  ASSERT_EQ(1, process->CreateBrowsers(1, {kWidth, kHeight + 1}));
  const int encoder = process->StartVideoCapture(
      Movie(folder_.File("movie.mov")), kSilentSecond);
  ASSERT_GE(encoder, 0);
  StoreFrames(process.get(), encoder, 0, kFrames);
  ASSERT_TRUE(process->VideoOrGifCaptureFinished(encoder, true));
  process->Stop();
  process = nullptr;

  std::vector<std::string> names = folder_.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(kept, names);
  EXPECT_EQ(0, access((elsewhere + "/" + other).c_str(), F_OK));
}

}  // namespace
}  // namespace tsq_shell::audio_video
