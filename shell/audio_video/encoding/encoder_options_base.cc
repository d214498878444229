/*
 * Checks encoder options for use and for equality; the size goes through BgraFrameLength(), so
 * options and frame queue share one limit.
 */
#include "shell/audio_video/encoding/encoder_options_base.h"

#include <typeinfo>

#include "shell/audio_video/encoding/encoding_frame_queue.h"

namespace tsq_shell::audio_video {

bool EncoderOptionsBase::IsValid() const {
  return !output_path.empty() && BgraFrameLength(size) > 0 &&
         frame_rate.IsValid() && frame_rate > RationalNumber(0, 1);
}

bool EncoderOptionsBase::operator==(const EncoderOptionsBase& other) const {
  // Comparing dynamic types first keeps a base object from equalling a subclass object.
  return typeid(*this) == typeid(other) && size == other.size &&
         frame_rate == other.frame_rate && output_path == other.output_path &&
         metadata == other.metadata;
}

}  // namespace tsq_shell::audio_video
