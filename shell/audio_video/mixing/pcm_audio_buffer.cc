/*
 * Collects decoded stereo audio as two parallel 16-bit vectors and turns it into faded samples or
 * compact waveform bytes. A load records the path, has AllocateLoader make a loader from it, and
 * the loader pushes interleaved blocks back through AddSamples. SetSamples fills the same vectors
 * from floats instead, and CreateFades then scales them in place. GetWaveformData reduces what the
 * vectors hold, while LoadWaveform leaves them empty and streams the decoded audio into a
 * WaveformReducer. The two vectors must stay equal in length, since the left one alone supplies
 * the sample count.
 */
#include "shell/audio_video/mixing/pcm_audio_buffer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/audio_video/common/av_factory.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/audio_video/mixing/waveform_reducer.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int kSampleRate = 48000;
// What a load of unknown length reserves: five seconds.
constexpr int64_t kDefaultReservation = 240000;
// The most a load reserves in advance, one mixing window. The end of a range
// may lie far beyond the end of its file, and reserving for the range alone
// could ask for more memory than the machine has; longer loads grow as they
// fill.
constexpr int64_t kMaxReservation = 30 * kSampleRate;

void LogLoadFailure(const char* message,
                    const char* path,
                    const RationalNumber& start,
                    const RationalNumber& end) {
  // A rejected path is logged here too and may be null, which must not be streamed as a C string.
  TSQ_LOG(ERROR) << message << ": file=" << (path ? path : "null")
                 << ", start_time=" << start.numerator() << "/"
                 << start.denominator() << ", end_time=" << end.numerator()
                 << "/" << end.denominator();
}

// Reduces one channel to n (min, max) pairs appended to out. The scaling is
// monotonic, so the scaled minimum and maximum of a bucket are the scaled
// extremes of its raw samples.
void DownSample(const std::vector<int16_t>& samples,
                int n,
                std::vector<int8_t>* out) {
  const uint64_t count = samples.size();
  const uint64_t buckets = static_cast<uint64_t>(n);
  out->reserve(out->size() + 2 * buckets);
  const int16_t* data = samples.data();
  for (uint64_t j = 0; j < buckets; ++j) {
    // Multiplying before dividing keeps the buckets contiguous and spreads the remainder: 10
    // samples in 3 buckets give 0-2, 3-5 and 6-9. Because callers ensure n <= count, each bucket
    // has at least one sample.
    const uint64_t first = count * j / buckets;
    const uint64_t last = std::min(count * (j + 1) / buckets - 1, count - 1);
    if (last < first) {
      out->push_back(127);
      out->push_back(-128);
      continue;
    }
    // The end of the searched range is exclusive, hence the + 1 on the inclusive last index.
    const auto [low, high] = std::minmax_element(data + first, data + last + 1);
    out->push_back(ScaleWaveformSample(*low));
    out->push_back(ScaleWaveformSample(*high));
  }
}

// Whether n buckets fit count samples (0 < n <= count); logged when not.
bool BucketCountFits(int n, int64_t count, const std::string& path) {
  if (n > 0 && n <= count)
    return true;
  TSQ_LOG(ERROR) << "GetWaveformData called with invalid number of samples: "
                 << "num_samples=" << n << " samples loaded=" << count
                 << " file=" << path;
  return false;
}

int16_t ClampToSample(float value) {
  // The clamp comes before the cast because converting a float outside the integer's range is
  // undefined. 40000 becomes 32767 and -1.7 becomes -1. The argument order also matters: a NaN
  // fails the comparison in std::max and comes out as -32768.
  const float clamped = std::min(32767.0f, std::max(-32768.0f, value));
  return static_cast<int16_t>(static_cast<int>(clamped));
}

// Has no clamp of its own, so it relies on CreateFades limiting the gains to [0, 1]. The product
// is truncated toward zero: -5 at gain 0.5 gives -2.
int16_t ApplyGain(int16_t sample, float gain) {
  return static_cast<int16_t>(
      static_cast<int>(static_cast<float>(sample) * gain));
}

}  // namespace

PCMAudioBuffer::PCMAudioBuffer()
    : waveform_store_limit_(WaveformReducer::kDefaultMaxStoredFrames) {}

PCMAudioBuffer::~PCMAudioBuffer() = default;

bool PCMAudioBuffer::AddSamples(uint8_t* data, int byte_count) {
  if (!data || byte_count <= 0 || byte_count % 4 != 0) {
    TSQ_LOG(ERROR) << "PCMAudioBuffer::AddSamples passed invalid buffer data "
                      "parameters for file: "
                   << path_;
    return false;
  }
  const size_t frames = static_cast<size_t>(byte_count) / 4;
  // Taken before the resize, this is where the new block starts; successive blocks from a loader
  // line up one after another.
  const size_t first = left_.size();
  left_.resize(first + frames);
  right_.resize(first + frames);
  // Assembled byte by byte, so the little-endian order holds on any host.
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + 4 * i;
    // The bytes 34 12 CE FF (hex) give left 0x1234 = 4660 and right 0xFFCE, which the cast to a
    // signed type turns into -50.
    left_[first + i] = static_cast<int16_t>(frame[0] | (frame[1] << 8));
    right_[first + i] = static_cast<int16_t>(frame[2] | (frame[3] << 8));
  }
  return true;
}

bool PCMAudioBuffer::LoadAudioFile(const char* path,
                                   const RationalNumber& start,
                                   const RationalNumber& end) {
  if (core::StringIsEmpty(path)) {
    LogLoadFailure("Invalid file path", path, start, end);
    return false;
  }
  // Must be set before AllocateLoader, which reads path_ and takes no argument.
  path_ = path;
  std::unique_ptr<PCMAudioLoaderInterface> loader = AllocateLoader();
  if (!loader) {
    LogLoadFailure("Failed to create PCM audio loader", path, start, end);
    return false;
  }

  left_.clear();
  right_.clear();
  int64_t expected = 0;
  if (end == kEndOfMedia) {
    expected = kDefaultReservation;
  } else if (start.IsValid() && end.IsValid()) {
    // A range from 1/2 s to 2 s gives 3/2 * 48000 = 72000 samples. The cast of the denominator
    // keeps the division signed, so a reversed range comes out negative and reserves nothing.
    const RationalNumber samples = (end - start) * kSampleRate;
    expected =
        samples.numerator() / static_cast<int64_t>(samples.denominator());
  }
  if (expected > 0) {
    expected = std::min(expected, kMaxReservation);
    left_.reserve(static_cast<size_t>(expected));
    right_.reserve(static_cast<size_t>(expected));
  }

  // The loader delivers its blocks to this object's AddSamples. It may fail after some have
  // arrived, so the failure path drops the partial content.
  if (!loader->LoadAudioFile(path, start, end, *this)) {
    LogLoadFailure("Failed to load PCM audio data", path, start, end);
    left_.clear();
    right_.clear();
    return false;
  }
  return true;
}

bool PCMAudioBuffer::LoadWaveform(const char* path,
                                  const RationalNumber& start,
                                  const RationalNumber& end,
                                  int n,
                                  std::vector<int8_t>* bytes,
                                  int64_t* sample_count) {
  *sample_count = 0;
  left_.clear();
  right_.clear();
  if (core::StringIsEmpty(path)) {
    LogLoadFailure("Invalid file path", path, start, end);
    return false;
  }
  path_ = path;
  // A long file is decoded twice rather than held: the first pass counts
  // its samples, keeping them as waveform bytes only while they are few.
  WaveformReducer counting(n, -1, waveform_store_limit_);
  // The total is not known yet, so -1 is passed in place of a sample count.
  if (!LoadInto(path, start, end, &counting))
    return false;
  const int64_t count = counting.frames_received();
  *sample_count = count;
  // Tested before the bucket count, because no n could fit zero samples and an empty range counts
  // as success.
  if (count < 1)
    return true;
  if (!BucketCountFits(n, count, path_))
    return false;
  if (!counting.needs_second_pass())
    return counting.Finish(bytes);
  // With the total known, this pass can be given the real count. The range is decoded again from
  // its start by a new loader.
  WaveformReducer bucketing(n, count);
  return LoadInto(path, start, end, &bucketing) && bucketing.Finish(bytes);
}

bool PCMAudioBuffer::LoadInto(const char* path,
                              const RationalNumber& start,
                              const RationalNumber& end,
                              PCMAudioSampleReceiverInterface* receiver) {
  // The loader is chosen from path_, not from the path argument, so the caller must have stored
  // the same path first.
  std::unique_ptr<PCMAudioLoaderInterface> loader = AllocateLoader();
  if (!loader) {
    LogLoadFailure("Failed to create PCM audio loader", path, start, end);
    return false;
  }
  if (!loader->LoadAudioFile(path, start, end, *receiver)) {
    LogLoadFailure("Failed to load PCM audio data", path, start, end);
    return false;
  }
  return true;
}

bool PCMAudioBuffer::SetSamples(const std::vector<float>& left,
                                const std::vector<float>& right) {
  if (left.size() != right.size()) {
    TSQ_LOG(ERROR) << "Audio buffer SetSamples failed. Invalid vector sizes: "
                      "left sample count="
                   << left.size() << " right sample count=" << right.size();
    return false;
  }
  // The vectors are sized first because std::transform writes over existing elements and does not
  // append.
  left_.resize(left.size());
  right_.resize(right.size());
  std::transform(left.begin(), left.end(), left_.begin(), ClampToSample);
  std::transform(right.begin(), right.end(), right_.begin(), ClampToSample);
  return true;
}

bool PCMAudioBuffer::CreateFades(int fade_in,
                                 float in_start,
                                 float in_end,
                                 int fade_out,
                                 float out_start,
                                 float out_end) {
  const int64_t count = GetSampleCount();
  if (count <= 0) {
    TSQ_LOG(ERROR) << "CreateFades failed: buffer has no samples";
    return false;
  }
  // Compared unsigned, so a negative count is refused too.
  if (static_cast<uint64_t>(static_cast<int64_t>(fade_in)) >
      static_cast<uint64_t>(count)) {
    TSQ_LOG(ERROR) << "Invalid fade in sample count " << fade_in;
    return false;
  }
  if (static_cast<uint64_t>(static_cast<int64_t>(fade_out)) >
      static_cast<uint64_t>(count)) {
    TSQ_LOG(ERROR) << "Invalid fade out sample count " << fade_out;
    return false;
  }
  in_start = std::clamp(in_start, 0.0f, 1.0f);
  in_end = std::clamp(in_end, 0.0f, 1.0f);
  out_start = std::clamp(out_start, 0.0f, 1.0f);
  out_end = std::clamp(out_end, 0.0f, 1.0f);

  if (fade_in > 0) {
    // Dividing by the full count starts the fade exactly at in_start and stops one step short of
    // in_end: 4 samples from 0 to 1 get gains 0, 0.25, 0.5 and 0.75.
    const float step = (in_end - in_start) / static_cast<float>(fade_in);
    for (int i = 0; i < fade_in; ++i) {
      const float gain = static_cast<float>(i) * step + in_start;
      left_[i] = ApplyGain(left_[i], gain);
      right_[i] = ApplyGain(right_[i], gain);
    }
  }
  if (fade_out > 0) {
    const float step = (out_start - out_end) / static_cast<float>(fade_out);
    const int64_t first = count - fade_out;
    for (int m = 0; m < fade_out; ++m) {
      // Counting down to zero makes the last sample's gain exactly out_end: 4 samples from 1 to 0
      // get 0.75, 0.5, 0.25 and 0. Where the fades overlap, this scales samples the fade in has
      // already changed.
      const float gain = static_cast<float>(fade_out - 1 - m) * step + out_end;
      left_[first + m] = ApplyGain(left_[first + m], gain);
      right_[first + m] = ApplyGain(right_[first + m], gain);
    }
  }
  return true;
}

std::unique_ptr<PCMAudioLoaderInterface> PCMAudioBuffer::AllocateLoader() {
  // The factory is destroyed on return, so the loader it creates has to outlive it. A null factory
  // gives a null loader, which callers check for.
  std::unique_ptr<AvFactory> factory = CreateAvFactoryForReading(path_.c_str());
  return std::unique_ptr<PCMAudioLoaderInterface>(
      factory ? factory->CreatePCMAudioLoader() : nullptr);
}

int64_t PCMAudioBuffer::GetSampleCount() const {
  return static_cast<int64_t>(left_.size());
}

bool PCMAudioBuffer::GetWaveformData(int n,
                                     std::vector<int8_t>* left,
                                     std::vector<int8_t>* right) const {
  const int64_t count = GetSampleCount();
  // Handled apart from the bucket check so that an empty buffer gets its own log message.
  if (count == 0) {
    TSQ_LOG(ERROR) << "GetWaveformData called with no samples loaded for file "
                   << path_;
    return false;
  }
  if (!BucketCountFits(n, count, path_))
    return false;
  DownSample(left_, n, left);
  DownSample(right_, n, right);
  return true;
}

bool PCMAudioBuffer::GetWaveformData(int n, std::vector<int8_t>* bytes) const {
  std::vector<int8_t> right;
  // The left channel is appended straight to the caller's vector and the right goes through a
  // temporary, because it must follow all of the left. For n = 2 that adds 4 left bytes, then 4
  // right bytes. The old size lets a failure restore the original length.
  const size_t old_size = bytes->size();
  if (!GetWaveformData(n, bytes, &right)) {
    bytes->resize(old_size);
    return false;
  }
  bytes->insert(bytes->end(), right.begin(), right.end());
  return true;
}

}  // namespace tsq_shell::audio_video
