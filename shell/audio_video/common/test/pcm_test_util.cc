/*
 * Gathers decoded blocks into one sample vector and scores such a vector against a reference by
 * brute force, computing a signal-to-noise ratio at each candidate lag. The range table and the
 * mono expansion supply inputs and expected values for loader tests.
 */
#include "shell/audio_video/common/test/pcm_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tsq_shell::audio_video::test {

bool CollectingReceiver::AddSamples(uint8_t* data, int byte_count) {
  if (!data || byte_count < 0 || byte_count % 4 != 0)
    return false;
  // A negative refuse_after_ means no limit. Refused blocks leave calls_ and samples_ unchanged,
  // while an accepted empty block still counts.
  if (refuse_after_ >= 0 && calls_ >= refuse_after_)
    return false;
  ++calls_;
  size_t old_size = samples_.size();
  // Two bytes make one sample, so an 8-byte block adds 4 entries, or 2 frames.
  samples_.resize(old_size + static_cast<size_t>(byte_count) / 2);
  memcpy(samples_.data() + old_size, data, static_cast<size_t>(byte_count));
  return true;
}

PcmMatch MatchPcm(const std::vector<int16_t>& actual,
                  const std::vector<int16_t>& expected,
                  int max_lag,
                  size_t from,
                  size_t window) {
  PcmMatch best;
  const int64_t actual_frames = static_cast<int64_t>(actual.size() / 2);
  const int64_t expected_frames = static_cast<int64_t>(expected.size() / 2);
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    // These bounds keep both i and i + lag inside their vectors: with from 0 and lag -5, i starts
    // at 5, against expected frame 0.
    int64_t begin = std::max<int64_t>(static_cast<int64_t>(from), -lag);
    int64_t end = std::min<int64_t>({actual_frames, expected_frames - lag,
                                     static_cast<int64_t>(from + window)});
    // Overlaps under 100 frames are not scored; if no lag qualifies, the result keeps lag 0 and
    // -1000 dB.
    if (end - begin < 100)
      continue;
    double signal = 0;
    double noise = 0;
    for (int64_t i = begin; i < end; ++i) {
      for (int c = 0; c < 2; ++c) {
        double e = expected[static_cast<size_t>((i + lag) * 2 + c)];
        double a = actual[static_cast<size_t>(i * 2 + c)];
        signal += e * e;
        noise += (a - e) * (a - e);
      }
    }
    // Adding 1 keeps the ratio finite when the difference or the signal is zero; two silent inputs
    // score 0 dB.
    double snr = 10 * std::log10((signal + 1) / (noise + 1));
    // The strict comparison lets the lowest lag win a tie.
    if (snr > best.snr_db) {
      best.snr_db = snr;
      best.lag = lag;
    }
  }
  return best;
}

std::vector<LoaderRangeCase> LoaderRangeCases() {
  const RationalNumber one(1, 1);
  const RationalNumber invalid(1, 0);
  return {
      {"half a sample period", one, one + RationalNumber(1, 96000), false},
      {"one sample period", one, one + kTSQAudioSamplePeriod, true},
      {"zero length", one, one, false},
      {"end before start", RationalNumber(2, 1), one, false},
      {"negative start", RationalNumber(-1, 2), one, false},
      {"invalid start", invalid, one, false},
      {"invalid end", RationalNumber(0, 1), invalid, false},
      {"to the end", RationalNumber(0, 1), kEndOfMedia, true},
  };
}

std::vector<int16_t> MonoToStereo(const std::vector<int16_t>& mono) {
  std::vector<int16_t> stereo(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i)
    stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  return stereo;
}

}  // namespace tsq_shell::audio_video::test
