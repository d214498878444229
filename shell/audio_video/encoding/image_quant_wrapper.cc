#include "shell/audio_video/encoding/image_quant_wrapper.h"

#include <cstdlib>
#include <cstring>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

// libimagequant's fastest setting: a capture quantizes every frame.
constexpr int kQuantizationSpeed = 10;

// To remap a picture of up to about four million pixels libimagequant first
// asks for a float copy of all of it (16 bytes a pixel: 33 MB for a full-HD
// frame, per quantizer thread), and converts the rows one at a time when it
// cannot have that copy, with the same indices and palette. None of its
// other blocks comes near this size, so refusing larger blocks keeps each
// quantizer's working set at a few megabytes and costs no speed. The
// picture is handed over row by row (QuantizeImage()): an image made from
// the whole picture at once sets up its row buffer twice on that path and
// loses the first.
constexpr size_t kLargestLibraryBlock = size_t{4} << 20;

void* AllocateLibraryBlock(size_t size) {
  return size > kLargestLibraryBlock ? nullptr : std::malloc(size);
}

size_t PixelCount(const geometry::Size& size) {
  if (size.width <= 0 || size.height <= 0)
    return 0;
  return static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
}

}  // namespace

ImageQuantWrapper::ImageQuantWrapper(const uint8_t* rgba_pixels,
                                     const geometry::Size& size,
                                     int max_colors)
    : ImageQuantWrapper(
          liq_attr_create_with_allocator(AllocateLibraryBlock, std::free),
          rgba_pixels,
          size,
          max_colors) {}

ImageQuantWrapper::ImageQuantWrapper(liq_attr* attributes,
                                     const uint8_t* rgba_pixels,
                                     const geometry::Size& size,
                                     int max_colors)
    : attributes_(attributes),
      remapped_pixels_(PixelCount(size), 0),
      size_(size),
      rgba_pixels_(rgba_pixels) {
  if (!attributes_) {
    TSQ_LOG(ERROR) << "ImageQuant Error: Could not create the quantization "
                      "attributes.";
    return;
  }
  liq_set_speed(attributes_, kQuantizationSpeed);
  liq_set_max_colors(attributes_, max_colors);
}

ImageQuantWrapper::~ImageQuantWrapper() {
  ReleaseResultAndImage();
  if (attributes_)
    liq_attr_destroy(attributes_);
}

bool ImageQuantWrapper::QuantizeImage() {
  ReleaseResultAndImage();
  if (!attributes_ || !rgba_pixels_)
    return false;
  // Gamma 0 is the library's default.
  image_ = liq_image_create_custom(attributes_, &ImageQuantWrapper::ReadRow,
                                   this, size_.width, size_.height, 0);
  if (!image_)
    return false;
  const liq_error error = liq_image_quantize(image_, attributes_, &result_);
  return error == LIQ_OK && result_ != nullptr;
}

bool ImageQuantWrapper::SetDitheringLevel(float level) {
  return result_ && liq_set_dithering_level(result_, level) == LIQ_OK;
}

bool ImageQuantWrapper::WriteRemappedImage() {
  return result_ && image_ &&
         liq_write_remapped_image(result_, image_, remapped_pixels_.data(),
                                  remapped_pixels_.size()) == LIQ_OK;
}

std::vector<GifColorType> ImageQuantWrapper::GetPaletteAsGifColorType() {
  if (!result_ || !attributes_)
    return {};
  const liq_palette* palette = liq_get_palette(result_);
  if (!palette)
    return {};
  const int size = liq_get_max_colors(attributes_);
  if (size <= 0)
    return {};
  std::vector<GifColorType> colors(static_cast<size_t>(size),
                                   GifColorType{0, 0, 0});
  for (unsigned int i = 0; i < palette->count && i < colors.size(); ++i) {
    colors[i].Red = palette->entries[i].r;
    colors[i].Green = palette->entries[i].g;
    colors[i].Blue = palette->entries[i].b;
  }
  return colors;
}

// static
void ImageQuantWrapper::ReadRow(liq_color row_out[],
                                int row,
                                int width,
                                void* user_info) {
  static_assert(sizeof(liq_color) == 4, "a liq_color is an RGBA pixel");
  const auto* wrapper = static_cast<const ImageQuantWrapper*>(user_info);
  const size_t stride = static_cast<size_t>(wrapper->size_.width) * 4;
  std::memcpy(row_out,
              wrapper->rgba_pixels_ + static_cast<size_t>(row) * stride,
              static_cast<size_t>(width) * sizeof(liq_color));
}

void ImageQuantWrapper::ReleaseResultAndImage() {
  if (result_) {
    liq_result_destroy(result_);
    result_ = nullptr;
  }
  if (image_) {
    liq_image_destroy(image_);
    image_ = nullptr;
  }
}

}  // namespace tsq_shell::audio_video
