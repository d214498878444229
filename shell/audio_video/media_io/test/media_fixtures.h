// Test support: the media files the readers' tests share, made on the spot
// with FFmpeg's encoders into a temporary folder.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_MEDIA_FIXTURES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_MEDIA_FIXTURES_H_

#include <string>

#include <gtest/gtest.h>

#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"

namespace tsq_shell::audio_video::test {

namespace media_test = tsq_platform::media::test;

// A WAV file of 16-bit samples.
inline media_test::FixtureSpec WavSpec(int rate, int channels, double seconds) {
  media_test::FixtureSpec spec;
  spec.format = "wav";
  spec.seconds = seconds;
  spec.audio = {media_test::FixtureAudio{"pcm_s16le", rate, channels, 0}};
  return spec;
}

// An M4A file of AAC.
inline media_test::FixtureSpec M4aSpec(double seconds, int64_t bit_rate) {
  media_test::FixtureSpec spec;
  spec.format = "ipod";
  spec.seconds = seconds;
  spec.audio = {media_test::FixtureAudio{"aac", 48000, 2, bit_rate}};
  return spec;
}

// A QuickTime movie of H.264 at the given rate, with AAC unless silent.
inline media_test::FixtureSpec MovieSpec(int rate_numerator,
                                         int rate_denominator,
                                         bool with_sound = true) {
  media_test::FixtureSpec spec;
  spec.format = "mov";
  spec.seconds = 2;
  media_test::FixtureVideo video;
  video.frame_rate_numerator = rate_numerator;
  video.frame_rate_denominator = rate_denominator;
  spec.video = {video};
  if (with_sound)
    spec.audio = {media_test::FixtureAudio{"aac", 48000, 2, 128000}};
  return spec;
}

// Writes spec to name in folder and returns its path.
inline std::string MakeFixture(const media_test::MediaTestFolder& folder,
                               const std::string& name,
                               const media_test::FixtureSpec& spec) {
  std::string path = folder.File(name);
  std::string error;
  EXPECT_TRUE(media_test::WriteMediaFixture(path, spec, &error)) << error;
  return path;
}

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_MEDIA_FIXTURES_H_
