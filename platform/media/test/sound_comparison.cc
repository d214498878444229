/*
 * Measures how closely two runs of interleaved stereo samples agree: BestLag() finds a shift in
 * frames, SnrDb() scores the difference at such a shift, and PeakDb() looks at the level of one
 * run alone.
 */
#include "platform/media/test/sound_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tsq_platform::media::test {

int BestLag(const std::vector<int16_t>& a,
            const std::vector<int16_t>& b,
            int range) {
  int best = 0;
  double best_sum = -1e300;
  const int64_t frames = static_cast<int64_t>(a.size() / 2);
  for (int lag = -range; lag <= range; ++lag) {
    double sum = 0;
    for (int64_t i = 0; i < frames; ++i) {
      const int64_t j = i + lag;
      if (j < 0 || 2 * j + 1 >= static_cast<int64_t>(b.size()))
        continue;
      sum += static_cast<double>(a[2 * i]) * b[2 * j] +
             static_cast<double>(a[2 * i + 1]) * b[2 * j + 1];
    }
    // The strict comparison keeps the lowest lag on a tie, so silent input gives -range.
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

double SnrDb(const std::vector<int16_t>& a,
             const std::vector<int16_t>& b,
             int lag) {
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The lag counts frames and i counts samples: lag 3 pairs a[0] with b[6].
    const int64_t j = static_cast<int64_t>(i) + 2 * lag;
    const double other =
        j >= 0 && j < static_cast<int64_t>(b.size()) ? b[j] : 0.0;
    signal += static_cast<double>(a[i]) * a[i];
    noise += (a[i] - other) * (a[i] - other);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

double PeakDb(const std::vector<int16_t>& samples) {
  // Starting at 1 makes silence 0 dB, as log10(0) is not finite; a sample of -32768 gives about
  // 90.3 dB.
  int peak = 1;
  for (int16_t value : samples)
    peak = std::max(peak, std::abs(static_cast<int>(value)));
  return 20 * std::log10(peak);
}

}  // namespace tsq_platform::media::test
