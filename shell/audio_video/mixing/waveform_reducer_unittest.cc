#include "shell/audio_video/mixing/waveform_reducer.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/audio_video/mixing/pcm_audio_buffer.h"

namespace tsq_shell::audio_video {
namespace {

// Little-endian stereo frames of the two channels.
std::vector<uint8_t> Interleave(const std::vector<float>& left,
                                const std::vector<float>& right) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < left.size(); ++i) {
    for (float value : {left[i], right[i]}) {
      const auto sample = static_cast<int16_t>(value);
      bytes.push_back(static_cast<uint8_t>(sample & 0xff));
      bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xff));
    }
  }
  return bytes;
}

// Hands bytes to the reducer in blocks of block_frames frames.
void Feed(WaveformReducer& reducer,
          std::vector<uint8_t>& bytes,
          size_t block_frames) {
  for (size_t offset = 0; offset < bytes.size(); offset += block_frames * 4) {
    const size_t length = std::min(block_frames * 4, bytes.size() - offset);
    ASSERT_TRUE(
        reducer.AddSamples(bytes.data() + offset, static_cast<int>(length)));
  }
}

// The reducer gives the bytes of the whole buffer's reduction, whatever the
// blocks, the count and the bucket count, in one pass while the frames fit
// its store and in two passes when they do not.
TEST(WaveformReducerTest, MatchesTheBuffersWaveform) {
  struct Case {
    int frames;
    int buckets;
    size_t block_frames;
    int64_t store;  // frames the first pass may keep
  } const kCases[] = {
      {10, 4, 3, 100},     {10, 4, 3, 5},      {10, 10, 1, 100},
      {10, 10, 1, 9},      {10, 1, 10, 100},   {3, 3, 2, 0},
      {1000, 7, 64, 2000}, {1000, 7, 64, 999}, {4801, 4800, 333, 10},
      {97, 13, 1000, 50},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << c.frames << " frames, " << c.buckets
                 << " buckets, store " << c.store);
    std::vector<float> left;
    std::vector<float> right;
    for (int f = 0; f < c.frames; ++f) {
      // Values across the whole range, both signs, with a pattern that
      // differs from bucket to bucket.
      left.push_back(static_cast<float>((f * 7919) % 65536 - 32768));
      right.push_back(static_cast<float>(32767 - (f * 104729) % 65536));
    }
    PCMAudioBuffer buffer;
    ASSERT_TRUE(buffer.SetSamples(left, right));
    std::vector<int8_t> expected;
    ASSERT_TRUE(buffer.GetWaveformData(c.buckets, &expected));

    std::vector<uint8_t> bytes = Interleave(left, right);
    WaveformReducer counting(c.buckets, -1, c.store);
    Feed(counting, bytes, c.block_frames);
    EXPECT_EQ(c.frames, counting.frames_received());
    std::vector<int8_t> actual = {42};
    const bool two_passes = c.frames > c.store;
    EXPECT_EQ(two_passes, counting.needs_second_pass());
    if (two_passes) {
      EXPECT_FALSE(counting.Finish(&actual));
      EXPECT_EQ(std::vector<int8_t>{42}, actual);
      WaveformReducer bucketing(c.buckets, counting.frames_received());
      Feed(bucketing, bytes, c.block_frames);
      ASSERT_TRUE(bucketing.Finish(&actual));
    } else {
      ASSERT_TRUE(counting.Finish(&actual));
    }
    expected.insert(expected.begin(), 42);
    EXPECT_EQ(expected, actual);
  }
}

// With a known count, frames past it are left out and buckets that got no
// frame read as empty ones; blocks that are not whole frames are refused.
TEST(WaveformReducerTest, KnownCountsAndBadBlocks) {
  std::vector<uint8_t> bytes = Interleave(
      {10000, -10000, 20000, -20000, 30000, -30000}, {0, 0, 0, 0, 0, 0});
  WaveformReducer longer(2, 4);
  Feed(longer, bytes, 6);
  std::vector<int8_t> out;
  ASSERT_TRUE(longer.Finish(&out));
  EXPECT_EQ((std::vector<int8_t>{-39, 38, -78, 77, 0, 0, 0, 0}), out);

  WaveformReducer shorter(4, 8);
  std::vector<uint8_t> two(bytes.begin(), bytes.begin() + 8);
  Feed(shorter, two, 2);
  out.clear();
  ASSERT_TRUE(shorter.Finish(&out));
  EXPECT_EQ((std::vector<int8_t>{-39, 38, 127, -128, 127, -128, 127, -128, 0, 0,
                                 127, -128, 127, -128, 127, -128}),
            out);

  WaveformReducer reducer(1, -1);
  EXPECT_FALSE(reducer.AddSamples(bytes.data(), 6));
  EXPECT_FALSE(reducer.AddSamples(nullptr, 4));
  EXPECT_FALSE(reducer.AddSamples(bytes.data(), 0));
  EXPECT_EQ(0, reducer.frames_received());
}

}  // namespace
}  // namespace tsq_shell::audio_video
