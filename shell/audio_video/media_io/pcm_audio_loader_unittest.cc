/*
 * Runs sound files made in a temporary folder through LoadAudioFile and compares what reaches a
 * collecting receiver with a signal computed or decoded apart from the loader. Uncompressed 48000
 * Hz input has to match value for value, while resampled or AAC input is judged by a lag of zero
 * and a signal-to-noise floor. Failures are checked by the false result together with the captured
 * log text, so rewording a log line in the loader breaks these tests. Failures inside the media
 * layer are forced by a subclass that overrides the loader's protected virtual calls.
 */
#include "shell/audio_video/media_io/pcm_audio_loader.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/media_reader.h"
#include "platform/media/test/media_file_probe.h"
#include "shell/audio_video/common/test/pcm_test_util.h"
#include "shell/audio_video/media_io/test/media_fixtures.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::CollectingReceiver;
using test::MakeFixture;
using test::MatchPcm;
using tsq_platform::media::test::MediaTestFolder;
using tsq_platform::media::test::SweepSignal;

RationalNumber Seconds(int64_t numerator, uint64_t denominator = 1) {
  return RationalNumber(numerator, denominator);
}

// The file is valid throughout, so the range or the null path alone decides the result. The
// expected message includes the range as unreduced numerator/denominator pairs taken from the
// case.
TEST(PCMAudioLoaderTest, RefusesInvalidRanges) {
  MediaTestFolder folder;
  const std::string path =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 2));
  for (const test::LoaderRangeCase& c : test::LoaderRangeCases()) {
    SCOPED_TRACE(c.name);
    // A capture lives for one iteration, so a message logged by an earlier case cannot satisfy a
    // later one.
    core::test::LogCapture log;
    PCMAudioLoader loader;
    CollectingReceiver receiver;
    EXPECT_EQ(c.loads,
              loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    if (!c.loads) {
      EXPECT_NE(std::string::npos,
                log.Text().find("Cannot load " + path + " from " +
                                std::to_string(c.start.numerator()) + "/" +
                                std::to_string(c.start.denominator()) + " to " +
                                std::to_string(c.end.numerator()) + "/" +
                                std::to_string(c.end.denominator()) +
                                ": invalid time range. The start time must be "
                                "non-negative, and the time range must be at "
                                "least 1/48000s. Start: "))
          << log.Text();
    }
  }
  core::test::LogCapture log;
  PCMAudioLoader loader;
  CollectingReceiver receiver;
  // The null path is paired with a valid range, which keeps the range check from being the reason
  // for the refusal. kEndOfMedia appears in the log as -1/1.
  EXPECT_FALSE(
      loader.LoadAudioFile(nullptr, Seconds(0), kEndOfMedia, receiver));
  EXPECT_NE(std::string::npos,
            log.Text().find("Cannot load <null> from 0/1 to -1/1: path is "
                            "null."));
}

// A PCM source comes out sample for sample, trimmed exactly to the range.
TEST(PCMAudioLoaderTest, WavRangesAreExact) {
  MediaTestFolder folder;
  const std::string path =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 3));
  const std::vector<int16_t> source = SweepSignal(48000, 2, 3);
  // first and frames count stereo frames at 48000 Hz. A range that cuts through samples widens to
  // whole ones: 1/96000 s to 5/96000 s is frame 0.5 to 2.5, which gives frames 0, 1 and 2.
  struct Case {
    const char* name;
    RationalNumber start;
    RationalNumber end;
    int64_t first;
    int64_t frames;
  } cases[] = {
      {"whole file", Seconds(0), kEndOfMedia, 0, 144000},
      {"from the middle", Seconds(3, 2), kEndOfMedia, 72000, 72000},
      {"one second", Seconds(1), Seconds(2), 48000, 48000},
      {"between samples", Seconds(1, 96000), Seconds(5, 96000), 0, 3},
      {"one sample", Seconds(2), Seconds(2) + kTSQAudioSamplePeriod, 96000, 1},
      {"past the end", Seconds(4), Seconds(5), 0, 0},
      {"from the end", Seconds(3), kEndOfMedia, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PCMAudioLoader loader;
    CollectingReceiver receiver;
    // A range at or past the end of the sound still loads successfully; the receiver just ends up
    // with no frames.
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    ASSERT_EQ(static_cast<size_t>(c.frames), receiver.frames());
    // The source is interleaved, so frame positions are doubled: 72000 frames from frame 72000 are
    // the values from 144000 up to 288000.
    const std::vector<int16_t> expected(
        source.begin() + c.first * 2,
        source.begin() + (c.first + c.frames) * 2);
    EXPECT_EQ(expected, receiver.samples());
  }
}

// A mono track is on both sides at full level; another rate is resampled
// in step with the source.
TEST(PCMAudioLoaderTest, OtherLayoutsAndRatesBecomeFortyEightKilohertzStereo) {
  MediaTestFolder folder;
  struct Case {
    const char* name;
    int rate;
    int channels;
    double min_snr_db;  // 0: exact
  } cases[] = {
      {"mono at 48 kHz", 48000, 1, 0},
      {"mono at 44.1 kHz", 44100, 1, 40},
      {"stereo at 32 kHz", 32000, 2, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so each file has to be loaded in the same iteration that
    // writes it.
    const std::string path =
        MakeFixture(folder, "sound.wav", test::WavSpec(c.rate, c.channels, 2));
    PCMAudioLoader loader;
    CollectingReceiver receiver;
    // Starting half a second in tests the seek as well as the conversion: at 32000 Hz the range is
    // source frames 16000 to 48000, and those 32000 frames must come out as 48000.
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), Seconds(1, 2), Seconds(3, 2),
                                     receiver));
    ASSERT_EQ(48000u, receiver.frames());
    // The reference is generated directly at 48000 Hz, not resampled, so it shares no conversion
    // error with the loader.
    std::vector<int16_t> expected = SweepSignal(48000, c.channels, 2);
    // Widening has to come before the trimming below, which counts two values per frame.
    if (c.channels == 1)
      expected = test::MonoToStereo(expected);
    expected.erase(expected.begin(), expected.begin() + 24000 * 2);
    expected.resize(48000 * 2);
    if (c.min_snr_db == 0) {
      EXPECT_EQ(expected, receiver.samples());
      continue;
    }
    test::PcmMatch match =
        MatchPcm(receiver.samples(), expected, 48, 1000, 46000);
    // Checked apart from the noise floor, because a well converted signal that is shifted in time
    // must fail too.
    EXPECT_EQ(0, match.lag);
    EXPECT_GT(match.snr_db, c.min_snr_db);
  }
}

// AAC is compared with FFmpeg's own decode of the same file: the loader keeps
// the decoder's timing (the encoder's priming is not heard), so the two line
// up sample for sample.
TEST(PCMAudioLoaderTest, AacMatchesAReferenceDecode) {
  MediaTestFolder folder;
  const std::string path =
      MakeFixture(folder, "sound.m4a", test::M4aSpec(3, 192000));
  tsq_platform::media::test::DecodedAudio reference;
  std::string error;
  ASSERT_TRUE(tsq_platform::media::test::DecodeAudio(path, &reference, &error))
      << error;
  // The frame offsets in the cases are only right for a 48000 Hz stereo reference, so any other
  // layout ends the test here.
  ASSERT_EQ(48000, reference.sample_rate);
  ASSERT_EQ(2, reference.channels);
  struct Case {
    RationalNumber start;
    RationalNumber end;
    int64_t first;
    int64_t frames;
  } cases[] = {
      {Seconds(0), kEndOfMedia, 0, 144000},
      {Seconds(1), Seconds(2), 48000, 48000},
      {Seconds(5, 2), kEndOfMedia, 120000, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    PCMAudioLoader loader;
    CollectingReceiver receiver;
    ASSERT_TRUE(loader.LoadAudioFile(path.c_str(), c.start, c.end, receiver));
    // The file ends on a whole AAC frame.
    EXPECT_NEAR(static_cast<double>(c.frames),
                static_cast<double>(receiver.frames()), 1024);
    // Runs to the end of the reference, not to the end of the range, since the received length may
    // differ from the nominal one.
    std::vector<int16_t> expected(reference.samples.begin() + c.first * 2,
                                  reference.samples.end());
    test::PcmMatch match =
        MatchPcm(receiver.samples(), expected, 48, 2400, 12000);
    EXPECT_EQ(0, match.lag);
    EXPECT_GT(match.snr_db, 40);
  }
}

// Replaces single calls of the media layer with failures.
class FailingLoader : public PCMAudioLoader {
 public:
  bool refuse_output = false;
  bool refuse_start = false;
  int copy_status = 0;

 protected:
  bool CreateTrackOutput(
      tsq_platform::media::MediaReader* reader,
      const tsq_platform::media::MediaTrack& track,
      const tsq_platform::media::TrackOutputSettings& settings) override {
    return !refuse_output &&
           PCMAudioLoader::CreateTrackOutput(reader, track, settings);
  }
  bool StartReading(tsq_platform::media::MediaReader* reader) override {
    return !refuse_start && PCMAudioLoader::StartReading(reader);
  }
  int CopyBlockBufferData(const tsq_platform::media::MediaSample& sample,
                          size_t offset,
                          size_t length,
                          uint8_t* destination) override {
    // Any nonzero status is returned as it is and nothing is copied to destination.
    return copy_status ? copy_status
                       : PCMAudioLoader::CopyBlockBufferData(
                             sample, offset, length, destination);
  }
};

// Each row sets up one cause of failure and names the start of the log line it must produce; text
// after that start, such as a reader's own error, is not compared.
TEST(PCMAudioLoaderTest, FailuresFailTheLoadWithTheirLine) {
  MediaTestFolder folder;
  const std::string wav =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 1));
  // A movie with a video track only, so it opens as media and fails later, at the search for a
  // sound track.
  const std::string silent =
      MakeFixture(folder, "silent.mov", test::MovieSpec(30, 1, false));
  const std::string text = folder.File("text.wav");
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // loader opens the file.
  std::ofstream(text) << "no sound here\n";
  // Only the path is made; nothing is written there.
  const std::string missing = folder.File("missing.wav");
  struct Case {
    const char* name;
    std::string path;
    bool refuse_output;
    bool refuse_start;
    int copy_status;
    // Passed to the receiver: 0 in the row where the receiver must refuse, -1 in the rows that
    // fail for another reason.
    int refuse_after;
    const char* line;
  } cases[] = {
      {"a missing file", missing, false, false, 0, -1, "source file not found"},
      {"not media", text, false, false, 0, -1, "could not read source file. "},
      {"no sound", silent, false, false, 0, -1, "no audio track found."},
      {"no output", wav, true, false, 0, -1,
       "could not add audio track as output."},
      {"no start", wav, false, true, 0, -1,
       "could not start reading audio track (status: 0). "},
      {"a failed copy", wav, false, false, -12, -1,
       "block buffer copy failed (status: -12)"},
      {"a refusing receiver", wav, false, false, 0, 0,
       "receiver failed to add samples spanning "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    FailingLoader loader;
    loader.refuse_output = c.refuse_output;
    loader.refuse_start = c.refuse_start;
    loader.copy_status = c.copy_status;
    CollectingReceiver receiver(c.refuse_after);
    // An expectation, not an assertion, so one wrong row does not hide the results of the rows
    // after it.
    EXPECT_FALSE(loader.LoadAudioFile(c.path.c_str(), Seconds(0), kEndOfMedia,
                                      receiver));
    EXPECT_NE(std::string::npos,
              log.Text().find("Cannot load " + c.path +
                              " from 0/1 to -1/1: " + c.line))
        << log.Text();
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
