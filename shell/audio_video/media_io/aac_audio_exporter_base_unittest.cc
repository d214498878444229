/*
 * Tests the argument checks, chunking and error texts that the base exporter puts in front of the
 * steps a concrete exporter supplies. The fake exporter notes what reaches it in a FakeExport,
 * which the test shares and can read while the exporter lives. Results the fake is to return are
 * set in that record before the export starts. Refusals are checked twice, by the return value and
 * by what did not reach the record.
 */
#include "shell/audio_video/media_io/aac_audio_exporter_base.h"

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/audio_video/media_io/test/fake_aac_audio_exporter.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeAACAudioExporter;
using test::FakeExport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AACAudioExporterBaseTest, StartChecksItsArgumentsOnce) {
  struct Case {
    const char* name;
    const char* path;
    int bitrate;
    bool start_result;
    bool expected;
    // Calls that reach the fake: 0 when the arguments are refused first, 1 when they pass, even if
    // the fake's own start then fails.
    int starts;
    const char* message;
  } const kCases[] = {
      {"a path and a bit rate", "/out/a.m4a", 192000, true, true, 1, nullptr},
      {"a failing start", "/out/a.m4a", 192000, false, false, 1, nullptr},
      {"no path", nullptr, 192000, true, false, 0,
       "Failed to write audio: output path is empty."},
      {"an empty path", "", 192000, true, false, 0,
       "Failed to write audio: output path is empty."},
      {"a bit rate of 0", "/out/a.m4a", 0, true, false, 0,
       "Failed to write audio: bitrate is not a positive number."},
      {"a negative bit rate", "/out/a.m4a", -1, true, false, 0,
       "Failed to write audio: bitrate is not a positive number."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    auto record = std::make_shared<FakeExport>();
    record->start_result = c.start_result;
    FakeAACAudioExporter exporter(record);
    EXPECT_EQ(c.expected, exporter.Start(c.path, c.bitrate));
    EXPECT_EQ(c.starts, record->starts);
    if (c.message) {
      EXPECT_THAT(log.Text(), HasSubstr(c.message));
    }
    if (c.starts) {
      EXPECT_EQ(c.path, record->path);
      EXPECT_EQ(c.bitrate, record->bitrate);
      // Started, even if the start failed: a second start is refused and
      // names both paths.
      EXPECT_FALSE(exporter.Start("/out/b.m4a", 128000));
      // Still 1: the second start was turned away before it reached the fake.
      EXPECT_EQ(1, record->starts);
      EXPECT_THAT(log.Text(),
                  HasSubstr("Failed to write audio to /out/b.m4a: exporter "
                            "already initialized to write to /out/a.m4a"));
    }
  }
}

TEST(AACAudioExporterBaseTest, KeepsItsOwnCopyOfThePath) {
  auto record = std::make_shared<FakeExport>();
  FakeAACAudioExporter exporter(record);
  EXPECT_EQ("Failed writing audio to null: ", exporter.GetErrorLogPreamble());
  {
    // After Start the caller's 10 characters are replaced by 100 others and the string is
    // destroyed, so an exporter that kept only the pointer could not give the old path below.
    std::string path = "/out/a.m4a";
    ASSERT_TRUE(exporter.Start(path.c_str(), 192000));
    path.assign(100, 'x');
  }
  EXPECT_EQ("Failed writing audio to /out/a.m4a: ",
            exporter.GetErrorLogPreamble());
}

TEST(AACAudioExporterBaseTest, WritesLongBlocksInChunksOfTwoSeconds) {
  struct Case {
    int64_t count;
    // At 48 kHz two seconds are 96000 frames, so 200000 splits into 96000, 96000 and 8000. An
    // exact 96000 must give one chunk with no empty one after it.
    std::vector<int> chunks;
  } const kCases[] = {
      {200000, {96000, 96000, 8000}},
      {96000, {96000}},
      {96001, {96000, 1}},
      {1, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    std::vector<int16_t> left(c.count), right(c.count);
    std::iota(left.begin(), left.end(), 0);
    // The ramps repeat every 65536 samples, and 96000 is no multiple of that, so a chunk taken
    // from the wrong offset shows. Starting the right channel at 7 tells the channels apart.
    std::iota(right.begin(), right.end(), 7);
    auto record = std::make_shared<FakeExport>();
    FakeAACAudioExporter exporter(record);
    ASSERT_TRUE(exporter.Start("/out/a.m4a", 192000));
    EXPECT_TRUE(exporter.WriteSamples(left.data(), right.data(), c.count));
    EXPECT_EQ(c.chunks, record->chunks);
    EXPECT_EQ(left, record->left);
    EXPECT_EQ(right, record->right);
  }
}

TEST(AACAudioExporterBaseTest, StopsAtTheFirstChunkThatFails) {
  auto record = std::make_shared<FakeExport>();
  record->write_result = false;
  FakeAACAudioExporter exporter(record);
  ASSERT_TRUE(exporter.Start("/out/a.m4a", 192000));
  std::vector<int16_t> samples(200000);
  EXPECT_FALSE(exporter.WriteSamples(samples.data(), samples.data(), 200000));
  // 200000 frames would need three chunks; the record holds the failed first one alone.
  EXPECT_THAT(record->chunks, ElementsAre(96000));
}

TEST(AACAudioExporterBaseTest, RefusesBlocksWithoutSamples) {
  int16_t samples[4] = {};
  struct Case {
    const int16_t* left;
    const int16_t* right;
    int64_t count;
  } const kCases[] = {
      {nullptr, samples, 4},
      {samples, nullptr, 4},
      {samples, samples, 0},
      {samples, samples, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    core::test::LogCapture log;
    auto record = std::make_shared<FakeExport>();
    FakeAACAudioExporter exporter(record);
    ASSERT_TRUE(exporter.Start("/out/a.m4a", 192000));
    EXPECT_FALSE(exporter.WriteSamples(c.left, c.right, c.count));
    // The start succeeded, so it is the arguments that keep the block from the fake.
    EXPECT_TRUE(record->chunks.empty());
    EXPECT_THAT(log.Text(),
                HasSubstr("Failed writing audio to /out/a.m4a: invalid "
                          "WriteSamples arguments. "));
    // The count ends the log line, so the last case looks for a space, -1 and a line break.
    EXPECT_THAT(log.Text(), HasSubstr(" " + std::to_string(c.count) + "\n"));
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
