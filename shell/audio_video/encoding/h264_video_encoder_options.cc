/*
 * Validates and compares H.264 encoder options, running the base class's check first and then its
 * own fields.
 */
#include "shell/audio_video/encoding/h264_video_encoder_options.h"

namespace tsq_shell::audio_video {

bool H264VideoEncoderOptions::IsValid() const {
  return EncoderOptionsBase::IsValid() && profile != 0 && bit_rate >= 0;
}

bool H264VideoEncoderOptions::operator==(
    const EncoderOptionsBase& other) const {
  if (!EncoderOptionsBase::operator==(other))
    return false;
  // The cast is valid only if other really is an H264VideoEncoderOptions.
  const auto& h264 = static_cast<const H264VideoEncoderOptions&>(other);
  return profile == h264.profile && bit_rate == h264.bit_rate;
}

}  // namespace tsq_shell::audio_video
