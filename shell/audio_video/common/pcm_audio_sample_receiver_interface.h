// Where a PCM loader delivers the audio it decodes.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_SAMPLE_RECEIVER_INTERFACE_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_SAMPLE_RECEIVER_INTERFACE_H_

#include <cstdint>

namespace tsq_shell::audio_video {

// Takes decoded audio in the shell's working format, 48000 Hz stereo signed
// 16-bit, one block at a time.
//
// Ownership: the caller of a load owns the receiver; the loader only borrows
// it for the duration of PCMAudioLoaderInterface::LoadAudioFile.
//
// Threads: AddSamples runs on the thread that called LoadAudioFile.
class PCMAudioSampleReceiverInterface {
 public:
  virtual ~PCMAudioSampleReceiverInterface() = default;

  // Appends byte_count bytes of whole stereo frames: 4 bytes each, the left
  // sample then the right, each little-endian signed 16-bit. data is borrowed
  // for the call. False refuses the block (for instance a byte count that is
  // not a whole number of frames), which ends the load.
  virtual bool AddSamples(uint8_t* data, int byte_count) = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_PCM_AUDIO_SAMPLE_RECEIVER_INTERFACE_H_
