// The single byte range of a "Range" request header, as media elements send
// it when they seek.
#ifndef TSQ_PLATFORM_MONGOOSE_BYTE_RANGE_H_
#define TSQ_PLATFORM_MONGOOSE_BYTE_RANGE_H_

#include <cstdint>
#include <string_view>

namespace tsq_mongoose {

enum class RangeKind {
  // No usable range: serve the whole file (also for several ranges or a
  // header that does not parse, which a server may ignore).
  kWhole,
  // Serve the bytes of the range.
  kPartial,
  // The range lies past the end of the file: answer 416.
  kUnsatisfiable,
};

// Inclusive byte positions.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// Reads |header| ("bytes=A-B", "bytes=A-" or "bytes=-N") against a file of
// |size| bytes. For kPartial, |range| holds the positions, with the end cut
// to the file's last byte.
RangeKind ParseByteRange(std::string_view header,
                         uint64_t size,
                         ByteRange* range);

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_BYTE_RANGE_H_
