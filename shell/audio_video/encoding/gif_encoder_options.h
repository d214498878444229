// What the GIF encoder is told when it starts.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_OPTIONS_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_OPTIONS_H_

#include "shell/audio_video/encoding/encoder_options_base.h"

namespace tsq_shell::audio_video {

// The palette sizes a GIF capture may ask for: every power of two a GIF
// colour table can have, from 2 up.
inline constexpr int kValidMaxColors[] = {2, 4, 8, 16, 32, 64, 128, 256};

// The base's options plus the animation's loop count, palette size and
// dither strength. The defaults are all invalid, so a record the capture
// page did not fill fails IsValid(). A plain value.
class GifEncoderOptions : public EncoderOptionsBase {
 public:
  // The base's test, a loop count of 0 or more, a dither level of 0 to 100,
  // a palette size from kValidMaxColors, and a width and height that fit the
  // 16-bit fields of a GIF (a larger picture would be written with a wrapped
  // size).
  bool IsValid() const override;
  // The base's comparison plus equal loop count, palette size and dither
  // level.
  bool operator==(const EncoderOptionsBase& other) const override;

  // Whether max_colors is one of kValidMaxColors.
  static bool MaxGifColorsIsValid(int max_colors);

  // How many times the animation plays: 0 forever, 1 once, n > 1 n times.
  int loop_count = -1;
  // The palette size of every frame.
  int max_colors = 0;
  // Dithering strength in per cent: 0 none, 100 full.
  int dither_level = -1;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_OPTIONS_H_
