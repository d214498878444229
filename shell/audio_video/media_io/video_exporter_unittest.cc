#include "shell/audio_video/media_io/video_exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/media/media_writer.h"
#include "platform/media/test/forwarding_media_writer.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/sound_comparison.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"
#include "shell/audio_video/media_io/test/media_fixtures.h"
#include "shell/audio_video/media_io/test/tones.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;
namespace media_test = tsq_platform::media::test;
using media_test::BestLag;
using media_test::MediaTestFolder;
using media_test::PeakDb;
using media_test::SnrDb;
using test::MakeFixture;
using ::testing::HasSubstr;

// The H.264 stream file a capture's encoder leaves: a movie of video only.
media_test::FixtureSpec VideoStreamSpec(double seconds) {
  media_test::FixtureSpec spec;
  spec.format = "mov";
  spec.seconds = seconds;
  spec.video = {media_test::FixtureVideo{}};
  return spec;
}

// The sound file the AAC exporter leaves.
media_test::FixtureSpec SoundSpec(double seconds, int rate, int64_t bit_rate) {
  media_test::FixtureSpec spec;
  spec.format = "ipod";
  spec.seconds = seconds;
  spec.audio = {media_test::FixtureAudio{"aac", rate, 2, bit_rate}};
  return spec;
}

std::string Preamble(const std::string& output,
                     const std::string& video,
                     const std::string& audio,
                     const std::string& metadata) {
  return "Failed exporting video to " + output + " using video stream at " +
         video + ", audio stream at " + audio + ", and metadata " + metadata;
}

// Joins a generated H.264 stream and AAC sound and reads the movie back: a
// QuickTime movie whatever its name, the video packets exactly the stream
// file's, the sound AAC at the sound file's rate and bit rate and length, and
// the comment where an ordinary reader of the movie finds it.
TEST(VideoExporterTest, JoinsVideoAndSoundIntoAMovie) {
  struct Case {
    const char* name;
    bool with_sound;
    int sample_rate;
    int64_t bit_rate;
    const char* metadata;  // null: none
  };
  const Case cases[] = {
      {"movie.mov", true, 48000, 128000, "{\"title\":\"Caf\xc3\xa9 tour\"}"},
      {"movie.mp4", true, 44100, 96000, ""},
      {"silent.mov", false, 0, 0, "only video"},
      {"plain.mov", false, 0, 0, nullptr},
  };
  MediaTestFolder folder;
  const std::string video = MakeFixture(folder, "video.mov", VideoStreamSpec(2));
  media::EncodedStreamFormat format;
  std::vector<media::EncodedPacket> source_packets;
  std::string error;
  ASSERT_TRUE(media_test::ReadEncodedStream(video, "video", &format,
                                            &source_packets, &error))
      << error;
  ASSERT_EQ(60u, source_packets.size());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sound;
    if (c.with_sound) {
      sound = MakeFixture(folder,
                          "sound" + std::to_string(c.sample_rate) + ".m4a",
                          SoundSpec(2, c.sample_rate, c.bit_rate));
    }
    const std::string output = folder.File(c.name);
    VideoExporter exporter;
    ASSERT_TRUE(exporter.Export(video.c_str(),
                                c.with_sound ? sound.c_str() : nullptr,
                                c.metadata, output.c_str()));

    media_test::ProbedFile file;
    ASSERT_TRUE(media_test::ProbeMediaFile(output, &file, &error)) << error;
    EXPECT_EQ("qt  ", file.major_brand);
    EXPECT_EQ(c.metadata ? c.metadata : "", file.comment);
    ASSERT_EQ(c.with_sound ? 2u : 1u, file.streams.size());
    EXPECT_EQ("h264", file.streams[0].codec_name);

    std::vector<media::EncodedPacket> packets;
    ASSERT_TRUE(
        media_test::ReadEncodedStream(output, "video", &format, &packets, &error))
        << error;
    ASSERT_EQ(source_packets.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(source_packets[i].data, packets[i].data) << "packet " << i;
      EXPECT_EQ(source_packets[i].key_frame, packets[i].key_frame);
      // The same instant, whatever unit each file counts in.
      EXPECT_EQ(source_packets[i].presentation_time *
                    source_packets[i].time_base_numerator *
                    packets[i].time_base_denominator,
                packets[i].presentation_time * packets[i].time_base_numerator *
                    source_packets[i].time_base_denominator)
          << "packet " << i;
    }
    if (!c.with_sound)
      continue;
    const media_test::ProbedStream& audio = file.streams[1];
    EXPECT_EQ("aac", audio.codec_name);
    EXPECT_EQ(c.sample_rate, audio.sample_rate);
    EXPECT_EQ(2, audio.channels);
    EXPECT_NEAR(static_cast<double>(c.bit_rate), audio.bit_rate,
                c.bit_rate * 0.15);
    media_test::DecodedAudio decoded;
    ASSERT_TRUE(media_test::DecodeAudio(output, &decoded, &error)) << error;
    EXPECT_EQ(c.sample_rate, decoded.sample_rate);
    const double seconds =
        static_cast<double>(decoded.samples.size()) / 2 / decoded.sample_rate;
    // AAC adds at most a frame or two of priming and padding.
    EXPECT_NEAR(2.0, seconds, 0.05);
    // And it is the sound, not silence.
    double energy = 0;
    for (int16_t value : decoded.samples)
      energy += static_cast<double>(value) * value;
    EXPECT_GT(std::sqrt(energy / decoded.samples.size()), 1000);
  }
  // Only the inputs and the movies: no hidden file is left.
  EXPECT_EQ((std::vector<std::string>{"movie.mov", "movie.mp4", "plain.mov",
                                      "silent.mov", "sound44100.m4a",
                                      "sound48000.m4a", "video.mov"}),
            folder.Names());
}

// The movie's sound is the mix the AAC exporter encoded at the rate the mix
// asked for, not a second encode at the lower average rate FFmpeg measures
// over a track that is half silence: a 2 s mix with a 1 s tone at 0.5 s
// keeps its peak and is no noisier than the single encode of the mix.
TEST(VideoExporterTest, MovieSoundIsAsGoodAsOneEncodeOfTheMix) {
  constexpr int64_t kFrames = 2 * 48000;
  std::vector<int16_t> left =
      test::MakeTone(kFrames, 440, 16000, 0, /*lead=*/24000);
  std::vector<int16_t> right =
      test::MakeTone(kFrames, 660, 12000, 0, /*lead=*/24000);
  // The clip ends at 1.5 s.
  std::fill(left.begin() + 72000, left.end(), 0);
  std::fill(right.begin() + 72000, right.end(), 0);
  std::vector<int16_t> mix(2 * kFrames);
  for (int64_t i = 0; i < kFrames; ++i) {
    mix[2 * i] = left[i];
    mix[2 * i + 1] = right[i];
  }

  MediaTestFolder folder;
  const std::string video =
      MakeFixture(folder, "video.mov", VideoStreamSpec(2));
  const std::string sound = folder.File("sound.m4a");
  {
    AACAudioExporter exporter;
    ASSERT_TRUE(exporter.Start(sound.c_str(), 128000));
    ASSERT_TRUE(exporter.WriteSamples(left.data(), right.data(), kFrames));
    ASSERT_TRUE(exporter.Finish());
  }
  const std::string output = folder.File("movie.mov");
  VideoExporter exporter;
  ASSERT_TRUE(
      exporter.Export(video.c_str(), sound.c_str(), nullptr, output.c_str()));

  std::string error;
  media_test::DecodedAudio once;
  ASSERT_TRUE(media_test::DecodeAudio(sound, &once, &error)) << error;
  media_test::DecodedAudio movie;
  ASSERT_TRUE(media_test::DecodeAudio(output, &movie, &error)) << error;
  ASSERT_EQ(48000, movie.sample_rate);
  ASSERT_EQ(2, movie.channels);

  const int once_lag = BestLag(mix, once.samples, 2048);
  const int movie_lag = BestLag(mix, movie.samples, 2048);
  // Sample-aligned: the movie's sound starts where the single encode's does.
  EXPECT_EQ(once_lag, movie_lag);
  const double once_snr = SnrDb(mix, once.samples, once_lag);
  const double movie_snr = SnrDb(mix, movie.samples, movie_lag);
  EXPECT_GE(movie_snr, once_snr - 1.0)
      << "single encode " << once_snr << " dB, movie " << movie_snr << " dB";
  EXPECT_NEAR(PeakDb(mix), PeakDb(movie.samples), 1.0);
  EXPECT_NEAR(static_cast<double>(once.samples.size()),
              static_cast<double>(movie.samples.size()), 2 * 2048.0);
}

// Inputs that cannot make a movie fail with the error line that names the
// cause, write no movie and leave a file already at the output path whole.
TEST(VideoExporterTest, BadInputsFailAndLeaveNoMovie) {
  MediaTestFolder folder;
  const std::string video = MakeFixture(folder, "video.mov", VideoStreamSpec(1));
  const std::string sound = MakeFixture(folder, "sound.m4a", SoundSpec(1, 48000, 128000));
  const std::string missing = folder.File("missing.mov");
  const std::string damaged = folder.File("damaged.mov");
  // A movie cut off before its index, which comes last.
  {
    const std::string whole = tsq_testing::ReadFile(video);
    tsq_testing::WriteFile(damaged, whole.substr(0, whole.size() / 2));
  }
  struct Case {
    const char* what;
    std::string video;
    std::string audio;
    std::vector<std::string> lines;
  };
  const std::string video_only = " no video tracks found when creating a "
                                 "video reader track output.";
  const Case cases[] = {
      {"missing video", missing, sound,
       {video_only, " failed to create reader track output for " + missing}},
      {"damaged video", damaged, sound,
       {video_only, " failed to create reader track output for " + damaged}},
      {"sound as video", sound, sound,
       {video_only, " failed to create reader track output for " + sound}},
      {"missing sound", video, missing,
       {" no audio tracks found when creating an audio reader track output.",
        " failed to create reader track output for " + missing}},
      {"video as sound", video, video,
       {" no audio tracks found when creating an audio reader track output.",
        " failed to create reader track output for " + video}},
      {"no video path", "", sound, {" path to video stream is empty."}},
  };
  const std::string output = folder.File("out.mov");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tsq_testing::WriteFile(output, "an earlier movie");
    core::test::LogCapture log;
    VideoExporter exporter;
    EXPECT_FALSE(exporter.Export(c.video.c_str(), c.audio.c_str(), "meta",
                                 output.c_str()));
    for (const std::string& line : c.lines) {
      EXPECT_THAT(log.Text(), HasSubstr(Preamble(output, c.video, c.audio,
                                                 "meta") +
                                        line));
    }
    EXPECT_EQ("an earlier movie", tsq_testing::ReadFile(output));
  }
  EXPECT_EQ((std::vector<std::string>{"damaged.mov", "out.mov", "sound.m4a",
                                      "video.mov"}),
            folder.Names());
}

// The output path comes from the page: an empty one is refused, and a
// folder or a link there is never removed or followed.
TEST(VideoExporterTest, OnlyAPlainFileAtTheOutputIsReplaced) {
  MediaTestFolder folder;
  const std::string video = MakeFixture(folder, "video.mov", VideoStreamSpec(1));
  const std::string keep = folder.File("keep");
  ASSERT_EQ(0, mkdir(keep.c_str(), 0700));
  tsq_testing::WriteFile(keep + "/inside", "precious");
  const std::string target = folder.File("target.txt");
  tsq_testing::WriteFile(target, "the link's target");
  const std::string link = folder.File("link.mov");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  {
    core::test::LogCapture log;
    VideoExporter exporter;
    EXPECT_FALSE(exporter.Export(video.c_str(), nullptr, nullptr, ""));
    EXPECT_THAT(log.Text(), HasSubstr(Preamble("", video, "<null>", "<null>") +
                                      " output path is empty."));
  }
  for (const std::string& output : {keep, link}) {
    SCOPED_TRACE(output);
    core::test::LogCapture log;
    VideoExporter exporter;
    EXPECT_FALSE(exporter.Export(video.c_str(), nullptr, nullptr,
                                 output.c_str()));
    EXPECT_THAT(log.Text(),
                HasSubstr(Preamble(output, video, "<null>", "<null>") +
                          " cannot delete the existing output file. "));
  }
  EXPECT_EQ("precious", tsq_testing::ReadFile(keep + "/inside"));
  EXPECT_EQ("the link's target", tsq_testing::ReadFile(target));
  char destination[4096] = {};
  ASSERT_GT(readlink(link.c_str(), destination, sizeof(destination) - 1), 0);
  EXPECT_EQ(target, destination);

  // A plain file is replaced by the new movie.
  const std::string output = folder.File("old.mov");
  tsq_testing::WriteFile(output, "an earlier movie");
  VideoExporter exporter;
  ASSERT_TRUE(exporter.Export(video.c_str(), nullptr, nullptr, output.c_str()));
  media_test::ProbedFile file;
  std::string error;
  ASSERT_TRUE(media_test::ProbeMediaFile(output, &file, &error)) << error;
  EXPECT_EQ(1u, file.streams.size());
}

// A copy that makes no progress within the time-out fails, cancels the
// writer and leaves no movie; the file that was there stays whole.
TEST(VideoExporterTest, TimeOutLeavesNoMovie) {
  MediaTestFolder folder;
  const std::string video = MakeFixture(folder, "video.mov", VideoStreamSpec(1));
  const std::string sound =
      MakeFixture(folder, "sound.m4a", SoundSpec(1, 48000, 128000));
  const std::string output = folder.File("out.mov");
  tsq_testing::WriteFile(output, "an earlier movie");
  core::test::LogCapture log;
  VideoExporter exporter;
  exporter.set_export_timeout_ns(1);
  EXPECT_FALSE(exporter.Export(video.c_str(), sound.c_str(), "meta",
                               output.c_str()));
  const std::string preamble = Preamble(output, video, sound, "meta");
  EXPECT_THAT(log.Text(),
              HasSubstr(preamble + " timed out waiting for data processing."));
  EXPECT_THAT(log.Text(),
              ::testing::Not(HasSubstr(" failed to cancel writer")));
  EXPECT_EQ("an earlier movie", tsq_testing::ReadFile(output));
  EXPECT_EQ((std::vector<std::string>{"out.mov", "sound.m4a", "video.mov"}),
            folder.Names());
}

// The two tracks reach the writer in the order of their decode times, so
// the muxer never holds one track back while the other is read whole.
TEST(VideoExporterTest, InterleavesTheTracksByDecodeTime) {
  // Records the times of what reaches the real writer.
  class RecordingWriter : public media_test::ForwardingMediaWriter {
   public:
    RecordingWriter(std::unique_ptr<media::MediaWriter> writer,
                    std::vector<std::pair<int, double>>* appends)
        : ForwardingMediaWriter(std::move(writer)), appends_(appends) {}
    bool AppendAudioSamples(int i, const int16_t* s, int frames) override {
      appends_->emplace_back(i, audio_seconds_);
      audio_seconds_ += frames / 48000.0;
      return ForwardingMediaWriter::AppendAudioSamples(i, s, frames);
    }
    bool AppendPacket(int i, const media::EncodedPacket& p) override {
      appends_->emplace_back(i, static_cast<double>(p.decode_time) *
                                    p.time_base_numerator /
                                    p.time_base_denominator);
      return ForwardingMediaWriter::AppendPacket(i, p);
    }

   private:
    std::vector<std::pair<int, double>>* appends_;
    double audio_seconds_ = 0;
  };
  class RecordingExporter : public VideoExporter {
   public:
    std::vector<std::pair<int, double>> appends;

   protected:
    std::unique_ptr<media::MediaWriter> CreateAssetWriter(
        const std::string& path,
        std::string* error) override {
      auto writer = VideoExporter::CreateAssetWriter(path, error);
      if (!writer)
        return nullptr;
      return std::make_unique<RecordingWriter>(std::move(writer), &appends);
    }
  };

  MediaTestFolder folder;
  const std::string video = MakeFixture(folder, "video.mov", VideoStreamSpec(3));
  const std::string sound =
      MakeFixture(folder, "sound.m4a", SoundSpec(3, 48000, 128000));
  RecordingExporter exporter;
  ASSERT_TRUE(exporter.Export(video.c_str(), sound.c_str(), nullptr,
                              folder.File("out.mov").c_str()));
  int video_count = 0;
  int sound_count = 0;
  double latest = -1;
  for (const auto& [input, seconds] : exporter.appends) {
    (input == 0 ? video_count : sound_count)++;
    // Never more than one sound block (about 21 ms) or one picture behind.
    EXPECT_GT(seconds, latest - 0.05)
        << "input " << input << " at " << seconds << " s";
    latest = std::max(latest, seconds);
  }
  EXPECT_EQ(90, video_count);
  EXPECT_GT(sound_count, 100);
}

}  // namespace
}  // namespace tsq_shell::audio_video
