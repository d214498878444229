// Test support: bodies of any size whose bytes show where they came from,
// and a checksum a page script computes the same way, so that a test can
// tell a whole, ordered body from a cut or shifted one.
#ifndef TSQ_PLATFORM_DEVTOOLS_TEST_BYTE_PATTERN_H_
#define TSQ_PLATFORM_DEVTOOLS_TEST_BYTE_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsq_platform::devtools {

// Byte i is (i * 7 + i / 512) mod 256: no period short enough to hide a
// shifted block.
inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + (i >> 9)) & 255);
  return bytes;
}

// h = h * 31 + byte over unsigned 32-bit, as the pages' checksum() does.
inline uint32_t Checksum(std::string_view bytes) {
  uint32_t h = 0;
  for (unsigned char b : bytes)
    h = h * 31 + b;
  return h;
}

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TEST_BYTE_PATTERN_H_
