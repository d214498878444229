// Decoding a time range of an audio file into the shell's working format.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_LOADER_INTERFACE_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_LOADER_INTERFACE_H_

#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

class PCMAudioSampleReceiverInterface;

// Decodes the first audio track of one file to 48000 Hz stereo signed 16-bit
// PCM and hands it to a receiver in blocks of interleaved little-endian
// frames. The media factory makes one per load; the caller owns it.
//
// Threads: a load runs entirely on the calling thread.
class PCMAudioLoaderInterface {
 public:
  virtual ~PCMAudioLoaderInterface() = default;

  // Decodes [start, end) of path (NUL-terminated UTF-8) into receiver. Both
  // times are seconds of the file's time line; end may be kEndOfMedia,
  // meaning up to the end of the file. The range must start at 0 or later and
  // be at least one sample period (kTSQAudioSamplePeriod) long. A start at or
  // past the end of the file succeeds without samples. On failure, samples
  // already handed over stay with the receiver. Blocks while decoding.
  virtual bool LoadAudioFile(const char* path,
                             const RationalNumber& start,
                             const RationalNumber& end,
                             PCMAudioSampleReceiverInterface& receiver) = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_LOADER_INTERFACE_H_
