/*
 * Checks the WebM audio properties reader against files written to a temporary folder and read
 * back by path. The first three tests assemble small files themselves, so that single container
 * fields can be varied; the last takes files from another muxer. Table-driven tests use a new
 * reader and record for each case, so no value carries over. Refusals and the zero-duration
 * warning are also checked through captured log text.
 */
#include "shell/audio_video/webm/audio_properties_webm.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/audio_video/webm/test/webm_test_file.h"
#include "shell/core/test/log_capture.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::audio_video {
namespace {

using test::TestFileSpec;
using test::TestTrack;
using tsq_platform::media::test::SweepSignal;

// An audio track entry (Matroska track type 2). A bit depth left at 0 makes the expected bit rate
// 0 too, since the depth is a factor of it.
TestTrack Audio(const char* codec,
                double rate,
                uint64_t channels,
                uint64_t bit_depth = 0) {
  TestTrack track;
  track.number = 1;
  track.type = 2;
  track.codec_id = codec;
  track.sampling_rate = rate;
  track.channels = channels;
  track.bit_depth = bit_depth;
  return track;
}

// Builds a file around the given tracks with one block holding a single byte. That is not
// decodable audio, so cases made this way rely on the reader working from the container's
// description without decoding.
std::string File(std::vector<TestTrack> tracks, double duration_ms) {
  TestFileSpec spec;
  spec.duration = duration_ms;
  // Numbers follow list order from 1, replacing the 1 that Audio() sets; otherwise two audio
  // tracks would share a number. The vector is a copy, so the caller's tracks keep theirs.
  for (size_t i = 0; i < tracks.size(); ++i)
    tracks[i].number = i + 1;
  spec.tracks = tracks;
  test::TestBlock block;
  block.frames = {"x"};
  spec.blocks = {block};
  return test::BuildWebM(spec);
}

TEST(AudioPropertiesWebMTest, DescribesTheFirstAudioTrack) {
  tsq_testing::TemporaryFolder folder;
  TestTrack video;
  video.type = 1;
  video.codec_id = "V_VP9";
  video.pixel_width = 64;
  video.pixel_height = 48;
  // Encoded sound of 3 and 1.5 seconds, hence the exact 3/1 and 3/2 below.
  std::string opus = test::AudioOnlyWebM(
      test::EncodeOpus(SweepSignal(48000, 2, 3.0), 2), "A_OPUS", 48000, 2);
  std::string vorbis = test::AudioOnlyWebM(
      test::EncodeVorbis(SweepSignal(44100, 1, 1.5), 1, 44100), "A_VORBIS",
      44100, 1);
  // The rate with a half rounds up to 44101, and 8 * 1 * 44101 gives the bit rate 352808. Thirteen
  // hours is 46800000 ms, or 4.68e13 ns, far past 32 bits. The track with no details reads as 8000
  // Hz mono, the Matroska defaults.
  struct Case {
    const char* name;
    std::string bytes;
    int sample_rate;
    int channels;
    int bits_per_sample;
    int bit_rate;
    RationalNumber duration;
  } cases[] = {
      {"Opus stereo", opus, 48000, 2, 0, 0, RationalNumber(3, 1)},
      {"Vorbis mono at 44.1 kHz", vorbis, 44100, 1, 0, 0, RationalNumber(3, 2)},
      {"16-bit PCM", File({Audio("A_PCM/INT/LIT", 48000, 2, 16)}, 10000), 48000,
       2, 16, 1536000, RationalNumber(10, 1)},
      {"two audio tracks after a video track",
       File({video, Audio("A_OPUS", 48000, 2), Audio("A_VORBIS", 22050, 1)},
            2500),
       48000, 2, 0, 0, RationalNumber(5, 2)},
      {"a rate with a half", File({Audio("A_PCM/INT/LIT", 44100.5, 1, 8)}, 1),
       44101, 1, 8, 352808, RationalNumber(1, 1000)},
      {"thirteen hours", File({Audio("A_OPUS", 48000, 2)}, 46800000.0), 48000,
       2, 0, 0, RationalNumber(46800, 1)},
      {"no audio details", File({Audio("A_OPUS", 0, 0)}, 1000), 8000, 1, 0, 0,
       RationalNumber(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.Write("audio.webm", c.bytes);
    AudioPropertiesWebM reader;
    AudioFileProperties properties;
    ASSERT_TRUE(reader.GetAudioProperties(path.c_str(), &properties));
    EXPECT_EQ(c.sample_rate, properties.sample_rate);
    EXPECT_EQ(c.channels, properties.channels);
    EXPECT_EQ(c.bits_per_sample, properties.bits_per_sample);
    EXPECT_EQ(c.bit_rate, properties.bit_rate);
    EXPECT_EQ(c.duration, properties.duration);
  }
}

TEST(AudioPropertiesWebMTest, RefusesWhatItCannotDescribe) {
  tsq_testing::TemporaryFolder folder;
  TestTrack video;
  video.type = 1;
  video.codec_id = "V_VP8";
  video.pixel_width = 64;
  video.pixel_height = 48;
  // These strings must outlive the table, whose path members are raw pointers into them.
  std::string text = folder.Write("text.webm", "not a media file");
  std::string video_only = folder.Write("video.webm", File({video}, 1000));
  // A duration of -1 makes the file one to refuse; zero is accepted, as the next test shows.
  std::string no_duration =
      folder.Write("no-duration.webm", File({Audio("A_OPUS", 48000, 2)}, -1));
  struct Case {
    const char* name;
    const char* path;
    bool record;
    std::string line;  // empty: none of the reader's own
  } cases[] = {
      {"no record", text.c_str(), false,
       "Invalid properties passed to GetAudioProperties"},
      {"a null path", nullptr, true,
       "Invalid file path passed to GetAudioProperties"},
      {"an empty path", "", true,
       "Invalid file path passed to GetAudioProperties"},
      {"not WebM", text.c_str(), true,
       "Cannot get audio properties for " + text +
           ": file is not a WebM file or is corrupt"},
      {"only video", video_only.c_str(), true,
       "Cannot get audio properties for " + video_only +
           ": file does not contain audio"},
      {"no duration", no_duration.c_str(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps an earlier case's message from satisfying this one.
    core::test::LogCapture log;
    AudioPropertiesWebM reader;
    AudioFileProperties properties;
    EXPECT_FALSE(
        reader.GetAudioProperties(c.path, c.record ? &properties : nullptr));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
}

TEST(AudioPropertiesWebMTest, AZeroDurationIsReportedWithAWarning) {
  tsq_testing::TemporaryFolder folder;
  std::string path =
      folder.Write("zero.webm", File({Audio("A_OPUS", 48000, 2)}, 0));
  core::test::LogCapture log;
  AudioPropertiesWebM reader;
  AudioFileProperties properties;
  // Starting from a value other than zero shows that the reader wrote the zero itself.
  properties.duration = RationalNumber(7, 1);
  ASSERT_TRUE(reader.GetAudioProperties(path.c_str(), &properties));
  EXPECT_EQ(RationalNumber(0, 1), properties.duration);
  EXPECT_NE(std::string::npos,
            log.Text().find("] " + path + " has a duration of zero"));
}

// Files from FFmpeg's WebM muxer, which writes the bit depth of the samples
// its encoder took: the bit rate is worked out from it, as for any file.
TEST(AudioPropertiesWebMTest, DescribesFilesFromAnotherMuxer) {
  namespace media_test = tsq_platform::media::test;
  media_test::MediaTestFolder folder;
  media_test::FixtureSpec two_tracks;
  two_tracks.format = "webm";
  two_tracks.seconds = 2;
  two_tracks.audio = {{"libopus", 48000, 2, 96000}, {"libvorbis", 44100, 1, 0}};
  media_test::FixtureSpec movie;
  movie.format = "webm";
  movie.seconds = 1.5;
  movie.video = {{"libvpx", 64, 48, 25, 1}};
  movie.audio = {{"libvorbis", 22050, 1, 0}};
  // Only the first sound track counts, so the 44100 Hz one does not appear in the expected values.
  // The bit rates are 16 * 2 * 48000 = 1536000 and 32 * 1 * 22050 = 705600.
  struct Case {
    const char* name;
    media_test::FixtureSpec spec;
    int sample_rate;
    int channels;
    int bits_per_sample;
    int bit_rate;
    double seconds;
  } cases[] = {
      {"two sound tracks", two_tracks, 48000, 2, 16, 1536000, 2.0065},
      {"VP8 and Vorbis", movie, 22050, 1, 32, 705600, 1.532},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.File("sound.webm");
    std::string error;
    ASSERT_TRUE(media_test::WriteMediaFixture(path, c.spec, &error)) << error;
    AudioPropertiesWebM reader;
    AudioFileProperties properties;
    ASSERT_TRUE(reader.GetAudioProperties(path.c_str(), &properties));
    EXPECT_EQ(c.sample_rate, properties.sample_rate);
    EXPECT_EQ(c.channels, properties.channels);
    EXPECT_EQ(c.bits_per_sample, properties.bits_per_sample);
    EXPECT_EQ(c.bit_rate, properties.bit_rate);
    // The files run slightly past the 2 and 1.5 seconds asked for, so the duration is compared in
    // seconds, within 5 ms, rather than as an exact fraction.
    EXPECT_NEAR(c.seconds,
                static_cast<double>(properties.duration.numerator()) /
                    static_cast<double>(properties.duration.denominator()),
                0.005);
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
