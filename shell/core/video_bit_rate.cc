/*
 * Picks the first band whose limit lies above the width, so the table must stay in ascending
 * order: 640 gets 1000000, 641 falls into the next band, and 2561 or more passes them all.
 */
#include "shell/core/video_bit_rate.h"

namespace tsq_shell::core {

int GetBitrateForVideo(const geometry::Size& size) {
  struct Band {
    int width_below;
    int bits_per_second;
  };
  static constexpr Band kBands[] = {
      {641, 1000000},   {855, 2500000},   {1281, 6000000},
      {1921, 10000000}, {2561, 20000000},
  };
  for (const Band& band : kBands) {
    if (size.width < band.width_below)
      return band.bits_per_second;
  }
  return 44000000;
}

}  // namespace tsq_shell::core
