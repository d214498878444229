// Export end to end: the tessary program with the sample app exports a
// 3-second 640x360 animation at 30 frames per second with a sound track to a
// movie and to a GIF through "/api/avsupport" with two capture browsers, and
// two stills; the files are read back with FFmpeg and giflib. Smaller
// exports check single behaviours: what a capture page may read, starts the
// encoders cannot take, a short GIF and a movie's sound against its mix.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/sound_comparison.h"
#include "shell/audio_video/encoding/test/decoded_gif.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"
#include "shell/audio_video/media_io/test/tones.h"
#include "testing/file_contents.h"
#include "testing/tessary_process.h"

namespace tsq_shell::audio_video {
namespace {

namespace media_test = tsq_platform::media::test;
using ::testing::HasSubstr;
using ::testing::Not;

class ExportTest : public ::testing::Test {
 protected:
  std::string Export(const std::string& name) const {
    return tessary_.profile() + "/Documents/tessary-tour/export/" + name;
  }

  // Runs the sample app's step `query` to its end; false when the shell did
  // not end well.
  bool RunTour(const std::string& query) {
    tessary_.WriteSettings(query);
    return tessary_.Launch({}) && tessary_.WaitForExit(400) == 0;
  }

  // The names in the export folder.
  std::vector<std::string> ExportNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Export(""))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  tsq_testing::TessaryProcess tessary_{TSQ_TESSARY_PATH, TSQ_SOURCE_DIR};
};

// The mean BGRA colour of a square of `frame` around (x, y).
std::vector<int> ColourAt(const std::vector<uint8_t>& frame,
                          int width,
                          int x,
                          int y) {
  std::vector<int> sum(3, 0);
  int count = 0;
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const size_t at = (static_cast<size_t>(y + dy) * width + (x + dx)) * 4;
      for (int c = 0; c < 3; ++c)
        sum[c] += frame[at + c];
      ++count;
    }
  }
  for (int& value : sum)
    value /= count;
  return sum;
}

// Whether `bgr` is within a coding error of `expected` (blue, green, red).
bool Near(const std::vector<int>& bgr, const std::vector<int>& expected) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(bgr[c] - expected[c]) > 24)
      return false;
  }
  return true;
}

TEST_F(ExportTest, TheSampleAppExportsAMovieAGifAndStills) {
  tessary_.WriteSettings("?export=1");
  ASSERT_TRUE(tessary_.Launch({}));
  EXPECT_EQ(0, tessary_.WaitForExit(400));
  const std::string log = tessary_.Log();
  for (const char* step :
       {"[tour] ok: export a movie with sound: complete",
        "[tour] ok: export a GIF: complete",
        "[tour] ok: export a PNG and a JPEG still: complete"}) {
    EXPECT_THAT(log, HasSubstr(step));
  }
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));

  // The movie: H.264 640x360 and AAC at 48 kHz in stereo, 3 s, 90 frames,
  // the page's metadata as its comment.
  media_test::ProbedFile movie;
  std::string error;
  ASSERT_TRUE(media_test::ProbeMediaFile(Export("movie.mov"), &movie, &error))
      << error;
  EXPECT_EQ("Tessary sample export", movie.comment);
  const media_test::ProbedStream* video = nullptr;
  const media_test::ProbedStream* sound = nullptr;
  for (const media_test::ProbedStream& stream : movie.streams) {
    if (stream.media_type == "video")
      video = &stream;
    if (stream.media_type == "audio")
      sound = &stream;
  }
  ASSERT_NE(nullptr, video);
  ASSERT_NE(nullptr, sound);
  EXPECT_EQ("h264", video->codec_name);
  EXPECT_EQ(640, video->width);
  EXPECT_EQ(360, video->height);
  EXPECT_EQ(90u, video->packet_times.size());
  EXPECT_EQ("aac", sound->codec_name);
  EXPECT_EQ(48000, sound->sample_rate);
  EXPECT_EQ(2, sound->channels);
  media_test::DecodedAudio audio;
  ASSERT_TRUE(media_test::DecodeAudio(Export("movie.mov"), &audio, &error))
      << error;
  const double seconds =
      static_cast<double>(audio.samples.size()) / 2 / audio.sample_rate;
  EXPECT_NEAR(3.0, seconds, 0.1);

  // Each second of the animation has its colour: red, green, then blue.
  media_test::DecodedVideo decoded;
  ASSERT_TRUE(media_test::DecodeVideo(Export("movie.mov"), &decoded, &error))
      << error;
  ASSERT_EQ(90u, decoded.frames.size());
  const std::vector<std::vector<int>> kSeconds = {
      {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (int frame : {5, 15, 29, 30, 45, 59, 60, 75, 89}) {
    SCOPED_TRACE(frame);
    EXPECT_TRUE(Near(ColourAt(decoded.frames[frame], 640, 320, 250),
                     kSeconds[frame / 30]));
    // The square moves across the top.
    const int x = (640 - 40) * frame / 90 + 20;
    EXPECT_TRUE(Near(ColourAt(decoded.frames[frame], 640, x, 40),
                     {255, 255, 255}));
  }
  // The total duration of the pictures: 90 frames of 1/30 s.
  const int64_t last = decoded.times.back() - decoded.times.front();
  EXPECT_NEAR(89.0 / 30, static_cast<double>(last) *
                             decoded.time_base_numerator /
                             decoded.time_base_denominator,
              0.01);

  // The GIF holds every frame.
  test::DecodedGif gif(tsq_testing::ReadFile(Export("movie.gif")));
  ASSERT_TRUE(gif.valid());
  EXPECT_EQ(90, gif.frame_count());

  // The stills: frame 15 (red) as PNG and frame 45 (green) as JPEG.
  for (const auto& [name, colour] :
       std::vector<std::pair<std::string, std::vector<int>>>{
           {"still.png", {0, 0, 255}}, {"still.jpg", {0, 255, 0}}}) {
    SCOPED_TRACE(name);
    media_test::DecodedVideo still;
    ASSERT_TRUE(media_test::DecodeVideo(Export(name), &still, &error)) << error;
    ASSERT_EQ(1u, still.frames.size());
    EXPECT_EQ(640, still.width);
    EXPECT_EQ(360, still.height);
    EXPECT_TRUE(Near(ColourAt(still.frames[0], 640, 320, 250), colour));
  }
  // Nothing but the outputs and the job's own files is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(Export(""))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "capture.html", "capture.js", "job.json", "tone.wav",
                         "movie.mov", "movie.gif", "still.png", "still.jpg"));
}

TEST_F(ExportTest, APageThatNeverMarksItsFramesFailsAndLeavesNoFile) {
  tessary_.WriteSettings("?export-failure=1");
  ASSERT_TRUE(tessary_.Launch({}));
  EXPECT_EQ(0, tessary_.WaitForExit(400));
  const std::string log = tessary_.Log();
  EXPECT_THAT(log,
              HasSubstr("[tour] ok: a page that never marks its frames fails"));
  // The main browser kept answering the page's requests afterwards.
  EXPECT_THAT(log, HasSubstr("[tour] after the failed export: 204"));
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(Export(""))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "capture.html", "capture.js", "job.json"));
}

// The capture page's folder holds a plain file and a link to a file outside
// it: the page reads the one and is told the other does not exist.
TEST_F(ExportTest, ACapturePageCannotReadThroughALinkOutOfItsFolder) {
  std::filesystem::create_directories(Export(""));
  std::ofstream(Export("plain.txt")) << "inside";
  const std::string outside = tessary_.profile() + "/outside-secret.txt";
  std::ofstream(outside) << "secret";
  std::filesystem::create_symlink(outside, Export("outside.txt"));
  ASSERT_TRUE(RunTour("?capture-files=1"));
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[tour] capture page read: plain.txt 200 inside, "
                             "outside.txt 404"));
  EXPECT_THAT(log, Not(HasSubstr("secret")));
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));
}

// A movie of an odd width is refused by "video-start" itself, with the
// reason in the log, before any file is made.
TEST_F(ExportTest, AnOddMovieWidthIsRefusedAtTheStartAndLeavesNoFile) {
  ASSERT_TRUE(RunTour("?odd-start=1"));
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[tour] odd width: start refused: 500"));
  EXPECT_THAT(log, HasSubstr("a size the encoder cannot take"));
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));
  EXPECT_THAT(ExportNames(), ::testing::UnorderedElementsAre(
                                 "capture.html", "capture.js", "job.json"));
}

// A six-frame GIF comes out whole, frame by frame as painted; a GIF whose
// output cannot be written is refused when it starts.
TEST_F(ExportTest, ASmallGifComesOutWholeAndAnUnwritableOneFailsAtTheStart) {
  ASSERT_TRUE(RunTour("?small-gif=1"));
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[tour] ok: export a small GIF: complete"));
  // The output is found unwritable when the GIF starts: the capture has
  // failed before the page hands over its first frame.
  EXPECT_THAT(log, HasSubstr("Failed writing GIF to " +
                             Export("job.json/unwritable.gif") +
                             ": the file could not be written"));
  EXPECT_THAT(log, HasSubstr("[tour] unwritable GIF: frame 0 refused: 500"));
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));

  test::DecodedGif gif(tsq_testing::ReadFile(Export("small.gif")));
  ASSERT_TRUE(gif.valid());
  ASSERT_EQ(6, gif.frame_count());
  EXPECT_EQ(64, gif.file().SWidth);
  EXPECT_EQ(36, gif.file().SHeight);
  // Frame 0's detection mark is black, which the page may show before it
  // paints, so its picture is not checked.
  for (int frame = 1; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    // The first second is red, and the white square moves along from 20
    // pixels down.
    const std::vector<uint8_t> rgb = gif.FrameRgb(frame);
    ASSERT_EQ(64u * 36 * 3, rgb.size());
    const auto at = [&](int x, int y) {
      const size_t p = (static_cast<size_t>(y) * 64 + x) * 3;
      return std::vector<int>{rgb[p], rgb[p + 1], rgb[p + 2]};
    };
    EXPECT_TRUE(Near(at(62, 5), {255, 0, 0}));
    EXPECT_TRUE(Near(at(4 * frame + 20, 28), {255, 255, 255}));
  }
  EXPECT_THAT(ExportNames(),
              ::testing::UnorderedElementsAre("capture.html", "capture.js",
                                              "job.json", "small.gif"));
}

// The movie's sound is its mix (a one-second tone half a second into two
// seconds, at the 128 kbit/s the mix names) as good as one AAC encode of
// that mix: the movie carries the mix's own packets, not a second encode.
TEST_F(ExportTest, AMoviesSoundIsAsGoodAsOneEncodeOfItsMix) {
  ASSERT_TRUE(RunTour("?movie-sound=1"));
  const std::string log = tessary_.Log();
  EXPECT_THAT(log, HasSubstr("[tour] ok: export a movie with a placed tone: "
                             "complete"));
  EXPECT_THAT(log, Not(HasSubstr("FAILED")));

  // The mix as the page made it: the sample app's tone (440 Hz at 8000 in
  // both channels) from 0.5 s to 1.5 s of 2 s.
  constexpr int64_t kFrames = 2 * 48000;
  std::vector<int16_t> tone =
      test::MakeTone(kFrames, 440, 8000, 0, /*lead=*/24000);
  std::fill(tone.begin() + 72000, tone.end(), 0);
  std::vector<int16_t> mix(2 * kFrames);
  for (int64_t i = 0; i < kFrames; ++i)
    mix[2 * i] = mix[2 * i + 1] = tone[i];

  media_test::MediaTestFolder folder;
  const std::string once_file = folder.File("once.m4a");
  {
    AACAudioExporter exporter;
    ASSERT_TRUE(exporter.Start(once_file.c_str(), 128000));
    ASSERT_TRUE(exporter.WriteSamples(tone.data(), tone.data(), kFrames));
    ASSERT_TRUE(exporter.Finish());
  }
  std::string error;
  media_test::DecodedAudio once;
  ASSERT_TRUE(media_test::DecodeAudio(once_file, &once, &error)) << error;
  media_test::DecodedAudio movie;
  ASSERT_TRUE(media_test::DecodeAudio(Export("sound.mov"), &movie, &error))
      << error;
  ASSERT_EQ(48000, movie.sample_rate);
  ASSERT_EQ(2, movie.channels);

  const int once_lag = media_test::BestLag(mix, once.samples, 2048);
  const int movie_lag = media_test::BestLag(mix, movie.samples, 2048);
  EXPECT_EQ(once_lag, movie_lag);
  const double once_snr = media_test::SnrDb(mix, once.samples, once_lag);
  const double movie_snr = media_test::SnrDb(mix, movie.samples, movie_lag);
  EXPECT_GE(movie_snr, once_snr - 1.0)
      << "single encode " << once_snr << " dB, movie " << movie_snr << " dB";
  EXPECT_NEAR(media_test::PeakDb(mix), media_test::PeakDb(movie.samples), 1.0);
  // The intermediate sound file is gone with the export.
  EXPECT_THAT(ExportNames(), ::testing::UnorderedElementsAre(
                                 "capture.html", "capture.js", "job.json",
                                 "tone.wav", "sound.mov"));
}

}  // namespace
}  // namespace tsq_shell::audio_video
