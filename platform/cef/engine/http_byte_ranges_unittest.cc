#include "platform/cef/engine/http_byte_ranges.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_platform::cef_engine {
namespace {

// The engine skips to the start the handlers answer for: a header the
// handlers read as one range must give its first byte, blanks and a sign
// before the number included; anything else gives -1.
TEST(SingleRangeStartTest, AgreesWithTheHandlersReading) {
  struct Case {
    const char* header;
    int64_t start;
  };
  const Case cases[] = {
      {"bytes=0-", 0},         {"bytes=100-", 100},
      {"bytes=10-20", 10},     {"bytes=900-5000", 900},
      {"bytes= 3-4", 3},       {"bytes=+3-4", 3},
      {"Bytes=1-", 1},         {"bytes=3000000000-", 3000000000LL},
      {"bytes=0-9,20-29", -1}, {"bytes=-500", -1},
      {"items=1-", -1},        {"bytes=5", -1},
      {"bytes=9-3", -1},       {"", -1},
      {"bytes=99999999999999999999-", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SingleRangeStart(c.header), c.start) << c.header;
}

TEST(ParseHttpByteRangesTest, KeepsRangesBeforeAFailingPiece) {
  HttpByteRanges ranges;
  EXPECT_FALSE(ParseHttpByteRanges("bytes=0-1,9-3", &ranges));
  EXPECT_EQ(ranges, (HttpByteRanges{{0, 1}}));
  EXPECT_FALSE(ParseHttpByteRanges("bytes=0-1", nullptr));
}

}  // namespace
}  // namespace tsq_platform::cef_engine
