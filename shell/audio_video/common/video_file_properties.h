// What the shell reports about a video file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_FILE_PROPERTIES_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_FILE_PROPERTIES_H_

#include <string>

#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

// The record a VideoPropertiesInterface fills. A new record holds zeros, an
// empty format and rational numbers of 0/1. A plain value owned by its caller.
struct VideoFileProperties {
  RationalNumber duration;    // of the first video track, in seconds
  RationalNumber frame_rate;  // frames per second
  int width = 0;              // pixels
  int height = 0;
  int data_rate = 0;  // estimated bits per second of the video track
  bool has_audio = false;
  // "H.264", "H.263", "HEVC", "AV1", "VP8", "VP9" or "Unknown".
  std::string encoding_format;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_FILE_PROPERTIES_H_
