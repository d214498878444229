#include "shell/audio_video/encoding/image_quant_wrapper.h"

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

// libimagequant's fastest setting: a capture quantizes every frame.
constexpr int kQuantizationSpeed = 10;

size_t PixelCount(const geometry::Size& size) {
  if (size.width <= 0 || size.height <= 0)
    return 0;
  return static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
}

}  // namespace

ImageQuantWrapper::ImageQuantWrapper(const uint8_t* rgba_pixels,
                                     const geometry::Size& size,
                                     int max_colors)
    : ImageQuantWrapper(liq_attr_create(), rgba_pixels, size, max_colors) {}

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
  image_ = liq_image_create_rgba(attributes_, rgba_pixels_, size_.width,
                                 size_.height, 0);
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
