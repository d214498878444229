// What the shell reports about an audio file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_FILE_PROPERTIES_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_FILE_PROPERTIES_H_

#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

// The record an AudioPropertiesInterface fills. A new record holds zeros and
// a duration of 0/1. A plain value owned by its caller.
class AudioFileProperties {
 public:
  AudioFileProperties() = default;
  AudioFileProperties(const AudioFileProperties&) = default;
  AudioFileProperties& operator=(const AudioFileProperties&) = default;
  virtual ~AudioFileProperties() = default;

  int bit_rate = 0;  // bits per second
  // Bit depth of the source samples; 0 when the file type does not give one
  // (lossy codecs).
  int bits_per_sample = 0;
  RationalNumber duration;  // seconds
  int channels = 0;
  int sample_rate = 0;  // samples per second
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_FILE_PROPERTIES_H_
