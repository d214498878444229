// Decodes arbitrary bytes through the fast path for the browser's own PNGs.
// Whatever it takes must decode exactly as libpng decodes it, and nothing
// may crash or read out of bounds. Every whole chunk's CRC is put
// right first, so that mutations reach the decompression and the filters
// rather than stopping at the checksums.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/devtools/png_decoder.h"

using tsq_platform::devtools::Bitmap;

namespace {

void FixChunkChecksums(std::string* png) {
  size_t at = 8;
  while (png->size() >= at + 12) {
    const auto* p = reinterpret_cast<const uint8_t*>(png->data() + at);
    const uint64_t length = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) |
                            (uint64_t{p[2]} << 8) | p[3];
    if (png->size() - at - 12 < length)
      return;
    const uint32_t crc = libdeflate_crc32(0, p + 4, length + 4);
    for (int i = 0; i < 4; ++i)
      (*png)[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += length + 12;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  FixChunkChecksums(&input);
  const std::string_view png = input;
  Bitmap fast;
  // What the fast path declines is libpng's alone, as it always was; libpng
  // is not what this target checks (it allocates a chunk's claimed length
  // before reading it, gigabytes and seconds for a file of 200 bytes).
  if (!tsq_platform::devtools::DecodeBrowserPng(png, &fast))
    return 0;
  Bitmap general;
  std::string error;
  if (!tsq_platform::devtools::DecodePngWithLibpng(png, &general, &error) ||
      general.width != fast.width || general.height != fast.height ||
      general.bgra != fast.bgra) {
    __builtin_trap();
  }
  return 0;
}
