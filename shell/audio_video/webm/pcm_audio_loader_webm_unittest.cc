#include "shell/audio_video/webm/pcm_audio_loader_webm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/common/test/pcm_test_util.h"
#include "shell/audio_video/webm/test/webm_test_file.h"
#include "shell/core/test/log_capture.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::audio_video {
namespace {

using test::CollectingReceiver;
using test::EncodedAudio;
using test::MatchPcm;
using tsq_platform::media::test::SweepSignal;

RationalNumber Seconds(int64_t numerator, uint64_t denominator = 1) {
  return RationalNumber(numerator, denominator);
}

class PCMAudioLoaderWebMTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }

  // 3 s of a stereo sweep as Opus.
  std::string OpusStereo() {
    source_ = SweepSignal(48000, 2, 3.0);
    opus_ = test::EncodeOpus(source_, 2);
    return Write("opus-stereo.webm",
                 test::AudioOnlyWebM(opus_, "A_OPUS", 48000, 2));
  }

  tsq_testing::TemporaryFolder folder_;
  std::vector<int16_t> source_;
  EncodedAudio opus_;
};

// Both loaders share the range rule: a valid, non-negative start and at least
// one sample period unless the range runs to the end.
TEST_F(PCMAudioLoaderWebMTest, RefusesInvalidRanges) {
  std::string path = OpusStereo();
  for (const test::LoaderRangeCase& c : test::LoaderRangeCases()) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    EXPECT_EQ(c.loads,
              loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    if (!c.loads) {
      EXPECT_NE(std::string::npos,
                log.Text().find("Cannot load " + path +
                                ": invalid time range. The start time must be "
                                "non-negative, and the time range must be at "
                                "least 1/48000s. Start: "))
          << log.Text();
      EXPECT_EQ(0u, receiver.frames());
    }
  }
  core::test::LogCapture log;
  PCMAudioLoaderWebM loader;
  CollectingReceiver receiver;
  EXPECT_FALSE(
      loader.LoadAudioFile(nullptr, Seconds(0), kEndOfMedia, receiver));
  EXPECT_FALSE(loader.LoadAudioFile("", Seconds(0), kEndOfMedia, receiver));
  EXPECT_NE(
      std::string::npos,
      log.Text().find("LoadAudioFile passed an invalid file path pointer"));
}

// The decoded audio lines up with the source over each range (the encoder's
// delay that Opus puts in front, its pre-skip, is dropped), and each range
// delivers exactly its length.
TEST_F(PCMAudioLoaderWebMTest, OpusRangesMatchTheSource) {
  std::string path = OpusStereo();
  ASSERT_GT(opus_.delay, 0);
  struct Case {
    const char* name;
    RationalNumber start;
    RationalNumber end;
    size_t frames;
  } cases[] = {
      {"whole file", Seconds(0), kEndOfMedia, 144000},
      {"from the middle to the end", Seconds(3, 2), kEndOfMedia, 72000},
      {"one second from the middle", Seconds(1), Seconds(2), 48000},
      {"an odd range", Seconds(12345, 48000), Seconds(54321, 48000), 41976},
      {"one sample", Seconds(1), Seconds(1) + kTSQAudioSamplePeriod, 1},
      {"past the end", Seconds(4), Seconds(5), 0},
      {"from the end", Seconds(3), kEndOfMedia, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    EXPECT_EQ(c.frames, receiver.frames());
    if (c.frames < 4800)
      continue;
    // Frame i of the output is the source's frame start + i.
    const int64_t first = c.start.GetTimeInNS() * 48 / 1000000;
    std::vector<int16_t> expected(source_.begin() + first * 2, source_.end());
    // Compared from the first sample and from 100 ms in: a range that
    // starts in the middle of the stream begins as cleanly as it goes on.
    for (size_t offset : {size_t{0}, size_t{4800}}) {
      SCOPED_TRACE(offset);
      test::PcmMatch match =
          MatchPcm(receiver.samples(), expected, 48, offset, 2400);
      EXPECT_EQ(0, match.lag);
      EXPECT_GT(match.snr_db, 15);
    }
  }
}

// A mono track comes out on both sides at the level it went in. Frames of
// 120 ms decode to 5760 stereo frames, twice what a buffer sized for one
// channel holds.
TEST_F(PCMAudioLoaderWebMTest, OpusMonoFillsBothSidesAtFullLevel) {
  for (int frame_size : {960, 5760}) {
    SCOPED_TRACE(frame_size);
    std::vector<int16_t> mono = SweepSignal(48000, 1, 2.0);
    EncodedAudio opus = test::EncodeOpus(mono, 1, frame_size);
    std::string path =
        Write("opus-mono.webm", test::AudioOnlyWebM(opus, "A_OPUS", 48000, 1));
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(
        loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, receiver));
    ASSERT_EQ(96000u, receiver.frames());
    const std::vector<int16_t>& out = receiver.samples();
    for (size_t i = 0; i < out.size(); i += 2)
      ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
    std::vector<int16_t> expected = test::MonoToStereo(mono);
    test::PcmMatch match = MatchPcm(out, expected, 48, 24000, 4800);
    EXPECT_EQ(0, match.lag);
    EXPECT_GT(match.snr_db, 15);
  }
}

// Multistream Opus (channel mapping family 1, Vorbis channel order) is
// mixed down to stereo: centre and surrounds 3 dB down, a rear centre 6 dB
// down on both sides, the LFE left out, scaled so the fuller side stays
// within full scale. It starts on time, its pre-skip dropped, and has the
// file's stated length.
TEST_F(PCMAudioLoaderWebMTest, MultichannelOpusIsMixedDownToStereo) {
  constexpr double k = 0.70710678;
  struct Case {
    int channels;
    // Each channel's share of the left and the right side before scaling.
    std::vector<std::pair<double, double>> gains;
  } const kCases[] = {
      {3, {{1, 0}, {k, k}, {0, 1}}},
      {4, {{1, 0}, {0, 1}, {k, 0}, {0, k}}},
      {6, {{1, 0}, {k, k}, {0, 1}, {k, 0}, {0, k}, {0, 0}}},
      {7, {{1, 0}, {k, k}, {0, 1}, {k, 0}, {0, k}, {0.5, 0.5}, {0, 0}}},
      {8, {{1, 0}, {k, k}, {0, 1}, {k, 0}, {0, k}, {k, 0}, {0, k}, {0, 0}}},
  };
  constexpr int64_t kFrames = 2 * 48000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    // A tone of its own on each channel, so a channel on the wrong side or
    // at the wrong level shows.
    std::vector<int16_t> pcm(static_cast<size_t>(kFrames * c.channels));
    for (int64_t i = 0; i < kFrames; ++i) {
      for (int ch = 0; ch < c.channels; ++ch) {
        pcm[i * c.channels + ch] = static_cast<int16_t>(std::lround(
            6000 * std::sin(2 * M_PI * (300 + 170 * ch) * i / 48000.0)));
      }
    }
    double scale = 1;
    for (bool left : {true, false}) {
      double sum = 0;
      for (const auto& [l, r] : c.gains)
        sum += left ? l : r;
      scale = std::max(scale, sum);
    }
    std::vector<int16_t> expected(static_cast<size_t>(kFrames * 2));
    for (int64_t i = 0; i < kFrames; ++i) {
      double left = 0;
      double right = 0;
      for (int ch = 0; ch < c.channels; ++ch) {
        left += c.gains[ch].first * pcm[i * c.channels + ch];
        right += c.gains[ch].second * pcm[i * c.channels + ch];
      }
      expected[2 * i] = static_cast<int16_t>(std::lround(left / scale));
      expected[2 * i + 1] = static_cast<int16_t>(std::lround(right / scale));
    }
    EncodedAudio opus = test::EncodeOpus(pcm, c.channels);
    ASSERT_FALSE(opus.blocks.empty());
    ASSERT_GT(opus.delay, 0);
    std::string path =
        Write("surround.webm",
              test::AudioOnlyWebM(opus, "A_OPUS", 48000, c.channels));
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(
        loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, receiver));
    EXPECT_EQ(static_cast<size_t>(kFrames), receiver.frames());
    for (size_t from : {size_t{0}, size_t{48000}}) {
      SCOPED_TRACE(from);
      test::PcmMatch match =
          MatchPcm(receiver.samples(), expected, 48, from, 24000);
      EXPECT_EQ(0, match.lag);
      EXPECT_GT(match.snr_db, 15);
    }
  }
}

// Frames of 2.5 ms stand on a millisecond grid, so their time stamps are
// rounded: a start can fall after a frame's last sample but before the next
// frame's stamp. Every start still loads, with the range's length to within
// the grid's half millisecond (24 samples).
TEST_F(PCMAudioLoaderWebMTest, StartsBetweenRoundedFrameStampsLoad) {
  std::vector<int16_t> pcm = SweepSignal(48000, 2, 0.5);
  EncodedAudio opus = test::EncodeOpus(pcm, 2, 120);
  std::string path =
      Write("opus-short.webm", test::AudioOnlyWebM(opus, "A_OPUS", 48000, 2));
  for (int64_t start = 0; start < 480; start += 7) {
    SCOPED_TRACE(start);
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), Seconds(start, 48000),
                                     Seconds(start + 960, 48000), receiver));
    EXPECT_GE(receiver.frames(), 960u - 24);
    EXPECT_LE(receiver.frames(), 960u + 24);
  }
}

// A start after the last frame's samples but before the stated duration ends
// the load at once, with no samples. The encoder's tail of silence runs the
// samples to about 1.014 s.
TEST_F(PCMAudioLoaderWebMTest, AStartAfterTheLastSampleLoadsNothing) {
  std::vector<int16_t> pcm = SweepSignal(48000, 2, 1.0);
  EncodedAudio opus = test::EncodeOpus(pcm, 2);
  opus.duration_ms = 5000;
  std::string path = Write("opus-long-duration.webm",
                           test::AudioOnlyWebM(opus, "A_OPUS", 48000, 2));
  for (const RationalNumber& start :
       {Seconds(21, 20), Seconds(2), Seconds(49, 10)}) {
    SCOPED_TRACE(start.numerator());
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    EXPECT_TRUE(
        loader.LoadAudioFile(path.c_str(), start, kEndOfMedia, receiver));
    EXPECT_EQ(0u, receiver.frames());
  }
}

TEST_F(PCMAudioLoaderWebMTest, VorbisAtFortyEightKilohertzMatchesTheSource) {
  std::vector<int16_t> pcm = SweepSignal(48000, 2, 3.0);
  EncodedAudio vorbis = test::EncodeVorbis(pcm, 2, 48000);
  std::string path = Write("vorbis-48k.webm",
                           test::AudioOnlyWebM(vorbis, "A_VORBIS", 48000, 2));
  struct Case {
    RationalNumber start;
    RationalNumber end;
    size_t frames;
  } cases[] = {
      {Seconds(0), kEndOfMedia, 144000},
      {Seconds(1), Seconds(2), 48000},
      {Seconds(5, 2), kEndOfMedia, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.GetTimeInMS());
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    // Frames are placed and cut by their time stamps, which stand on a
    // millisecond grid: counts and alignment are good to half a millisecond.
    EXPECT_NEAR(static_cast<double>(c.frames),
                static_cast<double>(receiver.frames()), 24);
    std::vector<int16_t> expected(
        pcm.begin() + c.start.GetTimeInNS() * 96 / 1000000, pcm.end());
    test::PcmMatch match = MatchPcm(receiver.samples(), expected, 96, 2400);
    EXPECT_LE(std::abs(match.lag), 24);
    EXPECT_GT(match.snr_db, 15);
  }
}

// A 44.1 kHz mono track is resampled: one second from 1 s gives one second at
// 48 kHz, the same on both sides, in step with the source but for the
// resampler's delay.
TEST_F(PCMAudioLoaderWebMTest, VorbisAtAnotherRateIsResampled) {
  std::vector<int16_t> mono = SweepSignal(44100, 1, 3.0);
  EncodedAudio vorbis = test::EncodeVorbis(mono, 1, 44100);
  std::string path = Write("vorbis-44k-mono.webm",
                           test::AudioOnlyWebM(vorbis, "A_VORBIS", 44100, 1));
  PCMAudioLoaderWebM loader;
  CollectingReceiver receiver;
  ASSERT_TRUE(
      loader.LoadAudioFile(path.c_str(), Seconds(1), Seconds(2), receiver));
  ASSERT_EQ(48000u, receiver.frames());
  const std::vector<int16_t>& out = receiver.samples();
  for (size_t i = 0; i < out.size(); i += 2)
    ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
  // The same sweep from 1 s, sampled at 48 kHz. The resampler delays its
  // output by 139 samples; time stamps add up to half a millisecond.
  std::vector<int16_t> expected =
      test::MonoToStereo(SweepSignal(48000, 1, 3.0));
  expected.erase(expected.begin(), expected.begin() + 96000);
  test::PcmMatch match = MatchPcm(out, expected, 480, 2400, 9600);
  EXPECT_NEAR(-139, match.lag, 24);
  EXPECT_GT(match.snr_db, 15);

  CollectingReceiver whole;
  ASSERT_TRUE(
      loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, whole));
  EXPECT_EQ(144000u, whole.frames());
}

// Counts the Vorbis packets decoded and records what goes through the
// resampler: each piece it is fed and each piece it gives.
class ResamplerWatchingLoader : public PCMAudioLoaderWebM {
 public:
  int packets = 0;
  std::vector<int16_t> fed;
  std::vector<int16_t> resampled;
  uint32_t largest_piece = 0;

 protected:
  int SynthesizeVorbisBlock() override {
    ++packets;
    return PCMAudioLoaderWebM::SynthesizeVorbisBlock();
  }
  int ResamplePCM(const int16_t* in,
                  uint32_t* in_frames,
                  int16_t* out,
                  uint32_t* out_frames) override {
    largest_piece = std::max(largest_piece, *in_frames);
    const int error =
        PCMAudioLoaderWebM::ResamplePCM(in, in_frames, out, out_frames);
    fed.insert(fed.end(), in, in + *in_frames * 2);
    resampled.insert(resampled.end(), out, out + *out_frames * 2);
    return error;
  }
};

// Notes, for each block it is handed, how many packets the loader had
// decoded by then, and keeps the samples.
class PacingReceiver : public PCMAudioSampleReceiverInterface {
 public:
  explicit PacingReceiver(const int* packets) : packets_(packets) {}
  bool AddSamples(uint8_t* data, int byte_count) override {
    if (packets_at_first_block < 0)
      packets_at_first_block = *packets_;
    largest_block = std::max(largest_block, byte_count / 4);
    return samples.AddSamples(data, byte_count);
  }

  int packets_at_first_block = -1;
  int largest_block = 0;
  CollectingReceiver samples;

 private:
  const int* const packets_;
};

// A track at another rate is resampled as it is decoded: the first samples
// reach the receiver after a few packets, in blocks of about a packet, and
// nothing holds the range. The pieces give exactly what one resampler call
// over all of the decoded audio gives (the way the whole range was once
// resampled), the lead-in before the start is dropped by its length, and the
// range delivers its length; a range to the end of the file gives all the
// resampler's output, as the single call did.
TEST_F(PCMAudioLoaderWebMTest, VorbisAtAnotherRateIsResampledAsItIsDecoded) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    RationalNumber start;
    RationalNumber end;
    int64_t lead_in;  // 48 kHz frames before the start, dropped
    int64_t frames;   // -1: all that the resampler gives after the lead-in
  } const cases[] = {
      {"44.1 kHz stereo, whole", 44100, 2, Seconds(0), kEndOfMedia, 0, -1},
      {"44.1 kHz stereo, 1 s to 9 s", 44100, 2, Seconds(1), Seconds(9), 12000,
       384000},
      {"44.1 kHz mono, from 0.1 s", 44100, 1, Seconds(1, 10), Seconds(51, 10),
       4800, 240000},
      {"22.05 kHz mono, to past the end", 22050, 1, Seconds(2), Seconds(30),
       12000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Write("vorbis.webm",
              test::AudioOnlyWebM(
                  test::EncodeVorbis(SweepSignal(c.rate, c.channels, 10.0),
                                     c.channels, c.rate),
                  "A_VORBIS", c.rate, c.channels));
    ResamplerWatchingLoader loader;
    PacingReceiver receiver(&loader.packets);
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    const std::vector<int16_t>& out = receiver.samples.samples();
    const int64_t frames = static_cast<int64_t>(out.size() / 2);

    // Bounded: a few packets in, blocks the size of a packet's output.
    EXPECT_GT(receiver.samples.calls(), 10);
    EXPECT_GT(receiver.packets_at_first_block, 0);
    EXPECT_LT(receiver.packets_at_first_block, loader.packets / 10);
    EXPECT_LE(receiver.largest_block, 8192);
    EXPECT_LE(loader.largest_piece, 8192u);

    // The pieces give what one call gives.
    SpeexResamplerState* reference =
        speex_resampler_init(2, c.rate, 48000, 10, nullptr);
    ASSERT_NE(nullptr, reference);
    spx_uint32_t in_frames = static_cast<spx_uint32_t>(loader.fed.size() / 2);
    spx_uint32_t out_frames = static_cast<spx_uint32_t>(
        uint64_t{in_frames} * 48000 / static_cast<uint64_t>(c.rate) + 1024);
    std::vector<int16_t> whole(static_cast<size_t>(out_frames) * 2);
    ASSERT_EQ(0, speex_resampler_process_interleaved_int(
                     reference, loader.fed.data(), &in_frames, whole.data(),
                     &out_frames));
    speex_resampler_destroy(reference);
    whole.resize(static_cast<size_t>(out_frames) * 2);
    ASSERT_LE(loader.resampled.size(), whole.size());
    EXPECT_TRUE(std::equal(loader.resampled.begin(), loader.resampled.end(),
                           whole.begin()));

    // The range is that output from the end of the lead-in.
    const int64_t given = static_cast<int64_t>(whole.size() / 2);
    ASSERT_GT(given, c.lead_in);
    EXPECT_EQ(c.frames < 0 ? given - c.lead_in : c.frames, frames);
    ASSERT_LE(c.lead_in + frames, given);
    EXPECT_TRUE(
        std::equal(out.begin(), out.end(), whole.begin() + c.lead_in * 2));
  }
}

// A track whose first block comes after the seek time of a resampled load
// keeps its place: only the part of the lead-in its sound covers is dropped.
TEST_F(PCMAudioLoaderWebMTest, ResampledSoundThatBeginsLateKeepsItsPlace) {
  std::vector<int16_t> mono = SweepSignal(44100, 1, 2.0);
  EncodedAudio vorbis = test::EncodeVorbis(mono, 1, 44100);
  for (test::TestBlock& block : vorbis.blocks)
    block.time += 500;
  vorbis.duration_ms += 500;
  std::string path = Write("vorbis-late.webm",
                           test::AudioOnlyWebM(vorbis, "A_VORBIS", 44100, 1));
  PCMAudioLoaderWebM loader;
  CollectingReceiver receiver;
  ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), Seconds(6, 10),
                                   Seconds(16, 10), receiver));
  ASSERT_EQ(48000u, receiver.frames());
  // The sweep from its 0.1 s, but for the resampler's delay.
  std::vector<int16_t> expected =
      test::MonoToStereo(SweepSignal(48000, 1, 2.0));
  expected.erase(expected.begin(), expected.begin() + 9600);
  test::PcmMatch match =
      MatchPcm(receiver.samples(), expected, 480, 2400, 9600);
  EXPECT_NEAR(-139, match.lag, 24);
  EXPECT_GT(match.snr_db, 15);
}

TEST_F(PCMAudioLoaderWebMTest, PackagesVorbisHeadersFromXiphLacing) {
  std::string identification(30, 'i');
  std::string comment(300, 'c');
  std::string setup(1000, 's');
  struct Case {
    const char* name;
    std::string data;
    bool valid;
  } cases[] = {
      {"a 300-byte comment",
       std::string("\x02\x1E\xFF\x2D", 4) + identification + comment + setup,
       true},
      {"an empty setup packet",
       std::string("\x02\x1E\xFF\x2D", 4) + identification + comment, true},
      {"lacing that runs out", std::string("\x02\xFF\xFF", 3), false},
      {"sizes beyond the data",
       std::string("\x02\x1E\xFF\x2D", 4) + identification, false},
      {"empty", std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ogg_packet packets[3];
    ASSERT_EQ(c.valid,
              PCMAudioLoaderWebM::PackageVorbisHeaders(c.data, packets));
    if (!c.valid)
      continue;
    EXPECT_EQ(30, packets[0].bytes);
    EXPECT_EQ(1, packets[0].b_o_s);
    EXPECT_EQ(300, packets[1].bytes);
    EXPECT_EQ(0, packets[1].b_o_s);
    EXPECT_EQ('c', packets[1].packet[0]);
    EXPECT_EQ(static_cast<long>(c.data.size()) - 334, packets[2].bytes);
  }
}

// Files the loader cannot decode fail with their line and deliver nothing.
TEST_F(PCMAudioLoaderWebMTest, FilesItCannotDecodeFail) {
  std::vector<int16_t> pcm = SweepSignal(48000, 2, 0.5);
  EncodedAudio opus = test::EncodeOpus(pcm, 2);
  auto audio_file = [&](const std::string& codec, auto change) {
    test::TestFileSpec spec;
    test::TestTrack track;
    track.codec_id = codec;
    track.codec_private = opus.codec_private;
    track.sampling_rate = 48000;
    track.channels = 2;
    spec.tracks.push_back(track);
    spec.blocks = opus.blocks;
    spec.duration = 500;
    change(spec);
    return test::BuildWebM(spec);
  };
  auto unchanged = [](test::TestFileSpec&) {};
  test::TestTrack video;
  video.number = 1;
  video.type = 1;
  video.codec_id = "V_VP8";

  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"not WebM", "text", ": file is not a WebM file or is corrupt"},
      {"no audio track",
       audio_file("A_OPUS",
                  [&](test::TestFileSpec& spec) { spec.tracks = {video}; }),
       "Failed to get audio properties for $ during PCM decoding"},
      {"another codec", audio_file("A_AAC", unchanged),
       ": unsupported audio codec"},
      {"no duration",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) { spec.duration = -1; }),
       ": failed to get duration"},
      {"family 1 Opus without its mapping table",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) {
                    spec.tracks[0].channels = 6;
                    spec.tracks[0].codec_private[9] = 6;
                    spec.tracks[0].codec_private[18] = 1;
                  }),
       ": multichannel Opus (channel mapping family 1, 6 channels) is not "
       "supported"},
      {"family 1 Opus of 9 channels",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) {
                    spec.tracks[0].channels = 9;
                    std::string& head = spec.tracks[0].codec_private;
                    head[9] = 9;
                    head[18] = 1;
                    head +=
                        std::string("\x05\x04", 2) +
                        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9);
                  }),
       ": multichannel Opus (channel mapping family 1, 9 channels) is not "
       "supported"},
      {"family 255 Opus",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) {
                    spec.tracks[0].codec_private[18] = '\xFF';
                  }),
       ": multichannel Opus (channel mapping family 255, 2 channels) is not "
       "supported"},
      {"family 1 Opus whose mapping names a missing stream",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) {
                    std::string& head = spec.tracks[0].codec_private;
                    head[18] = 1;
                    // One coupled stream: channels 0 and 1; 7 is not there.
                    head += std::string("\x01\x01\x00\x07", 4);
                  }),
       "Failed to create an Opus decoder: "},
      {"Vorbis without its headers",
       audio_file("A_VORBIS",
                  [](test::TestFileSpec& spec) {
                    spec.tracks[0].codec_private = "\x02\x01";
                  }),
       "Failed to create a Vorbis decoder: input file has malformed codec "
       "headers"},
      {"Vorbis with broken headers",
       audio_file("A_VORBIS",
                  [](test::TestFileSpec& spec) {
                    spec.tracks[0].codec_private =
                        std::string("\x02\x03\x03", 3) + "abcdefghi";
                  }),
       "Failed to upload a Vorbis header: "},
      {"Opus packets that do not decode",
       audio_file("A_OPUS",
                  [](test::TestFileSpec& spec) {
                    for (test::TestBlock& block : spec.blocks)
                      block.frames[0] = std::string(3, '\xFF');
                  }),
       "Decoding the Opus frame at 0s failed with error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write("bad.webm", c.bytes);
    std::string line = c.line;
    size_t dollar = line.find('$');
    if (dollar != std::string::npos)
      line.replace(dollar, 1, path);
    core::test::LogCapture log;
    PCMAudioLoaderWebM loader;
    CollectingReceiver receiver;
    EXPECT_FALSE(
        loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, receiver));
    EXPECT_EQ(0u, receiver.frames());
    EXPECT_NE(std::string::npos, log.Text().find(line)) << log.Text();
  }
}

// Replaces codec calls to make them fail or give chosen values.
class SeamLoader : public PCMAudioLoaderWebM {
 public:
  int opus_create_error = 0;
  int synthesize_error = 0;
  int resampler_error = 0;
  // Values the Vorbis decoder gives for its first output, on both channels.
  std::vector<float> vorbis_values;

 protected:
  int CreateOpusDecoder() override {
    int error = PCMAudioLoaderWebM::CreateOpusDecoder();
    return opus_create_error ? opus_create_error : error;
  }
  int SynthesizeVorbisBlock() override {
    int error = PCMAudioLoaderWebM::SynthesizeVorbisBlock();
    return synthesize_error ? synthesize_error : error;
  }
  int InitializeResampler() override {
    int error = PCMAudioLoaderWebM::InitializeResampler();
    return resampler_error ? resampler_error : error;
  }
  int DecodeVorbisPCM(float*** pcm) override {
    int count = PCMAudioLoaderWebM::DecodeVorbisPCM(pcm);
    if (count <= 0 || vorbis_values.empty())
      return count;
    int n = std::min<int>(count, static_cast<int>(vorbis_values.size()));
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i)
        (*pcm)[c][i] = vorbis_values[static_cast<size_t>(i)];
    }
    vorbis_values.clear();
    return count;
  }
};

TEST_F(PCMAudioLoaderWebMTest, FailingCodecCallsFailTheLoadWithTheirLine) {
  std::string opus = OpusStereo();
  std::vector<int16_t> pcm = SweepSignal(44100, 2, 1.0);
  std::string vorbis = Write(
      "vorbis.webm", test::AudioOnlyWebM(test::EncodeVorbis(pcm, 2, 44100),
                                         "A_VORBIS", 44100, 2));
  struct Case {
    const char* name;
    const std::string& path;
    int opus_create_error;
    int synthesize_error;
    int resampler_error;
    const char* line;
  } cases[] = {
      {"Opus decoder", opus, -7, 0, 0, "Failed to create an Opus decoder: -7"},
      {"Vorbis block", vorbis, 0, -131, 0,
       "Failed to synthesize a Vorbis block for the frame at 0s: -131"},
      {"resampler", vorbis, 0, 0, 3, "Failed to initialize a resampler: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    SeamLoader loader;
    loader.opus_create_error = c.opus_create_error;
    loader.synthesize_error = c.synthesize_error;
    loader.resampler_error = c.resampler_error;
    CollectingReceiver receiver;
    EXPECT_FALSE(loader.LoadAudioFile(c.path.c_str(), Seconds(0), kEndOfMedia,
                                      receiver));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
    // The loader can load again once the failed load's codec state is gone.
    SeamLoader again;
    CollectingReceiver second;
    EXPECT_TRUE(
        again.LoadAudioFile(c.path.c_str(), Seconds(0), kEndOfMedia, second));
  }
}

TEST_F(PCMAudioLoaderWebMTest, VorbisBeyondFullScaleIsClamped) {
  std::vector<int16_t> pcm = SweepSignal(48000, 2, 1.0);
  std::string path = Write(
      "vorbis.webm", test::AudioOnlyWebM(test::EncodeVorbis(pcm, 2, 48000),
                                         "A_VORBIS", 48000, 2));
  SeamLoader loader;
  loader.vorbis_values = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 1e9f};
  CollectingReceiver receiver;
  ASSERT_TRUE(
      loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, receiver));
  ASSERT_GE(receiver.frames(), 7u);
  std::vector<int16_t> left;
  for (size_t i = 0; i < 7; ++i)
    left.push_back(receiver.samples()[2 * i]);
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 32767, -32768, 16384, -16384,
                                  32767}),
            left);
}

TEST_F(PCMAudioLoaderWebMTest, AReceiverThatRefusesStopsTheLoad) {
  std::string path = OpusStereo();
  core::test::LogCapture log;
  PCMAudioLoaderWebM loader;
  CollectingReceiver receiver(/*refuse_after=*/3);
  EXPECT_FALSE(
      loader.LoadAudioFile(path.c_str(), Seconds(0), kEndOfMedia, receiver));
  EXPECT_EQ(3, receiver.calls());
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to add decoded samples from " + path +
                            " at 0.06s"))
      << log.Text();
}

}  // namespace
}  // namespace tsq_shell::audio_video

namespace tsq_shell::audio_video {
namespace {

namespace media_test = tsq_platform::media::test;

// Files from FFmpeg's own muxer and encoders, compared with FFmpeg's decode
// of them (or, for a rate the loader converts, with the source). From the
// start the loader matches the reference, Opus with its pre-skip (the
// track's CodecDelay) dropped as FFmpeg drops it, but for the resampler's
// delay. A later start may sit up to 3.5 ms further off:
// the file's block times stand on a millisecond grid, and FFmpeg's muxer
// moves a Vorbis stream's first, negative time to zero, which shifts the
// file's time line by up to one short block (2.9 ms at 44.1 kHz).
TEST(PCMAudioLoaderWebMFFmpegTest, MatchesAReferenceDecode) {
  media_test::MediaTestFolder folder;
  struct Case {
    const char* name;
    media_test::FixtureAudio audio;
    bool opus;
    int resampler_delay;  // in 48 kHz frames
    double min_snr_db;
  } cases[] = {
      {"Opus stereo", {"libopus", 48000, 2, 128000}, true, 0, 60},
      {"Opus mono", {"libopus", 48000, 1, 64000}, true, 0, 60},
      {"Vorbis stereo at 48 kHz", {"libvorbis", 48000, 2, 0}, false, 0, 60},
      {"Vorbis mono at 44.1 kHz", {"libvorbis", 44100, 1, 0}, false, 139, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media_test::FixtureSpec spec;
    spec.format = "webm";
    spec.seconds = 3;
    spec.audio = {c.audio};
    std::string path = folder.File("sound.webm");
    std::string error;
    ASSERT_TRUE(media_test::WriteMediaFixture(path, spec, &error)) << error;
    std::vector<int16_t> expected;
    if (c.resampler_delay == 0) {
      media_test::DecodedAudio reference;
      ASSERT_TRUE(media_test::DecodeAudio(path, &reference, &error)) << error;
      expected = reference.samples;
    } else {
      expected = SweepSignal(48000, c.audio.channels, 3);
    }
    if (c.audio.channels == 1)
      expected = test::MonoToStereo(expected);
    int64_t stated_frames = 0;
    {
      WebMDemuxer demuxer;
      ASSERT_TRUE(demuxer.Initialize(path.c_str()));
      stated_frames = demuxer.GetDuration() * 48 / 1000000;
      WebMAudioProperties properties;
      ASSERT_TRUE(demuxer.GetAudioProperties(properties));
      // FFmpeg states the pre-skip as the track's CodecDelay.
      EXPECT_TRUE(!c.opus || properties.codec_delay_ns > 0);
    }
    const int whole_lag = -c.resampler_delay;
    for (int64_t start : {0, 1}) {
      SCOPED_TRACE(start);
      PCMAudioLoaderWebM loader;
      CollectingReceiver receiver;
      ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), Seconds(start),
                                       kEndOfMedia, receiver));
      // To the stated duration.
      EXPECT_NEAR(static_cast<double>(stated_frames - start * 48000),
                  static_cast<double>(receiver.frames()), 144);
      std::vector<int16_t> tail(expected.begin() + start * 96000,
                                expected.end());
      test::PcmMatch match = MatchPcm(receiver.samples(), tail, 1000, 9600);
      if (start == 0) {
        EXPECT_EQ(whole_lag, match.lag);
      } else {
        EXPECT_NEAR(whole_lag, match.lag, 168);
      }
      EXPECT_GT(match.snr_db, c.min_snr_db);
    }
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
