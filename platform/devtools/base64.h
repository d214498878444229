// Standard base64 (RFC 4648, with padding), as the DevTools protocol uses for
// binary fields. Pure functions; safe on any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_BASE64_H_
#define TSQ_PLATFORM_DEVTOOLS_BASE64_H_

#include <string>
#include <string_view>

namespace tsq_platform::devtools {

std::string Base64Encode(std::string_view bytes);

// Appends the encoding of `bytes` to `out`, so a large body can be written
// straight into a message being built.
void Base64EncodeAppend(std::string_view bytes, std::string* out);

// Decodes `text` into `out` (replacing its contents). Returns false, leaving
// `out` unspecified, for characters outside the alphabet, a length that is
// not a multiple of four, or padding anywhere but at the end.
bool Base64Decode(std::string_view text, std::string* out);

// Decodes and appends to `out`; on failure `out` keeps its old contents.
bool Base64DecodeAppend(std::string_view text, std::string* out);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BASE64_H_
