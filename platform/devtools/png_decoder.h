// Decodes the PNG images the browser returns (screenshots, captured frames)
// into BGRA bitmaps, losslessly: 8-bit colour values come out exactly as
// stored. Pure functions; safe on any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_PNG_DECODER_H_
#define TSQ_PLATFORM_DEVTOOLS_PNG_DECODER_H_

#include <string>
#include <string_view>

#include "platform/devtools/bitmap.h"

namespace tsq_platform::devtools {

// Images larger than this many pixels are refused rather than allocated.
inline constexpr long long kMaxDecodedPixels = 16384LL * 16384LL;

// Decodes `png` into `bitmap`, into the storage `bitmap` already holds when
// it holds any. The browser's own kind of PNG takes the fast path below. On
// failure returns false with `error` set and leaves `bitmap` empty. Grey,
// palette and RGB images get alpha 255.
bool DecodePng(std::string_view png, Bitmap* bitmap, std::string* error);

// The browser's own kind of PNG: 8-bit RGB or RGBA, not interlaced, with no
// chunk that would change a value (gamma, a colour profile, a transparent
// colour). Decoded with libdeflate and a plain unfiltering, about twice as
// fast as libpng, with the same result. False for any other kind and for a
// broken one, leaving `bitmap`'s size as it was and its storage unspecified.
bool DecodeBrowserPng(std::string_view png, Bitmap* bitmap);

// Any PNG, through libpng, which `DecodePng` leaves every PNG to that
// `DecodeBrowserPng` does not take.
bool DecodePngWithLibpng(std::string_view png,
                         Bitmap* bitmap,
                         std::string* error);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_PNG_DECODER_H_
