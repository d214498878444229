/*
 * Tests the media reader against files made on the spot: each test writes fixtures into its own
 * test folder, opens them and compares what comes out with the fixture's known properties, a
 * generated sweep signal, or an independent probe's reading of the same file. Reading follows one
 * order: create a reader, choose a track output, optionally set a time range, start, then copy
 * samples until the call returns false. That false means either the end or a failure, so the tests
 * check the status afterwards. The expected frame counts and rates are worked out by hand from the
 * fixture specs, so changing a spec means changing those numbers too.
 */
#include "platform/media/media_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"

namespace tsq_platform::media {
namespace {

using test::FixtureAudio;
using test::FixtureSpec;
using test::FixtureVideo;
using test::MediaTestFolder;

// The path comes back even when writing failed: the failure is recorded and the test runs on,
// because a fatal gtest assertion cannot be used in a function that returns a value. Using a name
// again in the same folder gives the same path, which the loops over cases rely on to replace the
// previous fixture.
std::string MakeFixture(const MediaTestFolder& folder,
                        const std::string& name,
                        const FixtureSpec& spec) {
  std::string path = folder.File(name);
  std::string error;
  EXPECT_TRUE(test::WriteMediaFixture(path, spec, &error)) << error;
  return path;
}

// Samples are 16-bit PCM, so the bit rates expected below follow from rate times channels times
// 16: 48000 * 2 * 16 = 1536000.
FixtureSpec Wav(int rate, int channels, double seconds) {
  FixtureSpec spec;
  spec.format = "wav";
  spec.seconds = seconds;
  spec.audio = {FixtureAudio{"pcm_s16le", rate, channels, 0}};
  return spec;
}

// Only the frame rate of the picture track is set here. Codec and picture size come from the
// defaults of FixtureVideo, and the tests depend on these being H.264 at 64x48. With two seconds
// of video, a rate of 25/1 gives 50 pictures.
FixtureSpec Movie(int rate_numerator, int rate_denominator) {
  FixtureSpec spec;
  spec.format = "mov";
  spec.seconds = 2;
  FixtureVideo video;
  video.frame_rate_numerator = rate_numerator;
  video.frame_rate_denominator = rate_denominator;
  spec.video = {video};
  spec.audio = {FixtureAudio{"aac", 48000, 2, 128000}};
  return spec;
}

// Every sample of the output, interleaved stereo, with the first one's time.
struct ReadOut {
  // Two entries make one frame, so the number of frames is the size divided by 2.
  std::vector<int16_t> pcm;
  MediaTime first_time;
  // Counts the samples handed out by the reader, each of which can hold many frames; it is not a
  // count of frames.
  int samples = 0;
  // Keeps this value when the reader could not be created or has no sound track, since ReadAllPcm
  // then returns early.
  ReaderStatus status = kReaderStatusUnknown;
};

// Reads the first sound track from start to end as PCM. Left at their defaults, the two times mean
// the whole file. Failures are recorded without ending the test, and the two that would lead to a
// null pointer return early with an empty result.
ReadOut ReadAllPcm(const std::string& path,
                   MediaTime start = MediaTime(),
                   MediaTime end = MediaTime()) {
  ReadOut out;
  std::string error;
  std::unique_ptr<MediaReader> reader = CreateMediaReader(path, &error);
  EXPECT_TRUE(reader) << error;
  if (!reader)
    return out;
  const MediaTrack* track = reader->asset().FirstTrack(MediaType::kAudio);
  EXPECT_TRUE(track);
  if (!track)
    return out;
  TrackOutputSettings settings;
  settings.format = TrackOutputFormat::kPcm;
  EXPECT_TRUE(reader->SetTrackOutput(track->index, settings))
      << reader->error();
  // The range has to be in place before reading starts.
  reader->SetTimeRange(start, end);
  EXPECT_TRUE(reader->StartReading()) << reader->error();
  MediaSample sample;
  while (reader->CopyNextSample(&sample)) {
    // The count is compared before it is raised, so the time is taken from the first sample alone.
    if (out.samples++ == 0)
      out.first_time = sample.presentation_time;
    out.pcm.insert(out.pcm.end(), sample.pcm.begin(), sample.pcm.end());
  }
  // CopyNextSample returns false at the end and on failure alike; only the status tells a complete
  // read from one cut short.
  out.status = reader->status();
  EXPECT_EQ(kReaderStatusCompleted, out.status) << reader->error();
  return out;
}

TEST(MediaReaderTest, DescribesTheTracksOfEachKindOfFile) {
  MediaTestFolder folder;
  FixtureSpec m4a;
  m4a.format = "ipod";
  m4a.seconds = 3;
  m4a.audio = {FixtureAudio{"aac", 48000, 2, 192000}};
  FixtureSpec webm;
  webm.format = "webm";
  webm.seconds = 2;
  webm.video = {FixtureVideo{"libvpx", 64, 48, 25, 1}};
  webm.audio = {FixtureAudio{"libopus", 48000, 1, 0}};

  // One row per kind of file. An empty subtype marks a file without a video track, and its frame
  // rate is then not looked at.
  struct Case {
    const char* name;
    FixtureSpec spec;
    size_t tracks;
    double seconds;
    // The first sound track.
    const char* sound_codec;
    int sample_rate;
    int channels;
    int bits_per_sample;
    int64_t bit_rate;  // 0: only checked to be above 0
    // The first video track.
    const char* subtype;
    double frame_rate;
  } cases[] = {
      {"WAV 48 kHz stereo", Wav(48000, 2, 10), 1, 10, "pcm_s16le", 48000, 2, 16,
       1536000, "", 0},
      {"WAV 44.1 kHz mono", Wav(44100, 1, 1), 1, 1, "pcm_s16le", 44100, 1, 16,
       705600, "", 0},
      {"AAC in M4A", m4a, 1, 3, "aac", 48000, 2, 0, 0, "", 0},
      {"H.264 and AAC at 29.97", Movie(30000, 1001), 2, 2, "aac", 48000, 2, 0,
       0, "avc1", 29.97},
      {"H.264 and AAC at 25", Movie(25, 1), 2, 2, "aac", 48000, 2, 0, 0, "avc1",
       25},
      {"H.264 and AAC at 23.976", Movie(24000, 1001), 2, 2, "aac", 48000, 2, 0,
       0, "avc1", 23.976},
      {"VP8 and mono Opus in WebM", webm, 2, 2, "opus", 48000, 1, 0, 0, "vp08",
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no extension and is the same for each case, so the container has to be
    // recognised from the file's contents.
    std::string path = MakeFixture(folder, "fixture", c.spec);
    MediaAsset asset;
    std::string error;
    ASSERT_EQ(0, ReadMediaAsset(path, &asset, &error)) << error;
    ASSERT_EQ(c.tracks, asset.tracks.size());
    // Checked with a fatal assertion because the next step divides by it.
    ASSERT_GT(asset.duration.timescale, 0);
    EXPECT_NEAR(
        c.seconds,
        static_cast<double>(asset.duration.value) / asset.duration.timescale,
        0.05);
    const MediaTrack* sound = asset.FirstTrack(MediaType::kAudio);
    ASSERT_TRUE(sound);
    EXPECT_EQ(c.sound_codec, sound->codec_name);
    EXPECT_EQ(c.sample_rate, sound->sample_rate);
    EXPECT_EQ(c.channels, sound->channels);
    EXPECT_EQ(c.bits_per_sample, sound->bits_per_sample);
    // PCM has an exact rate, such as 44100 * 1 * 16 = 705600. For AAC the encoder decides, so
    // being above 0 is enough. The Opus row also holds 0 but takes neither branch, which leaves
    // its bit rate unchecked.
    if (c.bit_rate) {
      EXPECT_EQ(c.bit_rate, sound->bit_rate);
    } else if (std::string(c.sound_codec) == "aac") {
      EXPECT_GT(sound->bit_rate, 0);
    }
    const MediaTrack* video = asset.FirstTrack(MediaType::kVideo);
    if (!*c.subtype) {
      EXPECT_FALSE(video);
      continue;
    }
    ASSERT_TRUE(video);
    EXPECT_EQ(c.subtype, video->media_subtype);
    // The tolerance covers the rounded values in the table: 30000 / 1001 is 29.97003 and 24000 /
    // 1001 is 23.97602, both well within 0.001.
    EXPECT_NEAR(c.frame_rate, video->nominal_frame_rate, 0.001);
    EXPECT_EQ(64, video->natural_width);
    EXPECT_EQ(48, video->natural_height);
    if (c.spec.format == "mov") {
      EXPECT_GT(video->estimated_data_rate, 0);
    }
    ASSERT_GT(video->duration.timescale, 0);
    EXPECT_NEAR(
        c.seconds,
        static_cast<double>(video->duration.value) / video->duration.timescale,
        0.05);
  }
}

// Only local, regular files of ordinary media containers open: a path that
// names a protocol is a file of that name, and playlists are refused.
TEST(MediaReaderTest, OpensOnlyLocalMediaFiles) {
  MediaTestFolder folder;
  std::string wav = MakeFixture(folder, "sound.wav", Wav(48000, 2, 0.5));
  // The temporary stream creates the file and closes it at the end of the statement, leaving it at
  // zero bytes.
  std::ofstream(folder.File("empty.wav"));
  std::ofstream(folder.File("text.wav")) << "Some words, no media.\n";
  // Both playlists point at the valid WAV file written above, so a refusal cannot be put down to a
  // missing or broken target.
  std::ofstream(folder.File("list.m3u8"))
      << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" << wav
      << "\n#EXT-X-ENDLIST\n";
  std::ofstream(folder.File("list.ffconcat"))
      << "ffconcat version 1.0\nfile '" << wav << "'\n";
  std::string fifo = folder.File("pipe.wav");
  // Nothing ever writes to this pipe. A plain blocking open for reading would wait for a writer,
  // so a reader that tried it would hang the test instead of failing it.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string truncated = folder.File("truncated.wav");
  {
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    // In the usual WAV layout the format fields fill bytes 20 to 35, so a cut after 30 bytes
    // leaves a file that starts like a WAV but ends in the middle of its format description.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 30);
  }

  // The last three entries use FFmpeg's protocol syntax, two of them around the valid WAV file.
  // Taken as plain file names they do not exist, so they must fail like the missing file does.
  const std::string paths[] = {
      "",
      folder.File("missing.wav"),
      folder.path(),
      folder.File("empty.wav"),
      folder.File("text.wav"),
      folder.File("list.m3u8"),
      folder.File("list.ffconcat"),
      fifo,
      truncated,
      "concat:" + wav + "|" + wav,
      "pipe:0",
      "subfile,,start,0,end,0,,:" + wav,
  };
  // Each path goes through all three ways of opening a file, so that none of them accepts what the
  // others refuse.
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    MediaAsset asset;
    std::string error;
    EXPECT_LT(ReadMediaAsset(path, &asset, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CreateMediaReader(path, &error));
    std::unique_ptr<AudioFile> file;
    EXPECT_LT(AudioFile::Open(path, &file), 0);
  }
}

// PCM sources come out sample for sample, from any start.
TEST(MediaReaderTest, PcmOfAWavFileIsExact) {
  MediaTestFolder folder;
  std::string path = MakeFixture(folder, "sound.wav", Wav(48000, 2, 3));
  // Made with the same rate, channels and length as the fixture, so that frame n of the file is
  // entries 2n and 2n + 1 here.
  const std::vector<int16_t> source = test::SweepSignal(48000, 2, 3);
  // The last start is one frame past a full second, which shows that a start need not fall on a
  // round time.
  struct Case {
    MediaTime start;
    MediaTime end;
    int64_t first;  // the first frame read at least up to the start
  } cases[] = {
      {MediaTime(), MediaTime(), 0},
      {MediaTime{1, 1}, MediaTime(), 48000},
      {MediaTime{48001, 48000}, MediaTime{2, 1}, 48001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.value);
    ReadOut out = ReadAllPcm(path, c.start, c.end);
    ASSERT_EQ(48000, out.first_time.timescale);
    // Reading may begin before the asked start, since whole blocks are handed out, but never after
    // it, as frames would then be missing.
    EXPECT_LE(out.first_time.value, c.first);
    const int64_t offset = out.first_time.value;
    // A timescale of 0 marks an open end. The range then runs to the end of the file, 3 * 48000 =
    // 144000 frames; the one case with an end stops at 2 * 48000 = 96000.
    const int64_t end_frame = c.end.timescale ? 96000 : 144000;
    const int64_t frames = static_cast<int64_t>(out.pcm.size() / 2);
    // Whole blocks: at least up to the end of the range.
    EXPECT_GE(offset + frames, end_frame);
    EXPECT_LE(offset + frames, 144000);
    for (int64_t i = 0; i < frames; ++i) {
      // Output frame i is source frame offset + i. If the first sample starts at frame 48000,
      // pcm[0] is compared with source[96000]. A wrong start time therefore shows up as wrong
      // samples.
      ASSERT_EQ(source[static_cast<size_t>((offset + i) * 2)],
                out.pcm[static_cast<size_t>(i * 2)])
          << "frame " << offset + i;
      ASSERT_EQ(source[static_cast<size_t>((offset + i) * 2 + 1)],
                out.pcm[static_cast<size_t>(i * 2 + 1)])
          << "frame " << offset + i;
    }
  }
}

// Mono goes to both sides at full level, other rates are resampled, and the
// times handed out place the samples where they belong.
TEST(MediaReaderTest, PcmIsStereoAtFortyEightKilohertz) {
  MediaTestFolder folder;
  // Rates other than 48 kHz cannot match bit for bit after resampling, so they get a lowest
  // signal-to-noise ratio instead.
  struct Case {
    const char* name;
    int rate;
    int channels;
    double min_snr_db;  // 0: exact
  } cases[] = {
      {"mono at 48 kHz", 48000, 1, 0},
      {"mono at 44.1 kHz", 44100, 1, 40},
      {"stereo at 22.05 kHz", 22050, 2, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path =
        MakeFixture(folder, "sound.wav", Wav(c.rate, c.channels, 2));
    // Starting half a second in, at output frame 24000, also tests that the time of the first
    // sample is right after a seek.
    ReadOut out = ReadAllPcm(path, MediaTime{1, 2}, MediaTime());
    // The same sweep made at 48 kHz in the first channel.
    std::vector<int16_t> expected = test::SweepSignal(48000, c.channels, 2);
    const int64_t frames = static_cast<int64_t>(out.pcm.size() / 2);
    const int64_t first = out.first_time.value;
    // Two seconds at 48 kHz are 96000 frames whatever the source rate. Without resampling the end
    // must match exactly; with it, 100 frames either way are allowed.
    EXPECT_NEAR(96000, first + frames, c.min_snr_db ? 100 : 0);
    double signal = 0;
    double noise = 0;
    // Leaves out 2400 frames, or 50 ms, after the start of the output and before the end of the
    // file, so that edge effects of resampling do not count as noise.
    for (int64_t i = 2400; i + first < 96000 - 2400 && i < frames; ++i) {
      // The expected signal has as many channels as the source, while the output is stereo, so the
      // two indexes step differently.
      const double want =
          expected[static_cast<size_t>((first + i) * c.channels)];
      const double left = out.pcm[static_cast<size_t>(i * 2)];
      // A mono source must give the same value on both sides. For stereo sources only the left
      // side is compared.
      if (c.channels == 1) {
        ASSERT_EQ(left, out.pcm[static_cast<size_t>(i * 2 + 1)]);
      }
      if (c.min_snr_db == 0) {
        ASSERT_EQ(want, left) << "frame " << first + i;
      }
      signal += want * want;
      noise += (left - want) * (left - want);
    }
    if (c.min_snr_db > 0) {
      // More than 40 dB means the signal has over 10000 times the energy of the error. Adding 1
      // keeps the division valid when there is no error at all.
      EXPECT_GT(10 * std::log10(signal / (noise + 1)), c.min_snr_db);
    }
  }
}

TEST(MediaReaderTest, PassesPacketsThroughUnchanged) {
  MediaTestFolder folder;
  std::string path = MakeFixture(folder, "movie.mov", Movie(30, 1));
  EncodedStreamFormat expected_format;
  std::vector<EncodedPacket> expected;
  std::string error;
  // The test's own probe reads the packets separately, giving a reference that does not come from
  // the reader under test.
  ASSERT_TRUE(test::ReadEncodedStream(path, "video", &expected_format,
                                      &expected, &error))
      << error;
  std::unique_ptr<MediaReader> reader = CreateMediaReader(path, &error);
  ASSERT_TRUE(reader) << error;
  const MediaTrack* video = reader->asset().FirstTrack(MediaType::kVideo);
  ASSERT_TRUE(video);
  // Settings left at their defaults ask for the encoded packets, without decoding.
  ASSERT_TRUE(reader->SetTrackOutput(video->index, TrackOutputSettings()));
  EXPECT_TRUE(reader->output_format().IsValid());
  ASSERT_TRUE(reader->StartReading());
  MediaSample sample;
  size_t count = 0;
  while (reader->CopyNextSample(&sample)) {
    // Stops the test before a surplus packet would index past the end of the expected ones.
    ASSERT_LT(count, expected.size());
    EXPECT_EQ(expected[count].data, sample.packet.data);
    EXPECT_EQ(expected[count].presentation_time,
              sample.packet.presentation_time);
    EXPECT_EQ(expected[count].key_frame, sample.packet.key_frame);
    ++count;
  }
  // The loop alone would also pass if the reader stopped early, so the total has to match as well.
  EXPECT_EQ(expected.size(), count);
  EXPECT_EQ(kReaderStatusCompleted, reader->status());
}

TEST(MediaReaderTest, DecodesPicturesToBgraAtAnySize) {
  MediaTestFolder folder;
  std::string path = MakeFixture(folder, "movie.mov", Movie(25, 1));
  test::DecodedVideo reference;
  std::string error;
  ASSERT_TRUE(test::DecodeVideo(path, &reference, &error)) << error;
  // Scale 1 keeps the source's 64x48 and scale 2 asks for 128x96, with a new reader for each.
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    std::unique_ptr<MediaReader> reader = CreateMediaReader(path, &error);
    ASSERT_TRUE(reader) << error;
    const MediaTrack* video = reader->asset().FirstTrack(MediaType::kVideo);
    TrackOutputSettings settings;
    settings.format = TrackOutputFormat::kBgra;
    settings.width = 64 * scale;
    settings.height = 48 * scale;
    ASSERT_TRUE(reader->SetTrackOutput(video->index, settings));
    ASSERT_TRUE(reader->StartReading());
    MediaSample sample;
    size_t count = 0;
    while (reader->CopyNextSample(&sample)) {
      ASSERT_EQ(64 * scale, sample.width);
      ASSERT_EQ(48 * scale, sample.height);
      // Four bytes per pixel with no padding between rows: 12288 bytes at scale 1 and 49152 at
      // scale 2.
      ASSERT_EQ(static_cast<size_t>(64 * 48 * 4 * scale * scale),
                sample.pixels.size());
      ASSERT_LT(count, reference.frames.size());
      // Raw time values are compared, which works only while the reader and the probe count in the
      // same timescale.
      EXPECT_EQ(reference.times[count], sample.presentation_time.value);
      // The reference pictures are 64x48, so stretched output has nothing of equal size to be
      // compared with.
      if (scale == 1) {
        EXPECT_GT(
            test::BgraPsnr(reference.frames[count], sample.pixels, 64, 48), 40);
      }
      ++count;
    }
    EXPECT_EQ(reference.frames.size(), count);
    // 25 pictures a second for 2 seconds. The fixed number also catches a reference that came out
    // empty or short, which the comparison above would let through.
    EXPECT_EQ(50u, count);
    EXPECT_EQ(kReaderStatusCompleted, reader->status());
  }
}

// Pictures read as Y'CbCr 4:2:0 go into an H.264 writer as they are: the
// new movie shows the source's pictures, stretched to the asked size, at the
// source's times. Odd sizes, which 4:2:0 cannot hold, are refused.
TEST(MediaReaderTest, Yuv420PicturesGoStraightIntoAWriter) {
  MediaTestFolder folder;
  std::string path = MakeFixture(folder, "movie.mov", Movie(25, 1));
  std::string error;
  test::DecodedVideo reference;
  ASSERT_TRUE(test::DecodeVideo(path, &reference, &error)) << error;

  // A size of 0x0 asks for the source's own size. The refused rows have one odd side each, so
  // height and width are tested separately.
  struct SizeCase {
    int width;
    int height;
    bool accepted;
  };
  const SizeCase cases[] = {
      {0, 0, true}, {96, 72, true}, {64, 47, false}, {63, 48, false}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::unique_ptr<MediaReader> reader = CreateMediaReader(path, &error);
    ASSERT_TRUE(reader) << error;
    const MediaTrack* video = reader->asset().FirstTrack(MediaType::kVideo);
    TrackOutputSettings settings;
    settings.format = TrackOutputFormat::kYuv420;
    settings.width = c.width;
    settings.height = c.height;
    ASSERT_EQ(c.accepted, reader->SetTrackOutput(video->index, settings));
    if (!c.accepted)
      continue;
    const int width = c.width > 0 ? c.width : 64;
    const int height = c.height > 0 ? c.height : 48;
    // Named by width, so the two accepted cases write to separate files, 64.mp4 and 96.mp4.
    const std::string copy = folder.File(std::to_string(width) + ".mp4");
    std::unique_ptr<MediaWriter> writer =
        CreateMediaWriter(copy, ContainerFormat::kMpeg4, &error);
    ASSERT_TRUE(writer) << error;
    H264VideoSettings output;
    output.width = width;
    output.height = height;
    output.frame_rate_numerator = 25;
    output.frame_rate_denominator = 1;
    output.bit_rate = 2000000;
    output.encoder_threads = 0;
    const int input = writer->AddH264VideoInput(output);
    ASSERT_EQ(0, input) << writer->error();
    ASSERT_TRUE(writer->StartWriting()) << writer->error();
    ASSERT_TRUE(reader->StartReading());
    MediaSample sample;
    int count = 0;
    while (reader->CopyNextSample(&sample)) {
      ASSERT_EQ(width, sample.width);
      ASSERT_EQ(height, sample.height);
      // One full plane of luma and two chroma planes of a quarter each make 3/2 bytes per pixel:
      // 4608 bytes for 64x48 and 10368 for 96x72.
      ASSERT_EQ(static_cast<size_t>(width * height * 3 / 2),
                sample.pixels.size());
      // The sample's buffer and time are handed over untouched, so the reader's plane layout and
      // timescale must be the ones the writer takes.
      ASSERT_TRUE(writer->AppendYuv420Picture(input, sample.pixels.data(),
                                              width, height,
                                              sample.presentation_time))
          << writer->error();
      ++count;
    }
    EXPECT_EQ(kReaderStatusCompleted, reader->status());
    // The movie has to be finished before the probe below can decode it.
    ASSERT_TRUE(writer->FinishWriting()) << writer->error();
    EXPECT_EQ(50, count);

    test::DecodedVideo result;
    ASSERT_TRUE(test::DecodeVideo(copy, &result, &error)) << error;
    EXPECT_EQ(width, result.width);
    EXPECT_EQ(height, result.height);
    ASSERT_EQ(reference.frames.size(), result.frames.size());
    for (size_t n = 0; n < result.frames.size(); ++n) {
      // Shown at the source's time: n / 25 s.
      EXPECT_EQ(result.times[n] * result.time_base_numerator * 25,
                static_cast<int64_t>(n) * result.time_base_denominator);
      // Only the unscaled case matches the reference in size. The limit is 30 dB, lower than for
      // plain decoding, because these pictures went through lossy H.264 encoding a second time.
      if (width == 64) {
        EXPECT_GT(test::BgraPsnr(reference.frames[n], result.frames[n], 64,
                                 48),
                  30)
            << "picture " << n;
      }
    }
  }
}

TEST(MediaReaderTest, ReadsOnlyInTheOrderItsStatusAllows) {
  MediaTestFolder folder;
  std::string path = MakeFixture(folder, "movie.mov", Movie(30, 1));
  std::string error;
  std::unique_ptr<MediaReader> reader = CreateMediaReader(path, &error);
  ASSERT_TRUE(reader) << error;
  const int video = reader->asset().FirstTrack(MediaType::kVideo)->index;
  const int sound = reader->asset().FirstTrack(MediaType::kAudio)->index;
  MediaSample sample;
  // Reading before the start gives nothing, and it does not count as a failure: the status stays
  // unknown.
  EXPECT_FALSE(reader->CopyNextSample(&sample));
  EXPECT_EQ(kReaderStatusUnknown, reader->status());

  TrackOutputSettings pcm;
  pcm.format = TrackOutputFormat::kPcm;
  TrackOutputSettings bgra;
  bgra.format = TrackOutputFormat::kBgra;
  // An output format must suit the kind of track, and the index must exist: sound cannot come from
  // the video track, pictures cannot come from the sound track, and the file has no track 99.
  EXPECT_FALSE(reader->SetTrackOutput(video, pcm));
  EXPECT_FALSE(reader->SetTrackOutput(sound, bgra));
  EXPECT_FALSE(reader->SetTrackOutput(99, pcm));
  EXPECT_FALSE(reader->error().empty());

  // None of the outputs above was accepted, so there is nothing to read, and starting puts the
  // reader into the failed state. The steps below use a new reader for that reason.
  EXPECT_FALSE(reader->StartReading());
  EXPECT_EQ(kReaderStatusFailed, reader->status());

  reader = CreateMediaReader(path, &error);
  ASSERT_TRUE(reader->SetTrackOutput(sound, pcm));
  ASSERT_TRUE(reader->StartReading());
  EXPECT_EQ(kReaderStatusReading, reader->status());
  // A second start is refused but leaves the running read intact, as the next sample still
  // arrives.
  EXPECT_FALSE(reader->StartReading());
  EXPECT_TRUE(reader->CopyNextSample(&sample));
  reader->CancelReading();
  EXPECT_EQ(kReaderStatusCancelled, reader->status());
  // After cancelling, no further samples come, even though the file has more.
  EXPECT_FALSE(reader->CopyNextSample(&sample));

  // A range that ends before the file does completes there.
  reader = CreateMediaReader(path, &error);
  ASSERT_TRUE(reader->SetTrackOutput(sound, pcm));
  reader->SetTimeRange(MediaTime{1, 2}, MediaTime{1, 1});
  ASSERT_TRUE(reader->StartReading());
  int64_t last_end = 0;
  while (reader->CopyNextSample(&sample)) {
    // Each sample must start before the range's end, frame 48000 at one second. The last one may
    // run past it, which is why the end is checked below as a lower bound.
    EXPECT_LT(sample.presentation_time.value, 48000);
    last_end = sample.presentation_time.value +
               static_cast<int64_t>(sample.pcm.size() / 2);
  }
  EXPECT_GE(last_end, 48000);
  EXPECT_EQ(kReaderStatusCompleted, reader->status());
  // Cancelling a finished read does not turn its status into cancelled.
  reader->CancelReading();
  EXPECT_EQ(kReaderStatusCompleted, reader->status());
}

TEST(MediaReaderTest, AudioFilesGiveTheirPropertiesByCode) {
  MediaTestFolder folder;
  std::string wav = MakeFixture(folder, "sound.wav", Wav(44100, 1, 2.5));
  FixtureSpec m4a;
  m4a.format = "ipod";
  m4a.seconds = 1;
  m4a.audio = {FixtureAudio{"aac", 48000, 2, 128000}};
  std::string aac = MakeFixture(folder, "sound.m4a", m4a);
  FixtureSpec silent_movie;
  // The spec gets no audio entry, so the file holds a video track alone.
  silent_movie.format = "mov";
  silent_movie.video = {FixtureVideo()};
  std::string video_only = MakeFixture(folder, "video.mov", silent_movie);

  std::unique_ptr<AudioFile> file;
  // An audio file needs a sound track; a valid movie without one is refused.
  EXPECT_LT(AudioFile::Open(video_only, &file), 0);

  ASSERT_EQ(0, AudioFile::Open(wav, &file));
  uint32_t size = 0;
  // Asks for the size first and then passes it on to GetProperty, which takes the buffer size
  // through the same pointer.
  ASSERT_EQ(0, file->GetPropertyInfo(kAudioFileDataFormat, &size));
  ASSERT_EQ(sizeof(AudioDataFormat), size);
  AudioDataFormat format;
  ASSERT_EQ(0, file->GetProperty(kAudioFileDataFormat, &size, &format));
  EXPECT_EQ(44100, format.sample_rate);
  EXPECT_EQ(1u, format.channels_per_frame);
  int32_t depth = 0;
  // The size is set again before each call, because it must match the type of the property being
  // asked for.
  size = sizeof(depth);
  ASSERT_EQ(0, file->GetProperty(kAudioFileSourceBitDepth, &size, &depth));
  EXPECT_EQ(16, depth);
  uint32_t bit_rate = 0;
  size = sizeof(bit_rate);
  ASSERT_EQ(0, file->GetProperty(kAudioFileBitRate, &size, &bit_rate));
  EXPECT_EQ(705600u, bit_rate);
  double seconds = 0;
  size = sizeof(seconds);
  ASSERT_EQ(0, file->GetProperty(kAudioFileEstimatedDuration, &size, &seconds));
  EXPECT_NEAR(2.5, seconds, 0.001);

  // Wrong sizes and unknown codes are refused; lossy sound has no depth.
  size = 2;
  // Two bytes cannot hold the 32-bit bit rate, so the call fails although the property exists and
  // was read above.
  EXPECT_LT(file->GetProperty(kAudioFileBitRate, &size, &bit_rate), 0);
  EXPECT_LT(file->GetPropertyInfo(0x61626364, &size), 0);
  // Opens into the same pointer, so from here on the file is the AAC one and no longer the WAV.
  ASSERT_EQ(0, AudioFile::Open(aac, &file));
  size = sizeof(depth);
  EXPECT_EQ(kAudioFilePropertyUnsupported,
            file->GetProperty(kAudioFileSourceBitDepth, &size, &depth));
  size = sizeof(bit_rate);
  ASSERT_EQ(0, file->GetProperty(kAudioFileBitRate, &size, &bit_rate));
  // An encoder only aims at its bit rate, so anything within 20000 of the requested 128000 is
  // accepted.
  EXPECT_NEAR(128000, bit_rate, 20000);
}

}  // namespace
}  // namespace tsq_platform::media
