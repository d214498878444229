/*
 * Runs the AAC exporter on real files in a test folder and judges it by what is left on disk. One
 * helper takes an exporter through start, two blocks of samples and finish; the result is probed,
 * decoded and compared with the source tones. Other tests abandon an export, call out of order, or
 * aim it at an old file, a link or a folder, and then look at what the folder holds. Failures
 * inside the writer come from a subclass that wraps the real writer and breaks one chosen step.
 */
#include "shell/audio_video/media_io/aac_audio_exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/media/media_writer.h"
#include "platform/media/test/forwarding_media_writer.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/media_io/test/tones.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/stale_files.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;
using media::test::MediaTestFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using tsq_testing::ReadFile;
using tsq_testing::WriteFile;

// Two seconds and a half and a few samples of test tones: the left channel
// silent for half a second, then rising by a step each second; the right
// falling.
struct Signal {
  // At 48 kHz this is about 2.516 s. It is no multiple of 1024 (117 whole AAC frames and 969
  // samples), so the sound ends inside a frame.
  static constexpr int64_t kFrames = 120777;
  static constexpr int64_t kLead = 24000;
  // The channels differ in pitch and in how their level moves, so swapped channels would upset the
  // loudness compared for each second.
  std::vector<int16_t> left = test::MakeTone(kFrames, 440, 4000, 3000, kLead);
  std::vector<int16_t> right = test::MakeTone(kFrames, 660, 12000, -3000);
};

// Exports the signal to path in blocks of the given sizes; true when the file
// was finished.
bool Export(AACAudioExporter& exporter,
            const std::string& path,
            const Signal& signal,
            int bitrate = 192000) {
  // The first step that fails ends the export without Finish and leaves the exporter for its owner
  // to destroy.
  if (!exporter.Start(path.c_str(), bitrate))
    return false;
  int64_t done = 0;
  // 120777 frames go in as 100000 and 20777; done carries the second block's offset into both
  // channels.
  for (int64_t block : {int64_t{100000}, Signal::kFrames - 100000}) {
    if (!exporter.WriteSamples(signal.left.data() + done,
                               signal.right.data() + done, block)) {
      return false;
    }
    done += block;
  }
  return exporter.Finish();
}

// The index of the first sample of one interleaved channel whose magnitude
// reaches half of 4000, the tone's first amplitude.
int64_t Onset(const std::vector<int16_t>& samples,
              size_t stride,
              size_t first) {
  // The result counts frames whatever the layout: with stride 2 and first 0, a hit at i = 48000
  // gives 24000, the same as a hit at 24000 with stride 1.
  for (size_t i = first; i < samples.size(); i += stride) {
    if (std::abs(samples[i]) >= 2000)
      return static_cast<int64_t>((i - first) / stride);
  }
  // No sample was loud enough; -1 cannot be mistaken for a frame index.
  return -1;
}

TEST(AACAudioExporterTest, WritesAnM4AThatDecodesToTheSignal) {
  MediaTestFolder folder;
  ASSERT_TRUE(folder.valid());
  const Signal signal;
  for (int bitrate : {192000, 96000}) {
    SCOPED_TRACE(bitrate);
    const std::string path = folder.File(std::to_string(bitrate) + ".m4a");
    AACAudioExporter exporter;
    ASSERT_TRUE(Export(exporter, path, signal, bitrate));

    media::test::ProbedFile probed;
    std::string error;
    ASSERT_TRUE(media::test::ProbeMediaFile(path, &probed, &error)) << error;
    EXPECT_EQ("M4A ", probed.major_brand);
    ASSERT_EQ(1u, probed.streams.size());
    EXPECT_EQ("aac", probed.streams[0].codec_name);
    EXPECT_EQ("LC", probed.streams[0].profile_name);
    EXPECT_EQ(48000, probed.streams[0].sample_rate);
    EXPECT_EQ(2, probed.streams[0].channels);

    media::test::DecodedAudio decoded;
    ASSERT_TRUE(media::test::DecodeAudio(path, &decoded, &error)) << error;
    ASSERT_EQ(2, decoded.channels);
    // The length is the written length to within one AAC frame.
    const int64_t frames = static_cast<int64_t>(decoded.samples.size()) / 2;
    // 1024 frames are about 21 ms at 48 kHz.
    EXPECT_NEAR(Signal::kFrames, frames, 1024);
    // The encoder's start-up delay is taken off again: the tone begins on
    // the sample where it began.
    EXPECT_NEAR(Onset(signal.left, 1, 0), Onset(decoded.samples, 2, 0), 4);
    // Each second is as loud as it was, to within 3 percent.
    for (size_t channel : {0, 1}) {
      SCOPED_TRACE(channel ? "right" : "left");
      const std::vector<double> expected =
          test::RmsPerSecond(channel ? signal.right : signal.left);
      const std::vector<double> actual =
          test::RmsPerSecond(decoded.samples, 2, channel);
      ASSERT_EQ(expected.size(), actual.size());
      for (size_t second = 0; second < expected.size(); ++second)
        EXPECT_NEAR(expected[second], actual[second], 0.03 * expected[second])
            << "second " << second;
    }
  }
  // One file for each bit rate and nothing beside them, so no working file was left behind.
  EXPECT_THAT(folder.Names(), ElementsAre("192000.m4a", "96000.m4a"));
}

TEST(AACAudioExporterTest, ReplacesAnOldFileOnlyWhenTheNewOneIsComplete) {
  MediaTestFolder folder;
  const std::string path = folder.File("mix.m4a");
  WriteFile(path, "old sound");
  const Signal signal;
  {
    // Abandoned part-way: the old file stays whole and nothing else is left.
    AACAudioExporter exporter;
    // This exporter is never finished; leaving the scope destroys it, which must discard the 48000
    // frames and leave the old file alone.
    ASSERT_TRUE(exporter.Start(path.c_str(), 192000));
    ASSERT_TRUE(
        exporter.WriteSamples(signal.left.data(), signal.right.data(), 48000));
    EXPECT_EQ("old sound", ReadFile(path));
  }
  EXPECT_EQ("old sound", ReadFile(path));
  EXPECT_THAT(folder.Names(), ElementsAre("mix.m4a"));

  // A new object is needed, because an exporter that was started once refuses a second Start.
  AACAudioExporter exporter;
  ASSERT_TRUE(Export(exporter, path, signal));
  media::test::ProbedFile probed;
  std::string error;
  ASSERT_TRUE(media::test::ProbeMediaFile(path, &probed, &error)) << error;
  EXPECT_EQ("M4A ", probed.major_brand);
  EXPECT_THAT(folder.Names(), ElementsAre("mix.m4a"));
}

// The hidden AAC file of an export whose process was killed goes at the
// next export into that folder; one of a running process stays.
TEST(AACAudioExporterTest, ExportRemovesWhatAKilledExportLeft) {
  MediaTestFolder folder;
  // The names carry a process id: here that of a process that has ended, in the next one that of
  // this test's parent.
  const std::string stale = ".mix.m4a.tsq-" +
                            std::to_string(tsq_testing::EndedProcess()) +
                            "-0-1.m4a";
  const std::string living =
      ".mix.m4a.tsq-" + std::to_string(getppid()) + "-0-2.m4a";
  for (const std::string& name : {stale, living}) {
    WriteFile(folder.File(name), "sound");
    // Both files get the same age, so age cannot be what decides between them.
    ASSERT_TRUE(tsq_testing::AgeItem(folder.File(name), 600));
  }
  AACAudioExporter exporter;
  ASSERT_TRUE(Export(exporter, folder.File("mix.m4a"), Signal()));
  EXPECT_THAT(folder.Names(), ElementsAre(living, "mix.m4a"));
}

TEST(AACAudioExporterTest, CancellingLeavesNoFile) {
  MediaTestFolder folder;
  const std::string path = folder.File("mix.m4a");
  const Signal signal;
  {
    AACAudioExporter exporter;
    ASSERT_TRUE(exporter.Start(path.c_str(), 192000));
    ASSERT_TRUE(exporter.WriteSamples(signal.left.data(), signal.right.data(),
                                      Signal::kFrames));
  }
  // All frames were written, yet without Finish the destroyed exporter must leave the folder
  // empty.
  EXPECT_TRUE(folder.Names().empty());
}

TEST(AACAudioExporterTest, RefusesAFolderAndKeepsIt) {
  core::test::LogCapture log;
  MediaTestFolder folder;
  const std::string path = folder.File("mix.m4a");
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  // A file inside shows whether the folder's contents were touched, not only the folder itself.
  WriteFile(path + "/inside.txt", "kept");
  AACAudioExporter exporter;
  EXPECT_FALSE(exporter.Start(path.c_str(), 192000));
  EXPECT_THAT(log.Text(), HasSubstr("Failed writing audio to " + path +
                                    ": cannot delete existing file. " + path +
                                    " is a folder"));
  EXPECT_EQ("kept", ReadFile(path + "/inside.txt"));
  EXPECT_THAT(folder.Names(), ElementsAre("mix.m4a"));
}

TEST(AACAudioExporterTest, ReplacesALinkButNotWhatItPointsTo) {
  MediaTestFolder folder;
  const std::string target = folder.File("target.txt");
  const std::string path = folder.File("mix.m4a");
  WriteFile(target, "kept");
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  AACAudioExporter exporter;
  ASSERT_TRUE(Export(exporter, path, Signal()));
  EXPECT_EQ("kept", ReadFile(target));
  struct stat info;
  // lstat looks at the path itself; stat would follow a link and report its target as a regular
  // file, hiding a link left in place.
  ASSERT_EQ(0, lstat(path.c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(AACAudioExporterTest, RefusesCallsOutOfOrder) {
  core::test::LogCapture log;
  MediaTestFolder folder;
  const std::string path = folder.File("mix.m4a");
  AACAudioExporter exporter;
  // Finish before Start fails but does not use the exporter up: the whole export below succeeds on
  // the same object.
  EXPECT_FALSE(exporter.Finish());
  EXPECT_THAT(log.Text(), HasSubstr("Failed writing audio to null: cannot "
                                    "finish export that never started."));
  int16_t samples[2] = {};
  ASSERT_TRUE(Export(exporter, path, Signal()));
  // The pointers and the count of 1 are valid, so the refusal comes from the finished state. A
  // finished exporter takes neither samples nor another Finish or Start.
  EXPECT_FALSE(exporter.WriteSamples(samples, samples, 1));
  EXPECT_THAT(log.Text(), HasSubstr("Failed writing audio to " + path +
                                    ": cannot add samples to an export that "
                                    "has not started"));
  EXPECT_FALSE(exporter.Finish());
  EXPECT_FALSE(exporter.Start(path.c_str(), 192000));
}

// A media writer that passes everything to a real one except the step the
// test breaks.
class BreakingWriter : public media::test::ForwardingMediaWriter {
 public:
  enum Step { kNone, kAddInput, kStart, kAppend, kFinish };

  BreakingWriter(std::unique_ptr<media::MediaWriter> writer, Step broken)
      : ForwardingMediaWriter(std::move(writer)), broken_(broken) {}

  int AddAacAudioInput(const media::AacAudioSettings& settings) override {
    // A negative input number reports the failure here, where the other steps return false.
    return broken_ == kAddInput ? -1
                                : ForwardingMediaWriter::AddAacAudioInput(
                                      settings);
  }
  bool StartWriting() override {
    // When this step is the broken one, the real writer is not started at all.
    return broken_ != kStart && ForwardingMediaWriter::StartWriting();
  }
  bool AppendAudioSamples(int input,
                          const int16_t* samples,
                          int frames) override {
    if (broken_ == kAppend) {
      // The real writer is cancelled before the failure is reported, so the exporter handles the
      // error with a writer that has already stopped.
      writer()->CancelWriting();
      return false;
    }
    return ForwardingMediaWriter::AppendAudioSamples(input, samples, frames);
  }
  bool FinishWriting() override {
    if (broken_ == kFinish) {
      writer()->CancelWriting();
      return false;
    }
    return ForwardingMediaWriter::FinishWriting();
  }
  // Fixed text, which the append and finish cases expect at the end of their messages.
  std::string error() const override { return "broken"; }

 private:
  const Step broken_;
};

// Overrides the step that creates the writer, so that the rest of the exporter runs unchanged on a
// writer with one broken step.
class BreakingExporter : public AACAudioExporter {
 public:
  explicit BreakingExporter(BreakingWriter::Step broken) : broken_(broken) {}

 protected:
  std::unique_ptr<media::MediaWriter> CreateWriter(
      const std::string& path,
      std::string* error) override {
    auto writer = AACAudioExporter::CreateWriter(path, error);
    return std::make_unique<BreakingWriter>(std::move(writer), broken_);
  }

 private:
  const BreakingWriter::Step broken_;
};

TEST(AACAudioExporterTest, WriterFailuresLeaveNothingAndSayWhere) {
  struct Case {
    BreakingWriter::Step broken;
    const char* message;
  } const kCases[] = {
      {BreakingWriter::kAddInput, "writer input creation failed."},
      {BreakingWriter::kStart, "asset writer could not start. Status: "},
      {BreakingWriter::kAppend, "could not append samples. broken"},
      {BreakingWriter::kFinish, "finalization failed (status 4) broken"},
  };
  const Signal signal;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    core::test::LogCapture log;
    MediaTestFolder folder;
    const std::string path = folder.File("mix.m4a");
    BreakingExporter exporter(c.broken);
    EXPECT_FALSE(Export(exporter, path, signal));
    EXPECT_THAT(log.Text(), HasSubstr("Failed writing audio to " + path + ": " +
                                      c.message));
    // The exporter is still alive here, so the clean-up must have happened when the step failed
    // and not in the destructor.
    EXPECT_TRUE(folder.Names().empty());
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
