/*
 * Checks the bit rate on both sides of every band limit, such as 640 and 641, and at extremes from
 * a negative width to INT_MAX.
 */
#include "shell/core/video_bit_rate.h"

#include <climits>
#include <iterator>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(VideoBitRateTest, GetBitrateForVideoBands) {
  struct Case {
    int width;
    int bitrate;
  };
  const Case kCases[] = {
      {-5, 1000000},    {0, 1000000},        {640, 1000000},   {641, 2500000},
      {854, 2500000},   {855, 6000000},      {1280, 6000000},  {1281, 10000000},
      {1920, 10000000}, {1921, 20000000},    {2560, 20000000}, {2561, 44000000},
      {3840, 44000000}, {INT_MAX, 44000000},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "width " << kCases[i].width);
    // Each width is tried with a huge and a negative height, and the same result shows that the
    // height has no influence.
    EXPECT_EQ(GetBitrateForVideo(geometry::Size{kCases[i].width, 99999}),
              kCases[i].bitrate);
    EXPECT_EQ(GetBitrateForVideo(geometry::Size{kCases[i].width, -1}),
              kCases[i].bitrate);
  }
}

}  // namespace
}  // namespace tsq_shell::core
