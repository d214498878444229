// Waveform bytes from decoded audio as it streams in, without keeping the
// samples.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_WAVEFORM_REDUCER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_WAVEFORM_REDUCER_H_

#include <cstdint>
#include <vector>

#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"

namespace tsq_shell::audio_video {

// A sample scaled to a waveform byte, in the format PCMAudioBuffer defines:
// single precision, by the float nearest 127/32767 when it is 0 or more and
// by 1/256 below 0, truncated toward zero.
int8_t ScaleWaveformSample(int16_t sample);

// Reduces the stereo frames a PCM loader delivers to n buckets of the
// waveform format (PCMAudioBuffer's), keeping 2 bytes of output a bucket
// and channel rather than the samples.
//
// A bucket's bounds depend on the whole count S, which a decode tells only
// at its end. A reducer made without the count keeps each frame as its two
// scaled bytes up to max_stored_frames and reduces them at Finish(); past
// that it only counts, and a second reducer made with the count from the
// first buckets a second decode as it arrives. Either way the bytes equal
// the reduction of the whole buffer.
//
// Ownership: the caller's, for one or two loads. Threads: one at a time; a
// loader calls AddSamples on the thread that called it.
class WaveformReducer : public PCMAudioSampleReceiverInterface {
 public:
  // The frames a reducer of unknown count keeps by default: 32 Mi frames,
  // 64 MiB, a little over 11 minutes.
  static constexpr int64_t kDefaultMaxStoredFrames = int64_t{1} << 25;

  // n buckets (above 0). frame_count: the count of the frames to come, or
  // -1 when it is not known.
  WaveformReducer(int n,
                  int64_t frame_count,
                  int64_t max_stored_frames = kDefaultMaxStoredFrames);
  WaveformReducer(const WaveformReducer&) = delete;
  WaveformReducer& operator=(const WaveformReducer&) = delete;
  ~WaveformReducer() override;

  // Takes whole frames as PCMAudioBuffer::AddSamples does; a block that is
  // not is refused.
  bool AddSamples(uint8_t* data, int byte_count) override;

  // Frames received so far.
  int64_t frames_received() const { return received_; }
  // Whether the frames could not all be kept: the count is known now, and a
  // second pass with a reducer made with it gives the bytes.
  bool needs_second_pass() const { return frame_count_ < 0 && overflowed_; }

  // Appends the left channel's 2n bytes and then the right channel's to
  // bytes. False (bytes unchanged) after an overflow. With a known count, a
  // bucket that got no frames gives 127 then -128, and frames past the count
  // are left out.
  bool Finish(std::vector<int8_t>* bytes);

 private:
  // One channel's buckets over a known count, filled in frame order.
  class Channel {
   public:
    Channel(int n, int64_t count);
    void Add(int8_t value);
    // Closes the open bucket and those that got no frames.
    void Close();
    const std::vector<int8_t>& bytes() const { return bytes_; }

   private:
    void Emit();

    const uint64_t buckets_;
    const uint64_t count_;
    uint64_t bucket_ = 0;    // the open bucket
    int64_t last_ = 0;       // its last frame
    uint64_t position_ = 0;  // the next frame's index
    bool has_value_ = false;
    int8_t low_ = 0;
    int8_t high_ = 0;
    std::vector<int8_t> bytes_;
  };

  const int n_;
  const int64_t frame_count_;
  const int64_t max_stored_frames_;
  int64_t received_ = 0;
  bool overflowed_ = false;
  // The scaled frames while the count is unknown.
  std::vector<int8_t> stored_left_;
  std::vector<int8_t> stored_right_;
  // The buckets while the count is known.
  std::vector<Channel> channels_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_WAVEFORM_REDUCER_H_
