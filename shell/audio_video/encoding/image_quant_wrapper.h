// One quantizer thread's use of libimagequant: reduces a picture to a palette
// and palette indices.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_IMAGE_QUANT_WRAPPER_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_IMAGE_QUANT_WRAPPER_H_

#include <gif_lib.h>
#include <libimagequant.h>

#include <cstdint>
#include <vector>

#include "shell/core/geometry.h"

namespace tsq_shell::audio_video {

// Quantizes the RGBA picture it was given, again on every QuantizeImage(),
// at libimagequant's fastest speed, into at most max_colors colours, without
// the library's float copy of the whole picture (it converts row by row). The
// picture is read in place, so the caller refills it between quantizations.
// The steps run in order: QuantizeImage(), SetDitheringLevel(),
// WriteRemappedImage(), then GetPaletteAsGifColorType() and
// remapped_pixels(). A step whose libimagequant object is missing (the
// library could not make it) fails instead of calling into the library.
//
// Ownership: one per quantizer thread, which owns it and the picture. Used
// by that thread only.
class ImageQuantWrapper {
 public:
  // rgba_pixels is not owned, holds size.width x size.height 4-byte pixels
  // and must outlive this object.
  ImageQuantWrapper(const uint8_t* rgba_pixels,
                    const geometry::Size& size,
                    int max_colors);
  ImageQuantWrapper(const ImageQuantWrapper&) = delete;
  ImageQuantWrapper& operator=(const ImageQuantWrapper&) = delete;
  virtual ~ImageQuantWrapper();

  // Drops the previous result and makes a new palette for the picture.
  virtual bool QuantizeImage();
  // From 0.0 (none) to 1.0 (full), for the next WriteRemappedImage().
  virtual bool SetDitheringLevel(float level);
  // Fills remapped_pixels() with one palette index per pixel.
  virtual bool WriteRemappedImage();
  // Exactly as many entries as the palette size asked for: the palette's
  // colours first, then black. Alpha is dropped. Empty without a palette.
  virtual std::vector<GifColorType> GetPaletteAsGifColorType();

  // Width x height indices, rows top first.
  const std::vector<uint8_t>& remapped_pixels() const {
    return remapped_pixels_;
  }

 protected:
  // Takes attributes over; null stands for attributes libimagequant could
  // not make, after which every step fails.
  ImageQuantWrapper(liq_attr* attributes,
                    const uint8_t* rgba_pixels,
                    const geometry::Size& size,
                    int max_colors);

 private:
  void ReleaseResultAndImage();
  // The library's reader of the picture's rows; user_info is the wrapper.
  static void ReadRow(liq_color row_out[], int row, int width, void* user_info);

  liq_attr* attributes_;
  liq_image* image_ = nullptr;
  liq_result* result_ = nullptr;
  std::vector<uint8_t> remapped_pixels_;
  const geometry::Size size_;
  const uint8_t* const rgba_pixels_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_IMAGE_QUANT_WRAPPER_H_
