// Turning raw pixel buffers into complete PNG and JPEG files held in memory.
// Both functions keep no state between calls and are reentrant: capture
// threads and request workers may convert images at the same time.
#ifndef TSQ_SHELL_CORE_IMAGE_UTILS_H_
#define TSQ_SHELL_CORE_IMAGE_UTILS_H_

#include <string>

namespace tsq_shell::core {

// The layout of a JPEG source pixel. The fourth byte of BGRA and RGBA pixels
// is not used.
enum ColorMode {
  kColorModeBGRA = 0,  // 4 bytes a pixel
  kColorModeRGBA = 1,  // 4 bytes a pixel
  kColorModeRGB = 2,   // 3 bytes a pixel
};

// Longest software text the JPEG writer can label a file with: the Exif
// segment's 16-bit length field must hold the text and 35 bytes more.
inline constexpr unsigned kMaxJpegSoftwareTextLength = 65500;

// Writes `pixels` (top row first; blue, green, red and alpha samples of
// `bit_depth` 8 or 16, 16-bit samples most significant byte first) as an
// RGBA PNG into `*png`, replacing its content. `row_stride` is the distance
// in bytes from one row to the next and must cover a whole row of pixels.
// A non-empty `software` is stored in a "Software" text chunk. When the
// first pixel's alpha is 0 every alpha value is written inverted (capture
// frames carry no alpha and arrive with it cleared).
// Returns false after logging an ERROR on bad arguments or a library
// failure; `*png` then holds no usable image.
bool ConvertBGRAImageToPng(const void* pixels,
                           int width,
                           int height,
                           int bit_depth,
                           int row_stride,
                           const char* software,
                           std::string* png);

// Writes `pixels` (top row first, rows contiguous, `mode` bytes a pixel) as a
// baseline JPEG of `quality` 0 to 100 into `jpeg`. A non-empty `text` of at
// most kMaxJpegSoftwareTextLength bytes is stored as the Exif Software tag;
// a longer one is left out with a WARNING. Returns false after logging an
// ERROR on bad arguments or a library failure, leaving `jpeg` unchanged.
bool ConvertRawImageToJpeg(const void* pixels,
                           unsigned width,
                           unsigned height,
                           ColorMode mode,
                           int quality,
                           const char* text,
                           std::string& jpeg);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_IMAGE_UTILS_H_
