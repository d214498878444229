// Comparing decoded sound with the samples it was made from, for the tests
// of encoded and copied sound tracks.
#ifndef TSQ_PLATFORM_MEDIA_TEST_SOUND_COMPARISON_H_
#define TSQ_PLATFORM_MEDIA_TEST_SOUND_COMPARISON_H_

#include <cstdint>
#include <vector>

namespace tsq_platform::media::test {

// The offset of b against a (b[i + lag] matches a[i]) within +-range
// frames of interleaved stereo, found by the largest correlation.
int BestLag(const std::vector<int16_t>& a,
            const std::vector<int16_t>& b,
            int range);

// The signal-to-noise ratio in dB of b against a at the given lag, over all
// of a; b's missing samples count as silence.
double SnrDb(const std::vector<int16_t>& a,
             const std::vector<int16_t>& b,
             int lag);

// The largest magnitude of the samples in dB of one step.
double PeakDb(const std::vector<int16_t>& samples);

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_SOUND_COMPARISON_H_
