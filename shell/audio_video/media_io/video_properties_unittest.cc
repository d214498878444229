/*
 * Checks how the facts about a video file are worked out, from single conversions up to a whole
 * file. Three tests feed tables of values to the free functions that turn a frame rate, a size and
 * a codec code into the reported form. The other two build fixture files in a MediaTestFolder and
 * pass them through GetVideoProperties(), once for files it can describe and once for calls it
 * must refuse. SCOPED_TRACE or a streamed value names the failing row of a table.
 */
#include "shell/audio_video/media_io/video_properties.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/media_io/test/media_fixtures.h"
#include "shell/core/logging.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::MakeFixture;
using tsq_platform::media::test::FixtureSpec;
using tsq_platform::media::test::FixtureVideo;
using tsq_platform::media::test::MediaTestFolder;

TEST(VideoPropertiesTest, FrameRatesSnapToTheBroadcastRates) {
  struct Case {
    double rate;
    RationalNumber expected;
  } cases[] = {
      {23.976023976023978, RationalNumber(24000, 1001)},
      {23.98, RationalNumber(24000, 1001)},
      {29.97002997002997, RationalNumber(30000, 1001)},
      {29.965, RationalNumber(30000, 1001)},
      {59.94005994005994, RationalNumber(60000, 1001)},
      {25.0, RationalNumber(25, 1)},
      {24.0, RationalNumber(24, 1)},
      {30.0, RationalNumber(30, 1)},
      {12.3456, RationalNumber(12346, 1000)},
      {0, RationalNumber(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(c.expected, NominalFrameRateToRationalNumber(c.rate));
  }
}

// The last row shows that a negative size is clamped to 0 rather than rounded to -3.
TEST(VideoPropertiesTest, SizesRoundHalvesAwayFromZero) {
  EXPECT_EQ(1920, NaturalSizeToPixels(1919.5));
  EXPECT_EQ(1079, NaturalSizeToPixels(1079.4));
  EXPECT_EQ(1, NaturalSizeToPixels(0.5));
  EXPECT_EQ(0, NaturalSizeToPixels(-3));
}

// The code must match as a whole: "avc1" is H.264, but its neighbour "avc3" is reported as
// Unknown, as is an empty code.
TEST(VideoPropertiesTest, NamesTheCodecOfTheSampleDescription) {
  struct Case {
    const char* subtype;
    const char* format;
  } cases[] = {
      {"avc1", "H.264"},   {"h263", "H.263"}, {"hvc1", "HEVC"},
      {"hev1", "HEVC"},    {"muxa", "HEVC"},  {"av01", "AV1"},
      {"vp08", "VP8"},     {"vp09", "VP9"},   {"avc3", "Unknown"},
      {"mp4v", "Unknown"}, {"", "Unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.format, EncodingFormatForMediaSubtype(c.subtype)) << c.subtype;
}

TEST(VideoPropertiesTest, DescribesTheFirstVideoTrack) {
  MediaTestFolder folder;
  FixtureSpec webm;
  webm.format = "webm";
  webm.seconds = 2;
  webm.video = {FixtureVideo{"libvpx", 64, 48, 25, 1}};
  FixtureSpec vp9;
  // Starts as a copy of the WebM spec, so the two cases differ in container and encoder but share
  // the size, rate and length checked below.
  vp9 = webm;
  vp9.format = "mp4";
  vp9.video[0].encoder = "libvpx-vp9";
  struct Case {
    const char* name;
    FixtureSpec spec;
    RationalNumber frame_rate;
    bool has_audio;
    const char* format;
    double seconds;  // whole frames: 60 at 29.97 last 2.002 s
  } cases[] = {
      {"29.97 with sound", test::MovieSpec(30000, 1001),
       RationalNumber(30000, 1001), true, "H.264", 2.002},
      {"25 without sound", test::MovieSpec(25, 1, false), RationalNumber(25, 1),
       false, "H.264", 2},
      {"23.976", test::MovieSpec(24000, 1001), RationalNumber(24000, 1001),
       true, "H.264", 2.002},
      {"VP8 in WebM", webm, RationalNumber(25, 1), false, "VP8", 2},
      {"VP9 in MPEG-4", vp9, RationalNumber(25, 1), false, "VP9", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeFixture(folder, "movie", c.spec);
    VideoProperties reader;
    VideoFileProperties properties;
    ASSERT_TRUE(reader.GetVideoProperties(path.c_str(), &properties));
    EXPECT_EQ(c.frame_rate, properties.frame_rate);
    EXPECT_EQ(64, properties.width);
    EXPECT_EQ(48, properties.height);
    EXPECT_EQ(c.has_audio, properties.has_audio);
    EXPECT_EQ(c.format, properties.encoding_format);
    // The duration is a fraction, so it is divided as doubles. The tolerance of 0.001 s is tight
    // enough to tell 2.002 s from 2 s.
    EXPECT_NEAR(c.seconds,
                static_cast<double>(properties.duration.numerator()) /
                    static_cast<double>(properties.duration.denominator()),
                0.001);
  }
}

TEST(VideoPropertiesTest, FilesWithoutVideoFailQuietly) {
  MediaTestFolder folder;
  const std::string wav =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 0.5));
  // The "no record" row uses a file that exists, so the null record is what makes the call fail.
  struct Case {
    const char* name;
    std::string path;
    bool record;
    const char* line;  // null: nothing logged
  } cases[] = {
      {"no record", wav, false,
       "Invalid properties passed to GetVideoProperties"},
      {"an empty path", "", true,
       "Invalid file path passed to GetVideoProperties"},
      {"sound only", wav, true, nullptr},
      {"a missing file", folder.File("missing.mov"), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture made anew for each row keeps a line logged by an earlier row from satisfying this
    // one.
    core::test::LogCapture log;
    VideoProperties reader;
    VideoFileProperties properties;
    EXPECT_FALSE(reader.GetVideoProperties(c.path.c_str(),
                                           c.record ? &properties : nullptr));
    if (c.line) {
      EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
    } else {
      EXPECT_EQ(0u, core::GetLogSeverityCount(core::ERROR)) << log.Text();
    }
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
