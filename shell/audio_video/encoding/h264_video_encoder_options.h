// What the H.264 movie encoder is told when it starts.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_H264_VIDEO_ENCODER_OPTIONS_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_H264_VIDEO_ENCODER_OPTIONS_H_

#include "shell/audio_video/encoding/encoder_options_base.h"

namespace tsq_shell::audio_video {

// The base's options plus the H.264 profile and bit rate. A plain value.
class H264VideoEncoderOptions : public EncoderOptionsBase {
 public:
  // The base's test, a profile other than 0 and a bit rate of 0 or more.
  bool IsValid() const override;
  // The base's comparison plus equal profile and bit rate.
  bool operator==(const EncoderOptionsBase& other) const override;

  // 1 baseline, 2 main, 3 high; the encoder takes any other value but 0 as
  // high.
  int profile = 3;
  // Average bits per second; 0 lets the encoder choose from the width.
  int bit_rate = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_H264_VIDEO_ENCODER_OPTIONS_H_
