/*
 * Checks the frame-rate conversion on its own and then whole property queries against files on
 * disk. BuildVideo turns a small VideoFile description into WebM bytes through the byte-level
 * writer, which allows missing or absurd values, while one test takes its files from a real
 * encoder and muxer. The query tests write a file, run a fresh VideoPropertiesWebM on it and
 * compare the record, or for refusals the return value and the captured log.
 */
#include "shell/audio_video/webm/video_properties_webm.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/webm/test/webm_test_file.h"
#include "shell/core/test/log_capture.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::audio_video {
namespace {

using test::TestFileSpec;
using test::TestTrack;

TEST(WebMFrameRateTest, CommonRatesSnapAndOthersKeepThreeDecimals) {
  // Both sides of the 0.01 limit are covered: 29.965 is about 0.005 below 30000/1001 and snaps to
  // it, while 23.9 is 0.076 away from 24000/1001 and stays 239/10.
  struct Case {
    double rate;
    RationalNumber expected;
  } cases[] = {
      {23.976, RationalNumber(24000, 1001)},
      {23.98, RationalNumber(24000, 1001)},
      {24.0, RationalNumber(24, 1)},
      {29.97, RationalNumber(30000, 1001)},
      {29.965, RationalNumber(30000, 1001)},
      {30.0, RationalNumber(30, 1)},
      {30.009, RationalNumber(30, 1)},
      {59.94, RationalNumber(60000, 1001)},
      {60.0, RationalNumber(60, 1)},
      {25.0, RationalNumber(25, 1)},
      {23.9, RationalNumber(239, 10)},
      {12.3456, RationalNumber(6173, 500)},  // 12.346
      {0.5, RationalNumber(1, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(c.expected, WebMFrameRateToRationalNumber(c.rate));
    EXPECT_TRUE(WebMFrameRateToRationalNumber(c.rate).IsValid());
  }
  // No common rate is near, so the value goes through FromDouble. The result has to be
  // recognisably invalid, because GetVideoProperties relies on IsValid to refuse such a file.
  EXPECT_FALSE(WebMFrameRateToRationalNumber(1e300).IsValid());
}

// Describes one generated file. The defaults give six seconds of VP8 with neither a frame rate nor
// a display size in the track, so a test sets only the values it is about.
struct VideoFile {
  std::string codec = "V_VP8";
  double frame_rate = 0;
  int64_t frame_step_ms = 0;  // 0: 1/30 s on the millisecond grid
  uint64_t display_width = 0;
  uint64_t display_height = 0;
  bool with_audio = false;
  double duration_ms = 6000;
};

// The frames hold dummy bytes, which is enough because a property query uses frames only for their
// times and decodes nothing. With the default cluster_span of 1000 the blocks fall into six
// clusters, so an estimated frame rate also depends on reading across cluster borders.
std::string BuildVideo(const VideoFile& file) {
  TestFileSpec spec;
  spec.duration = file.duration_ms;
  TestTrack video;
  video.number = 1;
  video.type = 1;
  video.codec_id = file.codec;
  video.frame_rate = file.frame_rate;
  video.pixel_width = 640;
  video.pixel_height = 360;
  video.display_width = file.display_width;
  video.display_height = file.display_height;
  spec.tracks.push_back(video);
  if (file.with_audio) {
    // This track gets no blocks: ContainsAudio goes by the track entry alone.
    TestTrack audio;
    audio.number = 2;
    audio.type = 2;
    audio.codec_id = "A_OPUS";
    spec.tracks.push_back(audio);
  }
  for (int64_t i = 0;; ++i) {
    // Adding half the divisor rounds i/30 s to the nearest millisecond: 0, 33, 67, 100. Frame 150
    // lands on exactly 5000 ms, where the estimate stops, so 150 steps over 5 s give 30 in spite
    // of the uneven steps.
    int64_t t =
        file.frame_step_ms ? i * file.frame_step_ms : (i * 1000 + 15) / 30;
    if (t >= 6000)
      break;
    test::TestBlock block;
    block.time = t;
    block.frames = {"frame"};
    spec.blocks.push_back(block);
  }
  return test::BuildWebM(spec);
}

TEST(VideoPropertiesWebMTest, DescribesTheFirstVideoTrack) {
  tsq_testing::TemporaryFolder folder;
  struct Case {
    const char* name;
    VideoFile file;
    RationalNumber frame_rate;
    // The display size expected; a case that gives none expects the pixel size, 640 by 360.
    int width;
    int height;
    bool has_audio;
    const char* format;
  } cases[] = {
      {"no frame rate, frames 1/30 s apart",
       {},
       RationalNumber(30, 1),
       640,
       360,
       false,
       "VP8"},
      {"no frame rate, frames 40 ms apart",
       {.frame_step_ms = 40},
       RationalNumber(25, 1),
       640,
       360,
       false,
       "VP8"},
      {"29.97",
       {.frame_rate = 29.97},
       RationalNumber(30000, 1001),
       640,
       360,
       false,
       "VP8"},
      {"23.9",
       {.frame_rate = 23.9},
       RationalNumber(239, 10),
       640,
       360,
       false,
       "VP8"},
      {"VP9 with audio and a display size",
       {.codec = "V_VP9",
        .frame_rate = 60,
        .display_width = 1280,
        .display_height = 720,
        .with_audio = true},
       RationalNumber(60, 1),
       1280,
       720,
       true,
       "VP9"},
      {"AV1",
       {.codec = "V_AV1", .frame_rate = 24},
       RationalNumber(24, 1),
       640,
       360,
       false,
       "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.Write("video.webm", BuildVideo(c.file));
    VideoPropertiesWebM reader;
    VideoFileProperties properties;
    ASSERT_TRUE(reader.GetVideoProperties(path.c_str(), &properties));
    // 6000 time-code units at the default scale of 1000000 ns are six seconds.
    EXPECT_EQ(RationalNumber(6, 1), properties.duration);
    EXPECT_EQ(c.frame_rate, properties.frame_rate);
    EXPECT_EQ(c.width, properties.width);
    EXPECT_EQ(c.height, properties.height);
    EXPECT_EQ(c.has_audio, properties.has_audio);
    EXPECT_EQ(c.format, properties.encoding_format);
    // GetVideoProperties does not set data_rate, so the record keeps its initial value.
    EXPECT_EQ(0, properties.data_rate);
  }
}

// Files from FFmpeg's WebM muxer, which writes no frame rate: the rate is
// estimated from the frames' times.
TEST(VideoPropertiesWebMTest, DescribesFilesFromAnotherMuxer) {
  namespace media_test = tsq_platform::media::test;
  media_test::MediaTestFolder folder;
  struct Case {
    const char* name;
    const char* encoder;
    int rate_numerator;
    int rate_denominator;
    bool with_sound;
    RationalNumber frame_rate;
    const char* format;
  } cases[] = {
      {"VP8 at 25", "libvpx", 25, 1, false, RationalNumber(25, 1), "VP8"},
      {"VP8 at 29.97 with sound", "libvpx", 30000, 1001, true,
       RationalNumber(30000, 1001), "VP8"},
      {"VP9 at 24", "libvpx-vp9", 24, 1, false, RationalNumber(24, 1), "VP9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media_test::FixtureSpec spec;
    spec.format = "webm";
    // Longer than the five seconds the estimate looks at. At 29.97 the 150th frame after the first
    // lies 5.005 s later, and 150 / 5.005 is 29.97003, which snaps to 30000/1001.
    spec.seconds = 6;
    spec.video = {{c.encoder, 64, 48, c.rate_numerator, c.rate_denominator}};
    if (c.with_sound)
      spec.audio = {{"libopus", 48000, 2, 64000}};
    std::string path = folder.File("movie.webm");
    std::string error;
    ASSERT_TRUE(media_test::WriteMediaFixture(path, spec, &error)) << error;
    VideoPropertiesWebM reader;
    VideoFileProperties properties;
    ASSERT_TRUE(reader.GetVideoProperties(path.c_str(), &properties));
    EXPECT_EQ(c.frame_rate, properties.frame_rate);
    EXPECT_EQ(64, properties.width);
    EXPECT_EQ(48, properties.height);
    EXPECT_EQ(c.with_sound, properties.has_audio);
    EXPECT_EQ(c.format, properties.encoding_format);
  }
}

TEST(VideoPropertiesWebMTest, RefusesWhatItCannotDescribe) {
  tsq_testing::TemporaryFolder folder;
  std::string text = folder.Write("text.webm", "not a media file");
  TestFileSpec audio_spec;
  audio_spec.duration = 1000;
  // A TestTrack is audio unless told otherwise. The file needs no blocks, since the query already
  // fails for want of a video track.
  TestTrack audio;
  audio.codec_id = "A_OPUS";
  audio_spec.tracks = {audio};
  std::string audio_only = folder.Write("audio.webm", BuildWebM(audio_spec));
  // The rate is not zero, so it is taken from the track without an estimate and fails only when it
  // is turned into a fraction.
  std::string huge_rate =
      folder.Write("rate.webm", BuildVideo({.frame_rate = 1e300}));
  // A negative duration leaves the element out of the file. The frame rate can still be estimated
  // from the blocks, so it is the duration step that refuses this file.
  std::string no_duration =
      folder.Write("no-duration.webm", BuildVideo({.duration_ms = -1}));
  struct Case {
    const char* name;
    const char* path;
    bool record;
    std::string line;
  } cases[] = {
      {"no record", text.c_str(), false,
       "Invalid properties passed to GetVideoProperties"},
      {"an empty path", "", true,
       "Invalid file path passed to GetVideoProperties"},
      {"not WebM", text.c_str(), true,
       "Cannot get video properties for " + text +
           ": file is not a WebM file or is corrupt"},
      {"only audio", audio_only.c_str(), true,
       "WebMDemuxer could not retrieve video properties from " + audio_only},
      {"a frame rate beyond any fraction", huge_rate.c_str(), true,
       "An invalid frame rate of 1e+300 was returned for " + huge_rate},
      {"no duration", no_duration.c_str(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a line logged by an earlier case cannot satisfy a later
    // one.
    core::test::LogCapture log;
    VideoPropertiesWebM reader;
    VideoFileProperties properties;
    EXPECT_FALSE(
        reader.GetVideoProperties(c.path, c.record ? &properties : nullptr));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
}

// Unlike a negative duration, zero is written to the file. It counts as a known duration, so the
// query succeeds and only the log tells of it.
TEST(VideoPropertiesWebMTest, AZeroDurationIsReportedWithAWarning) {
  tsq_testing::TemporaryFolder folder;
  std::string path = folder.Write(
      "zero.webm", BuildVideo({.frame_rate = 25, .duration_ms = 0}));
  core::test::LogCapture log;
  VideoPropertiesWebM reader;
  VideoFileProperties properties;
  ASSERT_TRUE(reader.GetVideoProperties(path.c_str(), &properties));
  EXPECT_EQ(RationalNumber(0, 1), properties.duration);
  EXPECT_NE(std::string::npos,
            log.Text().find("] " + path + " has a duration of zero"));
}

}  // namespace
}  // namespace tsq_shell::audio_video
