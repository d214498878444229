#include "shell/audio_video/encoding/gif_encoder_options.h"

#include <algorithm>
#include <iterator>

namespace tsq_shell::audio_video {
namespace {

// A GIF stores its screen and image sizes in 16 bits.
constexpr int kMaxGifSide = 65535;

}  // namespace

bool GifEncoderOptions::IsValid() const {
  // Compared as unsigned, so a negative level fails as well.
  return EncoderOptionsBase::IsValid() && loop_count >= 0 &&
         static_cast<unsigned>(dither_level) <= 100 &&
         MaxGifColorsIsValid(max_colors) && size.width <= kMaxGifSide &&
         size.height <= kMaxGifSide;
}

bool GifEncoderOptions::operator==(const EncoderOptionsBase& other) const {
  if (!EncoderOptionsBase::operator==(other))
    return false;
  const auto& gif = static_cast<const GifEncoderOptions&>(other);
  return loop_count == gif.loop_count && max_colors == gif.max_colors &&
         dither_level == gif.dither_level;
}

// static
bool GifEncoderOptions::MaxGifColorsIsValid(int max_colors) {
  return std::find(std::begin(kValidMaxColors), std::end(kValidMaxColors),
                   max_colors) != std::end(kValidMaxColors);
}

}  // namespace tsq_shell::audio_video
