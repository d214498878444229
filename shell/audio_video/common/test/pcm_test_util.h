// Test support for PCM loaders: a receiver that keeps what it is given, and a
// comparison of decoded audio with a reference that finds their alignment.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_TEST_PCM_TEST_UTIL_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_TEST_PCM_TEST_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video::test {

// Keeps every block as interleaved stereo samples. Refuses blocks that are
// not whole frames, and every block once refuse_after blocks were taken.
class CollectingReceiver : public PCMAudioSampleReceiverInterface {
 public:
  CollectingReceiver() = default;
  explicit CollectingReceiver(int refuse_after) : refuse_after_(refuse_after) {}

  bool AddSamples(uint8_t* data, int byte_count) override;

  const std::vector<int16_t>& samples() const { return samples_; }
  size_t frames() const { return samples_.size() / 2; }
  int calls() const { return calls_; }

 private:
  std::vector<int16_t> samples_;
  int calls_ = 0;
  int refuse_after_ = -1;
};

// How well actual matches expected (both interleaved stereo) when actual's
// frame i is compared with expected's frame i + lag.
struct PcmMatch {
  int lag = 0;
  double snr_db = -1000;  // expected's energy over the difference's
};

// The lag in [-max_lag, max_lag] with the best match, compared over at most
// window frames from frame `from` of actual.
PcmMatch MatchPcm(const std::vector<int16_t>& actual,
                  const std::vector<int16_t>& expected,
                  int max_lag,
                  size_t from = 0,
                  size_t window = 12000);

// A time range and whether every loader takes it: a valid start at or after
// 0, and at least one sample period unless the range runs to the end.
struct LoaderRangeCase {
  const char* name;
  RationalNumber start;
  RationalNumber end;
  bool loads;
};
std::vector<LoaderRangeCase> LoaderRangeCases();

// Interleaved stereo from interleaved mono: each sample on both sides.
std::vector<int16_t> MonoToStereo(const std::vector<int16_t>& mono);

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_TEST_PCM_TEST_UTIL_H_
