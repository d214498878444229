// Test support: media files made on the spot with FFmpeg's encoders and
// muxers (WAV, M4A, QuickTime, MPEG-4, WebM), so that tests of the readers
// never need a downloaded sample. The sound is SweepSignal(); the pictures a
// gradient with a moving bar.
#ifndef TSQ_PLATFORM_MEDIA_TEST_MEDIA_FIXTURE_WRITER_H_
#define TSQ_PLATFORM_MEDIA_TEST_MEDIA_FIXTURE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tsq_platform::media::test {

// Interleaved 16-bit samples of a tone sweeping from 200 Hz to 2000 Hz over
// its length, each further channel an octave higher than the one before.
// Unlike a steady tone it never repeats, so a comparison of two copies finds
// the one lag at which they match.
std::vector<int16_t> SweepSignal(int rate,
                                 int channels,
                                 double seconds,
                                 double amplitude = 0.5);

struct FixtureAudio {
  // FFmpeg's encoder name: "pcm_s16le", "aac", "libopus", "libvorbis".
  std::string encoder = "pcm_s16le";
  int sample_rate = 48000;
  int channels = 2;
  int64_t bit_rate = 0;  // 0: the encoder's own choice
};

struct FixtureVideo {
  // FFmpeg's encoder name: "libx264", "libvpx", "libvpx-vp9".
  std::string encoder = "libx264";
  int width = 64;
  int height = 48;
  int frame_rate_numerator = 30;
  int frame_rate_denominator = 1;
};

struct FixtureSpec {
  // FFmpeg's muxer name: "wav", "ipod", "mov", "mp4", "webm", "matroska".
  std::string format;
  double seconds = 1;
  // Video streams come first in the file, then the sound streams.
  std::vector<FixtureVideo> video;
  std::vector<FixtureAudio> audio;
};

// Writes a new file at path. False with the reason in *error.
bool WriteMediaFixture(const std::string& path,
                       const FixtureSpec& spec,
                       std::string* error);

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_MEDIA_FIXTURE_WRITER_H_
