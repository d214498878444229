// Decoded audio in the shell's working format, and the waveform bytes the web
// app draws.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_PCM_AUDIO_BUFFER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_PCM_AUDIO_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

class PCMAudioLoaderInterface;

// Two channels of signed 16-bit samples at 48000 Hz, kept as two vectors of
// equal length. Loads a time range of a file through a PCM loader, takes the
// mixer's floating-point sums, applies linear fades and reduces itself to
// waveform bytes.
//
// The waveform byte format: one channel of S samples reduced to n buckets
// (0 < n <= S) gives 2n signed bytes, the minimum then the maximum of each
// bucket. Bucket j covers samples floor(S*j/n) to floor(S*(j+1)/n) - 1. Each
// sample is scaled in single precision and truncated toward zero: by the
// float nearest 127/32767 when it is 0 or more, by 1/256 below 0, so full scale
// reaches 127 and -128. A two-channel waveform is the left channel's bytes
// followed by the right channel's.
//
// Ownership: created empty and owned by whoever loads, mixes or measures it;
// never copied.
//
// Threads: one thread at a time. A loader calls AddSamples on the thread that
// called LoadAudioFile.
class PCMAudioBuffer : public PCMAudioSampleReceiverInterface {
 public:
  PCMAudioBuffer();
  PCMAudioBuffer(const PCMAudioBuffer&) = delete;
  PCMAudioBuffer& operator=(const PCMAudioBuffer&) = delete;
  ~PCMAudioBuffer() override;

  // Appends whole interleaved stereo frames of little-endian 16-bit samples.
  // A null block, or a byte count that is not a positive multiple of 4, is
  // refused whole.
  bool AddSamples(uint8_t* data, int byte_count) override;

  // Replaces the content with [start, end) of path (seconds of the file's
  // time line; end may be kEndOfMedia), decoded by the loader that
  // AllocateLoader makes. A failed load leaves the buffer empty. Blocks while
  // decoding.
  virtual bool LoadAudioFile(const char* path,
                             const RationalNumber& start,
                             const RationalNumber& end);

  // The waveform of n buckets of [start, end) of path, as
  // LoadAudioFile() and then GetWaveformData(n, bytes) would give it, but in
  // bounded memory: the samples are reduced as they are decoded, a long range
  // decoded a second time rather than held. The buffer is left empty.
  // *sample_count receives the range's samples per channel; with none it is
  // 0, bytes stays empty and the result is true. A failed load, or n outside
  // [1, sample count], is logged as those calls log it and false. Blocks
  // while decoding.
  bool LoadWaveform(const char* path,
                    const RationalNumber& start,
                    const RationalNumber& end,
                    int n,
                    std::vector<int8_t>* bytes,
                    int64_t* sample_count);
  // The frames LoadWaveform keeps before it decodes a range twice instead.
  void set_waveform_store_limit_for_testing(int64_t frames) {
    waveform_store_limit_ = frames;
  }

  // Replaces the content with the values clamped to the 16-bit range and
  // truncated toward zero. Vectors of different lengths are refused and leave
  // the buffer unchanged.
  virtual bool SetSamples(const std::vector<float>& left,
                          const std::vector<float>& right);

  // Fades the first fade_in samples linearly from in_start towards in_end
  // and the last fade_out samples from out_start to exactly out_end; gains
  // are clamped to [0, 1] and overlapping fades multiply. Refused for an
  // empty buffer and for a count that is negative or above the sample count.
  virtual bool CreateFades(int fade_in,
                           float in_start,
                           float in_end,
                           int fade_out,
                           float out_start,
                           float out_end);

  // A new loader for the path of the current load, owned by the caller: the
  // WebM loader for a path ending in ".webm" in any letter case, the
  // platform's loader for any other. Null when none can be made. A seam for
  // tests.
  virtual std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader();

  // Samples per channel.
  int64_t GetSampleCount() const;

  // Appends the left channel's waveform of n buckets to left and the right
  // channel's to right. Refused for an empty buffer and for n outside
  // [1, sample count].
  bool GetWaveformData(int n,
                       std::vector<int8_t>* left,
                       std::vector<int8_t>* right) const;
  // Appends the left channel's waveform and then the right channel's to
  // bytes; on failure bytes keeps what it had.
  bool GetWaveformData(int n, std::vector<int8_t>* bytes) const;

  const std::vector<int16_t>& left() const { return left_; }
  const std::vector<int16_t>& right() const { return right_; }
  // The path of the last LoadAudioFile call.
  const std::string& path() const { return path_; }

 private:
  // Decodes [start, end) of path into receiver with a loader from
  // AllocateLoader(); a failure is logged.
  bool LoadInto(const char* path,
                const RationalNumber& start,
                const RationalNumber& end,
                PCMAudioSampleReceiverInterface* receiver);

  std::vector<int16_t> left_;
  std::vector<int16_t> right_;
  std::string path_;
  int64_t waveform_store_limit_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_PCM_AUDIO_BUFFER_H_
