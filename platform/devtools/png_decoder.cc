#include "platform/devtools/png_decoder.h"

#include <png.h>

#include <cstring>
#include <utility>
#include <vector>

namespace tsq_platform::devtools {

bool DecodePng(std::string_view png, Bitmap* bitmap, std::string* error) {
  std::vector<uint8_t> storage = std::move(bitmap->bgra);
  *bitmap = Bitmap();
  // libpng's simplified reader reports errors by return value; the classic
  // interface would long-jump through this C++ frame.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    *error = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  if (static_cast<long long>(image.width) * image.height > kMaxDecodedPixels ||
      image.width == 0 || image.height == 0) {
    *error = "PNG size out of range";
    png_image_free(&image);
    return false;
  }
  // Colour values are taken as stored: no gamma or colour-space conversion.
  image.flags &= ~PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB;
  image.format = PNG_FORMAT_BGRA;
  Bitmap decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  // Storage of the right size is written over as it is: neither allocated
  // nor cleared first, which for a large frame costs about as much as the
  // decoding's own writing.
  decoded.bgra = std::move(storage);
  decoded.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.bgra.data(),
                             static_cast<png_int_32>(decoded.stride()),
                             nullptr)) {
    *error = std::string("PNG decoding failed: ") + image.message;
    png_image_free(&image);
    return false;
  }
  *bitmap = std::move(decoded);
  return true;
}

}  // namespace tsq_platform::devtools
