/*
 * Checks which Range header values SingleRangeStart turns into a start offset.
 */
#include "platform/cef/resource_request_job.h"

#include <string>

#include "gtest/gtest.h"

namespace {

using tsq_platform::cef_engine::SingleRangeStart;

TEST(SingleRangeStartTest, OnlyOneRangeWithAStartCounts) {
  struct Case {
    const char* header;
    int64_t start;
  };
  // -1 means no usable start: several ranges, a suffix range, another unit, no dash or no number.
  // The unit's case matters.
  const Case cases[] = {
      {"bytes=0-", 0},         {"bytes=100-", 100},
      {"bytes=10-20", 10},     {"bytes=900-5000", 900},
      {"bytes=0-9,20-29", -1}, {"bytes=-500", -1},
      {"items=1-", -1},        {"bytes=abc-", -1},
      {"bytes=5", -1},         {"", -1},
      {"Bytes=1-", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SingleRangeStart(c.header), c.start) << c.header;
}

}  // namespace
