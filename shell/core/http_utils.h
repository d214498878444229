// The small pieces of HTTP that the resource handlers produce themselves: the
// date header, the MIME type of a file extension and the byte ranges of a
// Range header.
//
// Pure string work, independent of the C locale; safe on any thread.
#ifndef TSQ_SHELL_CORE_HTTP_UTILS_H_
#define TSQ_SHELL_CORE_HTTP_UTILS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/cef/engine/http_byte_ranges.h"

namespace tsq_shell::core {

// One byte range: first and last byte, inclusive; last is -1 for a range
// open to the end of the file.
using HttpByteRange = tsq_platform::cef_engine::HttpByteRange;
using HttpByteRanges = tsq_platform::cef_engine::HttpByteRanges;

// One row of kBasicMimeTypes: an extension without the dot, and its type.
struct MimeTypeEntry {
  const char* extension;
  const char* mime_type;
};

// The extensions the handlers know, searched in order; the last row is
// {nullptr, nullptr}.
extern const MimeTypeEntry kBasicMimeTypes[];

// Writes |time| (seconds since 1970) as an HTTP date in UTC, such as
// "Mon, 07 Mar 2022 14:05:09 GMT", into |buffer| of |size| bytes. False for
// a null buffer, a size of 0, a time that cannot be broken down, or a text
// that does not fit.
bool GetHttpResponseTime(long time, char* buffer, unsigned int size);

// Writes the MIME type of |extension| (without the dot, any letter case) into
// |buffer| of |size| bytes. False for a null argument, a size of 0, an
// unknown extension or a type that does not fit.
bool GetMimeType(const char* extension, char* buffer, unsigned int size);

// Appends the byte ranges of a Range header ("bytes=0-499,1000-") to
// |ranges|. The header must be at least 8 characters long, start with
// "bytes" in any case and hold a "-"; its first six characters are skipped.
// Bounds are read like atoi but as 64-bit numbers, so offsets past 2 GiB
// work. The parse fails on an empty piece, a suffix range ("-500"), a first
// byte after the last one, or a bound beyond the 64-bit range; ranges
// appended before the failing piece stay in the list. True when |ranges| is
// not empty afterwards. The engine reads the header with the same parser
// (platform/cef/engine/http_byte_ranges.h), so a 206 answer starts where it skips to.
bool ParseHttpRangeRequestString(const char* header, HttpByteRanges* ranges);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_HTTP_UTILS_H_
