// What every encoder of captured frames is told when it starts.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODER_OPTIONS_BASE_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODER_OPTIONS_BASE_H_

#include <string>

#include "shell/core/geometry.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

// The output file, frame size, frame rate and metadata of one encoding. The
// capture process fills it and hands it to the encoder, which owns it from
// then on; the capture process later reads the output path back. A plain
// value; used by one thread at a time.
class EncoderOptionsBase {
 public:
  EncoderOptionsBase() = default;
  EncoderOptionsBase(const EncoderOptionsBase&) = default;
  EncoderOptionsBase& operator=(const EncoderOptionsBase&) = default;
  virtual ~EncoderOptionsBase() = default;

  // The path is not empty; width and height are above 0 and a BGRA frame of
  // that size fits in an int of bytes; the frame rate is valid and above 0.
  virtual bool IsValid() const;

  // The same size, frame rate, output path and metadata, and for subclasses
  // the same subclass with equal fields of its own.
  virtual bool operator==(const EncoderOptionsBase& other) const;

  std::string output_path;
  geometry::Size size;
  // Frames per second.
  RationalNumber frame_rate;
  // May be empty.
  std::string metadata;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODER_OPTIONS_BASE_H_
