/*
 * Runs ParseByteRange() over a table of headers and file sizes and checks the outcome and, for
 * partial ranges, both positions. The rows cover cutting at the file's end, empty files and
 * headers that fall back to the whole file.
 */
#include "platform/mongoose/byte_range.h"

#include <gtest/gtest.h>

namespace tsq_mongoose {
namespace {

struct RangeCase {
  const char* header;
  uint64_t size;
  RangeKind kind;
  // Inclusive positions, compared only for kPartial rows; the zeros in other rows are fillers.
  uint64_t first;
  uint64_t last;
};

TEST(ParseByteRangeTest, SingleRangesAgainstTheFileSize) {
  const RangeCase kCases[] = {
      {"bytes=0-9", 100, RangeKind::kPartial, 0, 9},
      {"bytes=10-", 100, RangeKind::kPartial, 10, 99},
      {"bytes=-10", 100, RangeKind::kPartial, 90, 99},
      {"bytes=-500", 100, RangeKind::kPartial, 0, 99},
      {"bytes=95-500", 100, RangeKind::kPartial, 95, 99},
      {"bytes=99-99", 100, RangeKind::kPartial, 99, 99},
      {"Bytes = 1-2 ", 100, RangeKind::kPartial, 1, 2},
      {"bytes=100-", 100, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=200-300", 100, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-5", 0, RangeKind::kUnsatisfiable, 0, 0},
      // Forms a server may ignore: the whole file is served.
      {"bytes=0-1,5-6", 100, RangeKind::kWhole, 0, 0},
      {"bytes=5-2", 100, RangeKind::kWhole, 0, 0},
      {"bytes=abc", 100, RangeKind::kWhole, 0, 0},
      {"bytes=-", 100, RangeKind::kWhole, 0, 0},
      {"bytes=+1-2", 100, RangeKind::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, RangeKind::kWhole, 0, 0},
      {"items=0-9", 100, RangeKind::kWhole, 0, 0},
      {"", 100, RangeKind::kWhole, 0, 0},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every failing row.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const RangeCase& c = kCases[i];
    ByteRange range;
    RangeKind kind = ParseByteRange(c.header, c.size, &range);
    EXPECT_EQ(c.kind, kind) << "case " << i << ": " << c.header;
    // The parser leaves the range at its defaults for other outcomes, so comparing positions would
    // only repeat a kind mismatch already reported.
    if (c.kind == RangeKind::kPartial && kind == RangeKind::kPartial) {
      EXPECT_EQ(c.first, range.first) << "case " << i << ": " << c.header;
      EXPECT_EQ(c.last, range.last) << "case " << i << ": " << c.header;
    }
  }
}

}  // namespace
}  // namespace tsq_mongoose
