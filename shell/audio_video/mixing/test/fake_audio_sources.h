// Test support: synthetic audio sources behind the PCM loader interface, and
// a buffer and a mixer that read through them, so mixing is tested without
// media files.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_TEST_FAKE_AUDIO_SOURCES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_TEST_FAKE_AUDIO_SOURCES_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video::test {

// Source files that exist only in memory: every path decodes to the samples
// a generator gives for each position (in samples of the source's time line),
// and every file lasts `duration`. Records each load and each fade. Owned by
// the test; the loaders and buffers below borrow it. One thread.
class FakeAudioSources {
 public:
  struct Frame {
    int16_t left;
    int16_t right;
  };
  using Generator =
      std::function<Frame(const std::string& path, int64_t position)>;

  struct LoadCall {
    std::string path;
    RationalNumber start;
    RationalNumber end;
  };
  struct Fades {
    int fade_in;
    float in_start;
    float in_end;
    int fade_out;
    float out_start;
    float out_end;
  };

  // Every source a constant frame.
  explicit FakeAudioSources(Frame constant = {10000, -10000})
      : generator_(
            [constant](const std::string&, int64_t) { return constant; }) {}
  explicit FakeAudioSources(Generator generator)
      : generator_(std::move(generator)) {}

  // The sample position of a time: floor(t * 48000).
  static int64_t ToSamples(const RationalNumber& t) {
    const RationalNumber samples = t * 48000;
    return samples.numerator() / static_cast<int64_t>(samples.denominator());
  }

  // Decodes [start, end) of path into receiver under the loaders' range rule:
  // a start of 0 or more and at least one sample period, and no samples for a
  // start at or past the end of the file.
  bool Load(const char* path,
            const RationalNumber& start,
            const RationalNumber& end,
            PCMAudioSampleReceiverInterface& receiver) {
    loads_.push_back({path ? path : "", start, end});
    if (!path || failing_.count(path) || !start.IsValid() || !end.IsValid() ||
        start < RationalNumber(0, 1) ||
        (end != kEndOfMedia && end - start < kTSQAudioSamplePeriod)) {
      return false;
    }
    const int64_t first = ToSamples(start);
    int64_t last = ToSamples(duration_);
    if (end != kEndOfMedia)
      last = std::min(last, first + ToSamples(end - start));
    std::vector<uint8_t> bytes;
    for (int64_t position = first; position < last; ++position) {
      const Frame frame = generator_(path, position);
      for (int16_t sample : {frame.left, frame.right}) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xff));
        bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xff));
      }
    }
    return bytes.empty() ||
           receiver.AddSamples(bytes.data(), static_cast<int>(bytes.size()));
  }

  void set_duration(const RationalNumber& duration) { duration_ = duration; }
  // Loads of path fail from now on.
  void FailLoadsOf(const std::string& path) { failing_.insert(path); }

  const std::vector<LoadCall>& loads() const { return loads_; }
  std::vector<Fades>& fades() { return fades_; }

 private:
  Generator generator_;
  RationalNumber duration_{600, 1};
  std::set<std::string> failing_;
  std::vector<LoadCall> loads_;
  std::vector<Fades> fades_;
};

class FakePCMAudioLoader : public PCMAudioLoaderInterface {
 public:
  // sources is not owned and must outlive the loader.
  explicit FakePCMAudioLoader(FakeAudioSources* sources) : sources_(sources) {}

  bool LoadAudioFile(const char* path,
                     const RationalNumber& start,
                     const RationalNumber& end,
                     PCMAudioSampleReceiverInterface& receiver) override {
    return sources_->Load(path, start, end, receiver);
  }

 private:
  FakeAudioSources* const sources_;
};

// A buffer that loads from the fake sources and records its fades.
class FakeSourcePCMAudioBuffer : public PCMAudioBuffer {
 public:
  // sources is not owned and must outlive the buffer.
  explicit FakeSourcePCMAudioBuffer(FakeAudioSources* sources)
      : sources_(sources) {}

  std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader() override {
    return std::make_unique<FakePCMAudioLoader>(sources_);
  }

  bool CreateFades(int fade_in,
                   float in_start,
                   float in_end,
                   int fade_out,
                   float out_start,
                   float out_end) override {
    sources_->fades().push_back(
        {fade_in, in_start, in_end, fade_out, out_start, out_end});
    return PCMAudioBuffer::CreateFades(fade_in, in_start, in_end, fade_out,
                                       out_start, out_end);
  }

 private:
  FakeAudioSources* const sources_;
};

// A mixer whose clips load from the fake sources.
class FakeSourceAudioMixer : public AudioMixer {
 public:
  // sources is not owned and must outlive the mixer.
  explicit FakeSourceAudioMixer(FakeAudioSources* sources)
      : sources_(sources) {}

  std::unique_ptr<PCMAudioBuffer> AllocateAudioBuffer() override {
    return std::make_unique<FakeSourcePCMAudioBuffer>(sources_);
  }

 private:
  FakeAudioSources* const sources_;
};

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_TEST_FAKE_AUDIO_SOURCES_H_
