/*
 * Checks the buffer's contract with small inputs whose results can be worked out by hand: taking
 * bytes and floats, fading, reducing to waveform bytes and loading. Most tables build a fresh
 * buffer for each row, so those rows do not depend on one another. Loading goes through subclasses
 * that override AllocateLoader, which lets generated frames, a null loader or a loader failing
 * half-way take the place of media files. A loaded buffer's waveform then serves as the reference
 * for LoadWaveform, which must give the same bytes in one decode or two.
 */
#include "shell/audio_video/mixing/pcm_audio_buffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/mixing/test/fake_audio_sources.h"
#include "shell/audio_video/mixing/waveform_reducer.h"
#include "shell/audio_video/webm/pcm_audio_loader_webm.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeAudioSources;
using test::FakeSourcePCMAudioBuffer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A buffer holding the given left samples and their negations on the right.
void Fill(PCMAudioBuffer& buffer, const std::vector<float>& left) {
  // Negating the right channel makes a swap of the two channels show up in the results. The ASSERT
  // below returns from this helper alone, so after a failure the calling test goes on with
  // whatever the buffer holds.
  std::vector<float> right;
  for (float value : left)
    right.push_back(-value);
  ASSERT_TRUE(buffer.SetSamples(left, right));
}

TEST(PCMAudioBufferTest, AddSamplesTakesWholeLittleEndianFrames) {
  core::test::LogCapture log;
  PCMAudioBuffer buffer;
  // Two frames: (1, -2) and (0x7fff, -0x8000).
  uint8_t frames[] = {0x01, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80, 0xaa};
  // Only 8 of the 9 bytes go in: 0xfe 0xff is 0xfffe, or -2, and 0x00 0x80 is 0x8000, or -32768.
  // The trailing 0xaa gives the 9-byte case below real memory to point at.
  EXPECT_TRUE(buffer.AddSamples(frames, 8));
  EXPECT_THAT(buffer.left(), ElementsAre(1, 32767));
  EXPECT_THAT(buffer.right(), ElementsAre(-2, -32768));
  EXPECT_TRUE(buffer.AddSamples(frames, 4));
  EXPECT_THAT(buffer.left(), ElementsAre(1, 32767, 1));

  // A block that is not whole frames is refused whole.
  struct Case {
    uint8_t* data;
    int bytes;
  } const kRefused[] = {
      {frames, 6}, {frames, 9}, {frames, 0}, {frames, -4}, {nullptr, 8}};
  // 6 and 9 leave a partial 4-byte frame, but 0 and -4 divide evenly by 4, so a remainder check
  // alone would let them through. The count must stay at 3 after each.
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.bytes);
    EXPECT_FALSE(buffer.AddSamples(c.data, c.bytes));
    EXPECT_EQ(3, buffer.GetSampleCount());
  }
  EXPECT_THAT(log.Text(),
              HasSubstr("PCMAudioBuffer::AddSamples passed invalid buffer "
                        "data parameters for file: "));
}

TEST(PCMAudioBufferTest, SetSamplesClampsAndTruncatesTowardZero) {
  // Rounding would turn 0.99 into 1, and flooring would turn -0.99 into -1; the expected values
  // admit neither. 40000 has to be limited before the cast, as converting an out-of-range float is
  // undefined in C++.
  struct Case {
    float in;
    int16_t out;
  } const kCases[] = {
      {40000.0f, 32767},   {-40000.0f, -32768}, {32767.9f, 32767},
      {-32768.9f, -32768}, {0.99f, 0},          {-0.99f, 0},
      {1.9f, 1},           {-1.9f, -1},         {1234.5f, 1234},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    PCMAudioBuffer buffer;
    // The value sits in frame 0 on the left and frame 1 on the right, so swapped channels or
    // frames would not match.
    ASSERT_TRUE(buffer.SetSamples({c.in, 0}, {0, c.in}));
    EXPECT_THAT(buffer.left(), ElementsAre(c.out, 0));
    EXPECT_THAT(buffer.right(), ElementsAre(0, c.out));
  }
}

TEST(PCMAudioBufferTest, SetSamplesRefusesUnequalChannelsAndKeepsTheContent) {
  core::test::LogCapture log;
  PCMAudioBuffer buffer;
  Fill(buffer, {1, 2, 3});
  // The sizes have to be compared before anything is stored, or the earlier 1, 2, 3 could be lost
  // to a refused call.
  EXPECT_FALSE(buffer.SetSamples({1, 2}, {1}));
  EXPECT_THAT(buffer.left(), ElementsAre(1, 2, 3));
  EXPECT_THAT(log.Text(),
              HasSubstr("Audio buffer SetSamples failed. Invalid vector sizes: "
                        "left sample count=2 right sample count=1"));
  // Two empty vectors empty the buffer.
  EXPECT_TRUE(buffer.SetSamples({}, {}));
  EXPECT_EQ(0, buffer.GetSampleCount());
}

TEST(PCMAudioBufferTest, CreateFadesScalesLinearly) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    int fade_in;
    float in_start, in_end;
    int fade_out;
    float out_start, out_end;
    // A fade-out covers the last samples of the buffer. In the clamping row the gains -1 and 3
    // become 0 and 1 before interpolation, giving 0.5 at sample 1; interpolating first would give
    // 1.
    std::vector<int16_t> expected;
  } const kCases[] = {
      {"fade-in from the first sample",
       {1000, 1000, 1000, 1000},
       4,
       0,
       1,
       0,
       1,
       0,
       {0, 250, 500, 750}},
      {"fade-out ending exactly at its end gain",
       {1000, 1000, 1000, 1000},
       0,
       0,
       0,
       4,
       1,
       0,
       {750, 500, 250, 0}},
      {"a fade over part of the buffer",
       {1000, 1000, 1000, 1000, 1000},
       2,
       0.5f,
       1,
       0,
       1,
       0,
       {500, 750, 1000, 1000, 1000}},
      {"a fade-out stopping part-way",
       {1000, 1000, 1000, 1000},
       0,
       0,
       0,
       2,
       1,
       0.5f,
       {1000, 1000, 750, 500}},
      {"overlapping fades multiply",
       {1000, 1000, 1000, 1000},
       4,
       0,
       1,
       4,
       1,
       0,
       {0, 125, 125, 0}},
      {"gains are clamped to [0, 1]",
       {1000, 1000},
       2,
       -1,
       3,
       0,
       1,
       0,
       {0, 500}},
      {"negative samples truncate toward zero",
       {-1000, -1000, -1000},
       3,
       0,
       1,
       0,
       1,
       0,
       {0, -333, -666}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PCMAudioBuffer buffer;
    std::vector<float> right = c.samples;
    ASSERT_TRUE(buffer.SetSamples(c.samples, right));
    ASSERT_TRUE(buffer.CreateFades(c.fade_in, c.in_start, c.in_end, c.fade_out,
                                   c.out_start, c.out_end));
    EXPECT_THAT(buffer.left(), ElementsAreArray(c.expected));
    EXPECT_THAT(buffer.right(), ElementsAreArray(c.expected));
  }
}

// An empty buffer is refused even when both counts are 0. A count may equal the number of samples,
// as the 4-sample fades above show, but 5 over 4 is refused and the samples stay at 1000.
TEST(PCMAudioBufferTest, CreateFadesRefusesCountsTheBufferDoesNotHold) {
  struct Case {
    int samples;
    int fade_in;
    int fade_out;
    const char* message;
  } const kCases[] = {
      {0, 0, 0, "CreateFades failed: buffer has no samples"},
      {4, 5, 0, "Invalid fade in sample count 5"},
      {4, -1, 0, "Invalid fade in sample count -1"},
      {4, 0, 5, "Invalid fade out sample count 5"},
      {4, 0, -2, "Invalid fade out sample count -2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    core::test::LogCapture log;
    PCMAudioBuffer buffer;
    Fill(buffer, std::vector<float>(c.samples, 1000));
    EXPECT_FALSE(buffer.CreateFades(c.fade_in, 0, 1, c.fade_out, 1, 0));
    EXPECT_EQ(std::vector<int16_t>(c.samples, 1000), buffer.left());
    EXPECT_THAT(log.Text(), HasSubstr(c.message));
  }
}

// Bucket j of n over S samples ends before index floor(S * (j + 1) / n). For 10 samples in 4
// buckets those ends are 2, 5, 7 and 10, so the buckets hold 0-1, 2-4, 5-6 and 7-9, and the
// expected list gives the first and last index of each in turn.
TEST(PCMAudioBufferTest, WaveformBucketsSplitTheSamples) {
  // Each sample's value names its index, so each bucket's (min, max) shows
  // where it starts and ends: 259 * i scales to i, and -259 * i to -i.
  struct Case {
    int samples;
    int buckets;
    std::vector<int8_t> left;
  } const kCases[] = {
      {10, 4, {0, 1, 2, 4, 5, 6, 7, 9}},
      {3, 3, {0, 0, 1, 1, 2, 2}},
      {10, 1, {0, 9}},
      {7, 7, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
      {5, 2, {0, 1, 2, 4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.samples << " into " << c.buckets);
    PCMAudioBuffer buffer;
    std::vector<float> values;
    for (int i = 0; i < c.samples; ++i)
      values.push_back(259.0f * i);
    Fill(buffer, values);
    std::vector<int8_t> left, right;
    ASSERT_TRUE(buffer.GetWaveformData(c.buckets, &left, &right));
    EXPECT_THAT(left, ElementsAreArray(c.left));
    ASSERT_EQ(left.size(), right.size());
    // Negating a bucket swaps its extremes: the right minimum is the negated left maximum. Left
    // (2, 4) goes with right (-4, -2).
    for (size_t j = 0; j < right.size(); j += 2) {
      EXPECT_EQ(-left[j + 1], right[j]);
      EXPECT_EQ(-left[j], right[j + 1]);
    }
  }
}

TEST(PCMAudioBufferTest, WaveformScalesInSinglePrecision) {
  // Values of 0 and above scale by 127/32767 and those below by 1/256, then the fraction is
  // dropped: 258 gives 0.99997 and so 0, 16384 gives 63.5 and so 63. For 32767 the product has to
  // reach 127 in full, as anything just under it would truncate to 126.
  struct Case {
    int16_t sample;
    int8_t scaled;
  } const kCases[] = {
      {32767, 127}, {16384, 63}, {259, 1},   {258, 0},       {0, 0},
      {-1, 0},      {-255, 0},   {-256, -1}, {-32768, -128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sample);
    PCMAudioBuffer buffer;
    Fill(buffer, {static_cast<float>(c.sample)});
    std::vector<int8_t> left, right;
    ASSERT_TRUE(buffer.GetWaveformData(1, &left, &right));
    EXPECT_THAT(left, ElementsAre(c.scaled, c.scaled));
  }
  // A bucket of silence, and one of samples of -1, give (0, 0).
  for (float value : {0.0f, -1.0f}) {
    PCMAudioBuffer buffer;
    Fill(buffer, {value, value, value});
    std::vector<int8_t> left, right;
    ASSERT_TRUE(buffer.GetWaveformData(1, &left, &right));
    EXPECT_THAT(left, ElementsAre(0, 0));
  }
}

TEST(PCMAudioBufferTest, OneVectorWaveformIsLeftThenRightAppended) {
  PCMAudioBuffer buffer;
  // With 2 buckets over 4 samples, the left pairs are (0, 127) and (0, 63). On the right -32767 /
  // 256 is -127.996, which truncates to -127, and -16384 / 256 is exactly -64. The 42 already in
  // the vector stays in front, since the bytes are appended.
  Fill(buffer, {32767, 0, 16384, 0});
  std::vector<int8_t> bytes = {42};
  ASSERT_TRUE(buffer.GetWaveformData(2, &bytes));
  EXPECT_THAT(bytes, ElementsAre(42, 0, 127, 0, 63, -127, 0, -64, 0));
}

TEST(PCMAudioBufferTest, WaveformRefusesBucketCountsOutsideTheSamples) {
  core::test::LogCapture log;
  PCMAudioBuffer empty;
  std::vector<int8_t> bytes = {7};
  EXPECT_FALSE(empty.GetWaveformData(1, &bytes));
  EXPECT_THAT(log.Text(),
              HasSubstr("GetWaveformData called with no samples loaded for "
                        "file "));

  PCMAudioBuffer buffer;
  Fill(buffer, {1, 2, 3});
  // 4 is one bucket more than there are samples. The 7 must survive each call: a refusal leaves
  // the output vector alone.
  for (int n : {4, 0, -1}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(buffer.GetWaveformData(n, &bytes));
    EXPECT_THAT(bytes, ElementsAre(7));
  }
  EXPECT_THAT(log.Text(),
              HasSubstr("GetWaveformData called with invalid number of "
                        "samples: num_samples=4 samples loaded=3 file="));
}

TEST(PCMAudioBufferTest, LoadReplacesTheContentWithTheDecodedRange) {
  FakeAudioSources sources([](const std::string&, int64_t position) {
    return FakeAudioSources::Frame{static_cast<int16_t>(position),
                                   static_cast<int16_t>(-position)};
  });
  FakeSourcePCMAudioBuffer buffer(&sources);
  Fill(buffer, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
  // Positions 1 to 5 with the end left out give samples 1, 2, 3 and 4, as each generated frame
  // carries its own position. The ten samples of 5 put in beforehand show that a load discards the
  // old content instead of adding to it.
  ASSERT_TRUE(buffer.LoadAudioFile("/music/a.wav", RationalNumber(1, 48000),
                                   RationalNumber(5, 48000)));
  EXPECT_THAT(buffer.left(), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(buffer.right(), ElementsAre(-1, -2, -3, -4));
  EXPECT_EQ("/music/a.wav", buffer.path());
  ASSERT_EQ(1u, sources.loads().size());
  EXPECT_EQ("/music/a.wav", sources.loads()[0].path);
  EXPECT_EQ(RationalNumber(1, 48000), sources.loads()[0].start);

  // The end of the media reads to the end of the file.
  sources.set_duration(RationalNumber(3, 48000));
  ASSERT_TRUE(
      buffer.LoadAudioFile("/music/a.wav", kBeginningOfMedia, kEndOfMedia));
  EXPECT_THAT(buffer.left(), ElementsAre(0, 1, 2));
}

TEST(PCMAudioBufferTest, FailedLoadsLeaveTheBufferEmptyAndSayWhy) {
  // The rows stop a load on its path, inside its loader, and for want of a loader. The last row's
  // path is otherwise good, which leaves the null loader as the cause.
  struct Case {
    const char* path;
    bool has_loader;
    const char* message;
  } const kCases[] = {
      {nullptr, true,
       "Invalid file path: file=null, start_time=1/2, end_time=3/1"},
      {"", true, "Invalid file path: file=, start_time=1/2, end_time=3/1"},
      {"/music/gone.wav", true,
       "Failed to load PCM audio data: file=/music/gone.wav, start_time=1/2, "
       "end_time=3/1"},
      {"/music/a.wav", false,
       "Failed to create PCM audio loader: file=/music/a.wav, "
       "start_time=1/2, end_time=3/1"},
  };
  class NoLoaderBuffer : public PCMAudioBuffer {
   public:
    std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader() override {
      return nullptr;
    }
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    core::test::LogCapture log;
    FakeAudioSources sources;
    sources.FailLoadsOf("/music/gone.wav");
    std::unique_ptr<PCMAudioBuffer> buffer;
    if (c.has_loader)
      buffer = std::make_unique<FakeSourcePCMAudioBuffer>(&sources);
    else
      buffer = std::make_unique<NoLoaderBuffer>();
    EXPECT_FALSE(buffer->LoadAudioFile(c.path, RationalNumber(1, 2),
                                       RationalNumber(3, 1)));
    EXPECT_THAT(log.Text(), HasSubstr(c.message));
  }
}

TEST(PCMAudioBufferTest, AFailedLoadDropsTheSamplesAlreadyDelivered) {
  // The loader delivers samples and then reports failure.
  class HalfLoader : public PCMAudioLoaderInterface {
   public:
    bool LoadAudioFile(const char*,
                       const RationalNumber&,
                       const RationalNumber&,
                       PCMAudioSampleReceiverInterface& receiver) override {
      uint8_t frame[4] = {1, 0, 1, 0};
      receiver.AddSamples(frame, 4);
      return false;
    }
  };
  class HalfLoadingBuffer : public PCMAudioBuffer {
   public:
    std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader() override {
      return std::make_unique<HalfLoader>();
    }
  };
  core::test::LogCapture log;
  HalfLoadingBuffer buffer;
  EXPECT_FALSE(buffer.LoadAudioFile("/music/a.wav", kBeginningOfMedia,
                                    RationalNumber(1, 1)));
  // The frame had already been accepted through AddSamples when the loader returned false, so the
  // buffer has to drop it after the fact.
  EXPECT_EQ(0, buffer.GetSampleCount());
  EXPECT_TRUE(buffer.right().empty());
}

// LoadWaveform gives what a load and GetWaveformData give, without keeping
// the samples: in one decode while they fit the store, in two past it.
TEST(PCMAudioBufferTest, LoadWaveformMatchesALoadedBuffersWaveform) {
  // Taking the products modulo 65536 spreads the samples over the int16_t range without leaving
  // it: the left is at least -32768 and the right at most 32767. Neighbours differ widely, so a
  // misplaced bucket edge is likely to show.
  FakeAudioSources sources([](const std::string&, int64_t position) {
    return FakeAudioSources::Frame{
        static_cast<int16_t>((position * 7919) % 65536 - 32768),
        static_cast<int16_t>(32767 - (position * 104729) % 65536)};
  });
  sources.set_duration(RationalNumber(1, 10));  // 4800 samples.
  // The range from 1/100 to 1/20 of a second holds samples 480 to 2399, 1920 in all, so a store of
  // 10 overflows and a second decode is needed, while 1 << 20 holds them. The last row stores
  // nothing and gives each of the 4800 samples its own bucket.
  struct Case {
    RationalNumber start;
    RationalNumber end;
    int buckets;
    int64_t store;
    size_t decodes;
  } const kCases[] = {
      {kBeginningOfMedia, kEndOfMedia, 100, 1 << 20, 1},
      {kBeginningOfMedia, kEndOfMedia, 100, 1000, 2},
      {RationalNumber(1, 100), RationalNumber(1, 20), 7, 1 << 20, 1},
      {RationalNumber(1, 100), RationalNumber(1, 20), 7, 10, 2},
      {kBeginningOfMedia, kEndOfMedia, 4800, 0, 2},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    FakeSourcePCMAudioBuffer loaded(&sources);
    ASSERT_TRUE(loaded.LoadAudioFile("/music/a.wav", c.start, c.end));
    std::vector<int8_t> expected;
    ASSERT_TRUE(loaded.GetWaveformData(c.buckets, &expected));

    FakeSourcePCMAudioBuffer streaming(&sources);
    streaming.set_waveform_store_limit_for_testing(c.store);
    // The reference buffer loads through the same sources, so its decode has to be left out of the
    // count.
    const size_t loads_before = sources.loads().size();
    std::vector<int8_t> bytes;
    int64_t count = 0;
    ASSERT_TRUE(streaming.LoadWaveform("/music/a.wav", c.start, c.end,
                                       c.buckets, &bytes, &count));
    EXPECT_EQ(loaded.GetSampleCount(), count);
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ(c.decodes, sources.loads().size() - loads_before);
    EXPECT_EQ(0, streaming.GetSampleCount());
  }
}

// get-waveform's answer for WebM sound of each kind the loader decodes (a
// Vorbis track at 44.1 kHz is resampled as it is decoded) is the waveform of
// the loaded range, whether it is reduced in one decode or, past the store,
// in two.
TEST(PCMAudioBufferTest, LoadWaveformOfWebMSoundMatchesALoadedBuffersWaveform) {
  namespace media_test = tsq_platform::media::test;
  media_test::MediaTestFolder folder;
  ASSERT_TRUE(folder.valid());
  struct Case {
    const char* name;
    media_test::FixtureAudio audio;
  } const kCases[] = {
      {"Vorbis 44.1 kHz mono", {"libvorbis", 44100, 1, 0}},
      {"Vorbis 44.1 kHz stereo", {"libvorbis", 44100, 2, 0}},
      {"Vorbis 48 kHz mono", {"libvorbis", 48000, 1, 0}},
      {"Vorbis 48 kHz stereo", {"libvorbis", 48000, 2, 0}},
      {"Opus mono", {"libopus", 48000, 1, 64000}},
      {"Opus stereo", {"libopus", 48000, 2, 128000}},
  };
  struct Range {
    RationalNumber start;
    RationalNumber end;
  } const kRanges[] = {
      {kBeginningOfMedia, kEndOfMedia},
      {RationalNumber(1, 2), RationalNumber(5, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    media_test::FixtureSpec spec;
    spec.format = "webm";
    spec.seconds = 3;
    spec.audio = {c.audio};
    const std::string path = folder.File("sound.webm");
    std::string error;
    ASSERT_TRUE(media_test::WriteMediaFixture(path, spec, &error)) << error;
    for (const Range& range : kRanges) {
      SCOPED_TRACE(range.start.GetTimeInMS());
      PCMAudioBuffer loaded;
      ASSERT_TRUE(loaded.LoadAudioFile(path.c_str(), range.start, range.end));
      // The ranges last 3 s and 2 s. This floor keeps the comparison from passing on two nearly
      // empty results.
      ASSERT_GT(loaded.GetSampleCount(), 48000);
      std::vector<int8_t> expected;
      ASSERT_TRUE(loaded.GetWaveformData(1000, &expected));
      // The default store holds 32 Mi frames, far more than 3 s of sound, so one decode is enough;
      // with 1000 the store overflows, and the count from the first decode sets the bucket bounds
      // of the second.
      for (int64_t store :
           {WaveformReducer::kDefaultMaxStoredFrames, int64_t{1000}}) {
        SCOPED_TRACE(store);
        PCMAudioBuffer streaming;
        streaming.set_waveform_store_limit_for_testing(store);
        std::vector<int8_t> bytes;
        int64_t count = 0;
        ASSERT_TRUE(streaming.LoadWaveform(path.c_str(), range.start, range.end,
                                           1000, &bytes, &count));
        EXPECT_EQ(loaded.GetSampleCount(), count);
        EXPECT_EQ(expected, bytes);
      }
    }
  }
}

// The failures LoadWaveform shares with a load and GetWaveformData, with
// their lines; a range without samples is no failure.
TEST(PCMAudioBufferTest, LoadWaveformFailures) {
  FakeAudioSources sources;
  sources.set_duration(RationalNumber(1, 4800));  // 10 samples.
  sources.FailLoadsOf("/music/gone.wav");
  FakeSourcePCMAudioBuffer buffer(&sources);
  std::vector<int8_t> bytes;
  // Starts at a value that no load can give, so a later 10 or 0 must have been written by the
  // call.
  int64_t count = -1;
  {
    core::test::LogCapture log;
    EXPECT_FALSE(buffer.LoadWaveform("/music/gone.wav", kBeginningOfMedia,
                                     kEndOfMedia, 4, &bytes, &count));
    EXPECT_THAT(log.Text(), HasSubstr("Failed to load PCM audio data: "
                                      "file=/music/gone.wav"));
  }
  {
    core::test::LogCapture log;
    EXPECT_FALSE(buffer.LoadWaveform("/music/a.wav", kBeginningOfMedia,
                                     kEndOfMedia, 11, &bytes, &count));
    // The number of samples is known only once the decode is done, so the count is given even
    // though 11 buckets over 10 samples is then refused.
    EXPECT_EQ(10, count);
    EXPECT_THAT(log.Text(),
                HasSubstr("GetWaveformData called with invalid number of "
                          "samples: num_samples=11 samples loaded=10 "
                          "file=/music/a.wav"));
  }
  // A start of 1 s lies past the 10 samples, so the loader succeeds without delivering a frame.
  // Here 4 buckets over 0 samples is not refused like the 11 above.
  EXPECT_TRUE(buffer.LoadWaveform("/music/a.wav", RationalNumber(1, 1),
                                  kEndOfMedia, 4, &bytes, &count));
  EXPECT_EQ(0, count);
  EXPECT_TRUE(bytes.empty());
}

// The choice rests on the path, as the loads fail and still show it: .webm must be the ending, in
// lower, upper or mixed case, and needs its dot.
TEST(PCMAudioBufferTest, WebMFilesGetTheWebMLoader) {
  // Records which loader the buffer's own choice made for each load.
  class ChoiceRecordingBuffer : public PCMAudioBuffer {
   public:
    std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader() override {
      // The base class makes the choice and this override only looks at it. The dynamic_cast gives
      // null, and so false, for a loader of another type.
      std::unique_ptr<PCMAudioLoaderInterface> loader =
          PCMAudioBuffer::AllocateLoader();
      webm = dynamic_cast<PCMAudioLoaderWebM*>(loader.get()) != nullptr;
      return loader;
    }
    bool webm = false;
  };
  struct Case {
    const char* path;
    bool webm;
  } const kCases[] = {
      {"/music/missing.webm", true}, {"/music/missing.WEBM", true},
      {"/music/missing.WebM", true}, {"/music/missing.webm.mov", false},
      {"/music/missing.wav", false}, {"/music/webm", false},
  };
  core::test::LogCapture log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ChoiceRecordingBuffer buffer;
    // Preset to the wrong answer, so a load that never reached AllocateLoader would fail the check
    // below.
    buffer.webm = !c.webm;
    EXPECT_FALSE(
        buffer.LoadAudioFile(c.path, kBeginningOfMedia, RationalNumber(1, 1)));
    EXPECT_EQ(c.webm, buffer.webm);
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
