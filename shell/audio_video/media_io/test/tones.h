// Test support: stereo test signals whose loudness changes from second to
// second, and their per-second loudness, for checking sound that went through
// a lossy codec.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_TONES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_TONES_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace tsq_shell::audio_video::test {

// One channel at 48 kHz: silence for `lead` samples, then a sine of the given
// frequency whose amplitude starts at `amplitude` and grows by `step` each
// second.
inline std::vector<int16_t> MakeTone(int64_t samples,
                                     double frequency,
                                     double amplitude,
                                     double step,
                                     int64_t lead = 0) {
  std::vector<int16_t> tone(static_cast<size_t>(samples), 0);
  for (int64_t i = lead; i < samples; ++i) {
    const double t = static_cast<double>(i - lead) / 48000;
    const double level = amplitude + step * std::floor(t);
    tone[i] = static_cast<int16_t>(
        std::lround(level * std::sin(2 * M_PI * frequency * t)));
  }
  return tone;
}

// The root mean square of each whole or partial second of samples[first..],
// taking every `stride`-th value from `first` (2 and 0 or 1 for one channel of
// interleaved stereo).
inline std::vector<double> RmsPerSecond(const std::vector<int16_t>& samples,
                                        size_t stride = 1,
                                        size_t first = 0) {
  std::vector<double> rms;
  double sum = 0;
  int64_t count = 0;
  for (size_t i = first; i < samples.size(); i += stride) {
    sum += static_cast<double>(samples[i]) * samples[i];
    if (++count == 48000) {
      rms.push_back(std::sqrt(sum / count));
      sum = 0;
      count = 0;
    }
  }
  if (count)
    rms.push_back(std::sqrt(sum / count));
  return rms;
}

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_TONES_H_
