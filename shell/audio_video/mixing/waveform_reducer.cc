/*
 * Turns a stream of 16-bit stereo frames into minimum and maximum bytes for a fixed number of
 * buckets. Each sample is scaled to a byte as it arrives. With a known frame count it goes
 * straight to its channel's buckets; without one the scaled bytes are stored, and Finish buckets
 * them over the count received. Once the store overflows, only the counting goes on and Finish
 * refuses.
 */
#include "shell/audio_video/mixing/waveform_reducer.h"

#include <algorithm>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

// The factors of the waveform scaling, as single-precision values: the one
// above 0 is the float nearest 127/32767.
constexpr float kPositiveScale = 127.0f / 32767.0f;
constexpr float kNegativeScale = 1.0f / 256.0f;

// The last frame of bucket j of n over count frames; below first for a
// bucket without frames. The product is taken in 128 bits, as a count from
// a long file times a large n can pass 64.
int64_t LastFrame(uint64_t j, uint64_t n, uint64_t count) {
  // n must not be 0. With 10 frames and 4 buckets, j = 1 gives 10 * 2 / 4 = 5, so that bucket's
  // last frame is 4.
  const unsigned __int128 end =
      static_cast<unsigned __int128>(count) * (j + 1) / n;
  return std::min(static_cast<int64_t>(end) - 1,
                  static_cast<int64_t>(count) - 1);
}

}  // namespace

int8_t ScaleWaveformSample(int16_t sample) {
  const float scaled = static_cast<float>(sample) *
                       (sample >= 0 ? kPositiveScale : kNegativeScale);
  return static_cast<int8_t>(static_cast<int>(scaled));
}

WaveformReducer::Channel::Channel(int n, int64_t count)
    : buckets_(static_cast<uint64_t>(n)),
      count_(static_cast<uint64_t>(count)),
      last_(LastFrame(0, buckets_, count_)) {
  bytes_.reserve(2 * buckets_);
}

void WaveformReducer::Channel::Add(int8_t value) {
  const uint64_t position = position_++;
  if (position >= count_)
    return;
  // Compared as signed, since last_ is -1 when the first bucket is empty. A loop, as several
  // buckets in a row may lack frames: 1 frame in 4 buckets passes three empty ones first.
  while (static_cast<int64_t>(position) > last_ && bucket_ < buckets_) {
    Emit();
    ++bucket_;
    last_ = LastFrame(bucket_, buckets_, count_);
  }
  if (!has_value_) {
    low_ = high_ = value;
    has_value_ = true;
  } else {
    low_ = std::min(low_, value);
    high_ = std::max(high_, value);
  }
}

void WaveformReducer::Channel::Close() {
  // No later frame comes to close the last bucket in Add, so it is written here.
  for (; bucket_ < buckets_; ++bucket_)
    Emit();
}

void WaveformReducer::Channel::Emit() {
  // A minimum above the maximum cannot come from real frames, so it marks an empty bucket.
  bytes_.push_back(has_value_ ? low_ : 127);
  bytes_.push_back(has_value_ ? high_ : -128);
  has_value_ = false;
}

WaveformReducer::WaveformReducer(int n,
                                 int64_t frame_count,
                                 int64_t max_stored_frames)
    : n_(n), frame_count_(frame_count), max_stored_frames_(max_stored_frames) {
  if (frame_count_ >= 0) {
    channels_.emplace_back(n_, frame_count_);
    channels_.emplace_back(n_, frame_count_);
  }
}

WaveformReducer::~WaveformReducer() = default;

bool WaveformReducer::AddSamples(uint8_t* data, int byte_count) {
  if (!data || byte_count <= 0 || byte_count % 4 != 0) {
    TSQ_LOG(ERROR) << "WaveformReducer::AddSamples passed invalid buffer data "
                      "parameters";
    return false;
  }
  const int frames = byte_count / 4;
  for (int i = 0; i < frames; ++i) {
    const uint8_t* frame = data + 4 * i;
    // Assembled byte by byte, so the little-endian order holds on any host.
    const int8_t left =
        ScaleWaveformSample(static_cast<int16_t>(frame[0] | (frame[1] << 8)));
    const int8_t right =
        ScaleWaveformSample(static_cast<int16_t>(frame[2] | (frame[3] << 8)));
    // Counted even after an overflow, because a second pass needs the full total.
    ++received_;
    if (frame_count_ >= 0) {
      channels_[0].Add(left);
      channels_[1].Add(right);
    } else if (!overflowed_) {
      // Tested before storing, so exactly max_stored_frames_ frames still fit.
      if (static_cast<int64_t>(stored_left_.size()) >= max_stored_frames_) {
        overflowed_ = true;
        // Swapping with an empty vector releases the memory, which clear() need not do.
        std::vector<int8_t>().swap(stored_left_);
        std::vector<int8_t>().swap(stored_right_);
      } else {
        stored_left_.push_back(left);
        stored_right_.push_back(right);
      }
    }
  }
  return true;
}

bool WaveformReducer::Finish(std::vector<int8_t>* bytes) {
  if (frame_count_ < 0) {
    if (overflowed_)
      return false;
    channels_.clear();
    channels_.emplace_back(n_, received_);
    channels_.emplace_back(n_, received_);
    // The channels share no state, so one can be filled completely before the other.
    for (int8_t value : stored_left_)
      channels_[0].Add(value);
    for (int8_t value : stored_right_)
      channels_[1].Add(value);
  }
  for (Channel& channel : channels_) {
    channel.Close();
    bytes->insert(bytes->end(), channel.bytes().begin(), channel.bytes().end());
  }
  return true;
}

}  // namespace tsq_shell::audio_video
