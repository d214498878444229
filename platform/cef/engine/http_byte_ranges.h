// The byte ranges of a "Range" request header. The engine, which skips to a
// range's first byte before it reads a handler's answer, and the handlers,
// which answer for the range, read the header with this one parser, so that
// they never disagree on where a 206 answer starts.
//
// Pure string work; safe on any thread.
#ifndef TSQ_PLATFORM_CEF_ENGINE_HTTP_BYTE_RANGES_H_
#define TSQ_PLATFORM_CEF_ENGINE_HTTP_BYTE_RANGES_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tsq_platform::cef_engine {

// One byte range: first and last byte, inclusive; last is -1 for a range
// open to the end of the file.
using HttpByteRange = std::pair<int64_t, int64_t>;
using HttpByteRanges = std::vector<HttpByteRange>;

// Appends the byte ranges of a Range header ("bytes=0-499,1000-") to
// |ranges|. The header must be at least 8 characters long, start with
// "bytes" in any case and hold a "-"; its first six characters are skipped.
// Bounds are read like atoi (leading blanks and a sign allowed, reading stops
// at the first other character) but as 64-bit numbers, so offsets past 2 GiB
// work. The parse fails on an empty piece, a suffix range ("-500"), a first
// byte after the last one, or a bound beyond the 64-bit range; ranges
// appended before the failing piece stay in the list. True when |ranges| is
// not empty afterwards.
bool ParseHttpByteRanges(std::string_view header, HttpByteRanges* ranges);

// The first byte of the header's range when it holds exactly one that
// parses, else -1: where a 206 answer for it starts.
int64_t SingleRangeStart(std::string_view header);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_HTTP_BYTE_RANGES_H_
