/*
 * Builds small WebM files in memory, writes them to a temporary folder and drives the demuxer over
 * them through its calls. A test typically fills a TestFileSpec, turns it into bytes with
 * BuildWebM, writes them, initializes a demuxer on the path and compares what it reads. Frame
 * payloads are chosen so that a lost, swapped or mistimed frame shows up in the comparison.
 * Failures are mostly checked both by return value and by the line they log, so a LogCapture has
 * to exist before the call that logs.
 */
#include "shell/audio_video/webm/webm_demuxer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/audio_video/webm/test/webm_test_file.h"
#include "shell/core/test/log_capture.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::audio_video {
namespace {

using test::BuildWebM;
using test::TestBlock;
using test::TestFileSpec;
using test::TestTrack;

// Type 2 is Matroska's number for an audio track, as type 1 below is for video.
TestTrack AudioTrack(uint64_t number, const std::string& codec = "A_OPUS") {
  TestTrack track;
  track.number = number;
  track.type = 2;
  track.codec_id = codec;
  // The number makes each track's codec data distinct: track 2 carries "private-2", so
  // GetAudioCodecHeaders shows which track the demuxer picked.
  track.codec_private = "private-" + std::to_string(number);
  track.sampling_rate = 48000;
  track.channels = 2;
  return track;
}

// A frame rate of 0 stands for a track that states none, which leaves the demuxer to estimate it.
// The display size is left unset; a test that needs one sets it on the result.
TestTrack VideoTrack(uint64_t number, double frame_rate = 0) {
  TestTrack track;
  track.number = number;
  track.type = 1;
  track.codec_id = "V_VP8";
  track.pixel_width = 64;
  track.pixel_height = 48;
  track.frame_rate = frame_rate;
  return track;
}

// Makes a block with a single frame. Tests push more entries onto frames to get a laced block.
// Times are in milliseconds as the specs here use them: a block at 40 reads back as 40000000 ns.
TestBlock Block(uint64_t track,
                int64_t time,
                std::string data,
                bool key = true) {
  TestBlock block;
  block.track = track;
  block.time = time;
  block.frames.push_back(std::move(data));
  block.key = key;
  return block;
}

// Video track 1 and audio track 2, interleaved: video every 40 ms from 0,
// audio every 20 ms from 0, with clusters of one second, for 3 s.
TestFileSpec InterleavedSpec() {
  TestFileSpec spec;
  spec.duration = 3000;
  spec.tracks = {VideoTrack(1), AudioTrack(2)};
  // Gives 3000 / 20 = 150 audio and 3000 / 40 = 75 video blocks, 225 in all, which the tests below
  // count on. At a shared time the video block goes in first, so the file order starts v0, a0,
  // a20, v40, a40. Video key frames fall only at 0, 1000 and 2000.
  for (int64_t t = 0; t < 3000; t += 20) {
    if (t % 40 == 0)
      spec.blocks.push_back(
          Block(1, t, "v" + std::to_string(t), t % 1000 == 0));
    spec.blocks.push_back(Block(2, t, "a" + std::to_string(t)));
  }
  return spec;
}

class WebMDemuxerTest : public testing::Test {
 protected:
  // Returns the full path for Initialize. Loops reuse one name for all their cases, so a demuxer
  // should be gone before the next case writes its file.
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }

  tsq_testing::TemporaryFolder folder_;
};

// Reads every frame of one kind to the end; the frames' data as text with
// their times in milliseconds.
std::vector<std::string> ReadAll(WebMDemuxer& demuxer, WebMFrame::Type type) {
  std::vector<std::string> frames;
  WebMFrame frame;
  while (true) {
    // The two typed reads are tied to one kind until the next Seek, so a caller that switches
    // kinds has to seek first. Every other type goes through ReadFrame, with kUnknown meaning any
    // track.
    bool ok = type == WebMFrame::kAudio   ? demuxer.ReadAudioFrame(frame)
              : type == WebMFrame::kVideo ? demuxer.ReadVideoFrame(frame)
                                          : demuxer.ReadFrame(type, frame);
    EXPECT_TRUE(ok);
    // The end of the stream is a successful read with no data, so both outcomes must stop the
    // loop; going on after a failed read could spin forever. A frame with an empty payload would
    // end the list as well.
    if (!ok || frame.data.empty())
      break;
    // Timestamps are in nanoseconds: 1020000000 / 1000000 gives the "1020" of "a1020@1020".
    frames.push_back(std::string(frame.data.begin(), frame.data.end()) + "@" +
                     std::to_string(frame.timestamp / 1000000));
  }
  return frames;
}

TEST_F(WebMDemuxerTest, ReadsEachTracksFramesInOrderWithTimesAndKeys) {
  std::string path = Write("av.webm", BuildWebM(InterleavedSpec()));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  EXPECT_EQ(3000000000, demuxer.GetDuration());
  EXPECT_TRUE(demuxer.ContainsAudio());
  EXPECT_EQ("private-2", demuxer.GetAudioCodecHeaders());

  std::vector<std::string> audio = ReadAll(demuxer, WebMFrame::kAudio);
  ASSERT_EQ(150u, audio.size());
  EXPECT_EQ("a0@0", audio.front());
  // Frame 51 lies at 51 * 20 = 1020 ms, in the second one-second cluster, so this also covers
  // reading across a cluster boundary.
  EXPECT_EQ("a1020@1020", audio[51]);
  EXPECT_EQ("a2980@2980", audio.back());

  // Required, not just a rewind: after the audio reads the demuxer refuses video until a seek.
  demuxer.Seek(0);
  WebMFrame frame;
  ASSERT_TRUE(demuxer.ReadVideoFrame(frame));
  EXPECT_TRUE(frame.is_key);
  EXPECT_EQ(WebMFrame::kVideo, frame.type);
  ASSERT_TRUE(demuxer.ReadVideoFrame(frame));
  EXPECT_EQ("v40", std::string(frame.data.begin(), frame.data.end()));
  EXPECT_EQ(40000000, frame.timestamp);
  // 40 is not a multiple of 1000, so the spec marked this frame as not key.
  EXPECT_FALSE(frame.is_key);

  // Any track: both kinds, in file order.
  demuxer.Seek(0);
  std::vector<std::string> all = ReadAll(demuxer, WebMFrame::kUnknown);
  ASSERT_EQ(225u, all.size());
  EXPECT_EQ("v0@0", all[0]);
  EXPECT_EQ("a0@0", all[1]);
  EXPECT_EQ("a20@20", all[2]);
}

// Reading past the last frame keeps succeeding with empty data, so callers can tell the end from
// an error however often they ask.
TEST_F(WebMDemuxerTest, TheEndOfTheStreamIsAnEmptyFrameEveryTime) {
  TestFileSpec spec;
  spec.duration = 40;
  spec.tracks = {AudioTrack(1)};
  spec.blocks = {Block(1, 0, "x"), Block(1, 20, "y")};
  std::string path = Write("short.webm", BuildWebM(spec));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  WebMFrame frame;
  ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
  ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
  EXPECT_EQ(20000000, frame.timestamp);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(demuxer.ReadAudioFrame(frame)) << "read " << i;
    EXPECT_TRUE(frame.data.empty()) << "read " << i;
    // Asking directly also answers 2 each time, and doing so between reads must not disturb the
    // next one.
    EXPECT_EQ(2, demuxer.FindBlockWithNextFrame()) << "read " << i;
  }
}

// The first typed read fixes the kind of frame that can be read until Seek clears it. Both
// directions are tried, since each has its own message.
TEST_F(WebMDemuxerTest, OneKindOfFrameBetweenSeeks) {
  std::string path = Write("av.webm", BuildWebM(InterleavedSpec()));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  WebMFrame frame;
  {
    // Each capture has its own scope, so a check sees only the messages of the reads beside it.
    core::test::LogCapture log;
    ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
    EXPECT_FALSE(demuxer.ReadVideoFrame(frame));
    // The estimate has to read video frames, so it is refused after an audio read too.
    EXPECT_EQ(-1, demuxer.EstimateFrameRate());
    EXPECT_NE(std::string::npos,
              log.Text().find("WebMDemuxer cannot read a video frame after "
                              "reading an audio frame"));
  }
  demuxer.Seek(0);
  ASSERT_TRUE(demuxer.ReadVideoFrame(frame));
  {
    core::test::LogCapture log;
    EXPECT_FALSE(demuxer.ReadAudioFrame(frame));
    EXPECT_NE(std::string::npos,
              log.Text().find("WebMDemuxer cannot read an audio frame after "
                              "reading a video frame"));
  }
  demuxer.Seek(0);
  // The refused audio read above leaves nothing behind that a seek does not clear.
  EXPECT_TRUE(demuxer.ReadAudioFrame(frame));
}

// A seek lands on the start of a cluster, not on the exact time: 1500 ms gives the cluster at
// 1000. Times before the start go to the first cluster and times past the end, such as 60000 ms,
// to the last one at 2000.
TEST_F(WebMDemuxerTest, SeekGoesToTheClusterHoldingTheTime) {
  std::string path = Write("av.webm", BuildWebM(InterleavedSpec()));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  struct Case {
    int64_t seek_ms;
    int64_t first_ms;
  } cases[] = {
      {-5, 0},      {0, 0},       {999, 0},      {1000, 1000},
      {1500, 1000}, {2999, 2000}, {60000, 2000},
  };
  // One demuxer serves all cases, so seeks run backwards as well as forwards and each follows an
  // audio read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek_ms);
    demuxer.Seek(c.seek_ms * 1000000);
    WebMFrame frame;
    ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
    EXPECT_EQ(c.first_ms * 1000000, frame.timestamp);
  }
}

TEST_F(WebMDemuxerTest, LacedFramesAndBlockGroupsReadLikeSimpleBlocks) {
  struct Case {
    const char* name;
    bool block_groups;
    bool xiph;
  } cases[] = {
      {"simple blocks, Xiph lacing", false, true},
      {"simple blocks, EBML lacing", false, false},
      {"block groups, Xiph lacing", true, true},
      {"block groups, EBML lacing", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFileSpec spec;
    spec.duration = 100;
    spec.block_groups = c.block_groups;
    spec.xiph_lacing = c.xiph;
    spec.tracks = {AudioTrack(1)};
    // The sizes exercise the lacing codes. Xiph lacing writes a size in steps of 255, so 300
    // becomes 255 + 45. EBML lacing stores the second size as a difference, 2 - 300 = -298, which
    // is negative and needs more than one byte. The last frame, 600 bytes, has no stored size in
    // either form and is what remains of the block.
    TestBlock laced = Block(1, 0, std::string(300, 'a'));
    laced.frames.push_back("bb");
    laced.frames.push_back(std::string(600, 'c'));
    spec.blocks = {laced, Block(1, 60, "d", /*key=*/false)};
    std::string path = Write("laced.webm", BuildWebM(spec));
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    WebMFrame frame;
    std::vector<size_t> sizes;
    std::vector<bool> keys;
    // This stops on failure as well as at the end; a read that fails early shows up as a list of
    // sizes that is too short.
    while (demuxer.ReadAudioFrame(frame) && !frame.data.empty()) {
      sizes.push_back(frame.data.size());
      keys.push_back(frame.is_key);
    }
    EXPECT_EQ((std::vector<size_t>{300, 2, 600, 1}), sizes);
    // Laced frames share the key state of their block, so one key block yields three key frames.
    // The separate block at 60 ms must stay non-key in block groups as well as in simple blocks.
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), keys);
    EXPECT_EQ('c', frame.data.empty() ? 'c' : frame.data[0]);
  }
}

TEST_F(WebMDemuxerTest, ALiveRecordingWithUnknownSizesReadsToTheEnd) {
  TestFileSpec spec = InterleavedSpec();
  spec.live = true;
  std::string path = Write("live.webm", BuildWebM(spec));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  // The same 150 frames as with known sizes, so every cluster has to be found without its length.
  EXPECT_EQ(150u, ReadAll(demuxer, WebMFrame::kAudio).size());

  // Without a duration, as browsers record: the index is whole, the duration
  // unknown.
  spec.duration = -1;
  path = Write("live-no-duration.webm", BuildWebM(spec));
  // A fresh demuxer is used, so nothing from the first file can supply the duration.
  WebMDemuxer without_duration;
  ASSERT_TRUE(without_duration.Initialize(path.c_str()));
  EXPECT_EQ(-1, without_duration.GetDuration());
  EXPECT_EQ(75u, ReadAll(without_duration, WebMFrame::kVideo).size());
}

// Having no frames is not an error: Initialize succeeds and the first read already reports the
// end. The seek then has no cluster to land on and must leave that unchanged.
TEST_F(WebMDemuxerTest, AFileWithoutFramesIsAnEmptyStream) {
  TestFileSpec spec;
  spec.duration = 0;
  spec.tracks = {AudioTrack(1)};
  std::string path = Write("empty-stream.webm", BuildWebM(spec));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  WebMFrame frame;
  ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
  EXPECT_TRUE(frame.data.empty());
  demuxer.Seek(1000000);
  ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
  EXPECT_TRUE(frame.data.empty());
}

TEST_F(WebMDemuxerTest, TheFirstTrackOfEachKindIsChosen) {
  TestFileSpec spec;
  spec.duration = 100;
  TestTrack second_audio = AudioTrack(3, "A_VORBIS");
  // Rate and channels differ from the first audio track's 48000 and 2, so picking the wrong track
  // would show in the properties.
  second_audio.sampling_rate = 44100;
  second_audio.channels = 1;
  TestTrack video = VideoTrack(2, 25);
  // Differs from the 64 x 48 pixel size, so the two cannot be confused in the result.
  video.display_width = 640;
  video.display_height = 480;
  spec.tracks = {AudioTrack(1), video, second_audio, VideoTrack(4, 30)};
  // Track 3 comes first in the file on purpose: the choice follows the order of the track list,
  // not the order in which blocks appear.
  spec.blocks = {Block(3, 0, "third"), Block(1, 0, "first"),
                 Block(2, 0, "video")};
  std::string path = Write("tracks.webm", BuildWebM(spec));
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  WebMAudioProperties audio;
  ASSERT_TRUE(demuxer.GetAudioProperties(audio));
  EXPECT_EQ("A_OPUS", audio.codec_id);
  EXPECT_EQ(48000, audio.sampling_rate);
  EXPECT_EQ(2, audio.channel_count);
  WebMVideoProperties properties;
  ASSERT_TRUE(demuxer.GetVideoProperties(properties));
  // The stated rate is used as it is. This track has a single frame, from which no rate could be
  // estimated.
  EXPECT_EQ(25, properties.frame_rate);
  EXPECT_EQ(640, properties.display_width);
  EXPECT_EQ(480, properties.display_height);
  EXPECT_EQ("V_VP8", properties.codec_id);
  WebMFrame frame;
  ASSERT_TRUE(demuxer.ReadAudioFrame(frame));
  EXPECT_EQ("first", std::string(frame.data.begin(), frame.data.end()));
}

TEST_F(WebMDemuxerTest, AMissingFrameRateIsEstimatedFromFiveSeconds) {
  struct Case {
    const char* name;
    int64_t step_ms;
    int64_t length_ms;
    double rate;  // -1: the estimate fails
  } cases[] = {
      {"33.3 ms apart over 8 s", 0, 8000, 30},  // 1/30 s on the 1 ms grid
      {"40 ms apart over 2 s", 40, 2000, 25},
      {"one frame only", 40, 40, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFileSpec spec;
    spec.duration = static_cast<double>(c.length_ms);
    spec.tracks = {VideoTrack(1)};
    for (int64_t i = 0;; ++i) {
      // A step of 0 selects 30 frames per second. Adding 15, half the divisor, rounds to the
      // nearest millisecond: i = 1, 2, 3 give 33, 67, 100, so the gaps vary between 33 and 34 ms.
      int64_t t = c.step_ms ? i * c.step_ms : (i * 1000 + 15) / 30;
      // The end is exclusive, so a step and length of 40 leave only the frame at 0. One frame has
      // no gap to measure, hence the expected -1.
      if (t >= c.length_ms)
        break;
      spec.blocks.push_back(Block(1, t, "f"));
    }
    std::string path = Write("rate.webm", BuildWebM(spec));
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    if (c.rate < 0) {
      EXPECT_EQ(-1, demuxer.EstimateFrameRate());
      continue;
    }
    // The tolerance absorbs rounding over a long run but not a rate taken from one gap: 1000 / 33
    // is about 30.3 and would fail.
    EXPECT_NEAR(c.rate, demuxer.EstimateFrameRate(), 0.05);
  }
}

// Initialize accepts the file; only the video properties fail, because they need a frame rate and
// the track neither states one nor has a second frame to derive it from.
TEST_F(WebMDemuxerTest, AVideoTrackWithoutAnEstimateFails) {
  TestFileSpec spec;
  spec.duration = 100;
  spec.tracks = {VideoTrack(1)};
  spec.blocks = {Block(1, 0, "only")};
  std::string path = Write("one-frame.webm", BuildWebM(spec));
  core::test::LogCapture log;
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(path.c_str()));
  WebMVideoProperties properties;
  EXPECT_FALSE(demuxer.GetVideoProperties(properties));
  EXPECT_NE(std::string::npos,
            log.Text().find("WebMDemuxer failed to estimate the frame rate "
                            "(EstimateFrameRate returned -1) of " +
                            path));
}

// Each query has to report failure through its own return value, as there is no file behind the
// demuxer yet. One capture collects all the messages, which are checked together at the end.
TEST_F(WebMDemuxerTest, QueriesBeforeInitializeFail) {
  core::test::LogCapture log;
  WebMDemuxer demuxer;
  WebMFrame frame;
  WebMAudioProperties audio;
  WebMVideoProperties video;
  EXPECT_EQ(-1, demuxer.GetDuration());
  EXPECT_FALSE(demuxer.ContainsAudio());
  EXPECT_FALSE(demuxer.GetAudioProperties(audio));
  EXPECT_FALSE(demuxer.GetVideoProperties(video));
  EXPECT_TRUE(demuxer.GetAudioCodecHeaders().empty());
  EXPECT_FALSE(demuxer.ReadAudioFrame(frame));
  // Seek returns nothing and must simply be harmless here. It also rules out the earlier audio
  // read as the reason for the video read's failure.
  demuxer.Seek(0);
  EXPECT_FALSE(demuxer.ReadVideoFrame(frame));
  std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("WebMDemuxer cannot get duration because it has not "
                      "been initialized"));
  EXPECT_NE(std::string::npos,
            text.find("WebMDemuxer has not been initialized yet"));
  EXPECT_NE(std::string::npos,
            text.find("WebMDemuxer could not retrieve video properties from"));
}

// Files that are not WebM, or that are damaged, truncated or hostile, fail
// Initialize with one of its lines and never read outside the file.
TEST_F(WebMDemuxerTest, BadFilesFailInitialize) {
  std::string good = BuildWebM(InterleavedSpec());
  // Damages a copy of the good file by rewriting the size of the first element found with this id.
  auto with_size = [&](uint32_t id, uint64_t size) {
    std::string bytes = good;
    size_t offset = test::FindElement(bytes, id);
    // Guards against a misspelt or absent id, which would otherwise leave the case testing
    // nothing.
    EXPECT_NE(std::string::npos, offset);
    test::SetElementSize(bytes, offset, size);
    return bytes;
  };
  // Builds a minimal one-track file after letting change edit the spec. The block is set
  // afterwards, so an edit to the blocks would be lost.
  auto with_track = [](auto change) {
    TestFileSpec spec;
    spec.duration = 10;
    spec.tracks = {AudioTrack(1)};
    change(spec);
    spec.blocks = {Block(1, 0, "x")};
    return BuildWebM(spec);
  };
  TestFileSpec late_clusters = InterleavedSpec();
  // The time fits in 64 bits as milliseconds, but 2^60 * 1000000 is about 1.15e24 nanoseconds, far
  // above the 9.2e18 an int64_t holds.
  late_clusters.blocks.back().time = int64_t{1} << 60;
  TestFileSpec matroska = InterleavedSpec();
  matroska.doc_type = "matroska";
  TestFileSpec other_type = InterleavedSpec();
  other_type.doc_type = "text";

  struct Case {
    const char* name;
    std::string bytes;
    const char* line;  // empty: Initialize succeeds
  } cases[] = {
      {"an empty file", "", "failed to parse the EBML header"},
      {"a text file", "Just some words, no media at all.\n",
       "failed to parse the EBML header"},
      {"another document type", BuildWebM(other_type),
       "failed to parse the EBML header"},
      {"a Matroska document", BuildWebM(matroska), ""},
      {"only the EBML header",
       good.substr(0, good.find(test::EbmlId(test::kEbmlIdSegment))),
       "failed to create a Segment instance"},
      {"truncated in the middle", good.substr(0, good.size() / 2),
       "failed to create a Segment instance"},
      {"truncated by one byte", good.substr(0, good.size() - 1),
       "failed to create a Segment instance"},
      {"tracks claiming more than the file",
       with_size(test::kEbmlIdTracks, 0xFFFFFFFFFFFF),
       "failed to load Segment"},
      {"codec data claiming more than the file",
       with_size(test::kEbmlIdCodecPrivate, 0xFFFFFFFFFFFF),
       "failed to load Segment"},
      {"a cluster claiming more than its segment",
       with_size(test::kEbmlIdCluster, good.size()), "failed to load Segment"},
      {"empty tracks", with_size(test::kEbmlIdTracks, 0), ""},
      {"no tracks",
       [&] {
         // The same element under an id nobody knows is passed over.
         std::string bytes = good;
         // Both ids take four bytes, so nothing after them moves and the sizes around them stay
         // right. Unlike the empty track list in the case before, a list that is absent altogether
         // fails.
         bytes.replace(test::FindElement(bytes, test::kEbmlIdTracks), 4,
                       test::EbmlId(0x1BADBEEF));
         return bytes;
       }(),
       "failed to load Segment"},
      {"a zero time scale",
       [] {
         TestFileSpec spec = InterleavedSpec();
         spec.timecode_scale = 0;
         return BuildWebM(spec);
       }(),
       "failed to load Segment"},
      {"times beyond 64-bit nanoseconds", BuildWebM(late_clusters),
       "failed to load Segment"},
      {"an audio track without a channel count or codec data",
       with_track([](TestFileSpec& spec) {
         // Both fields may be absent: the file still initializes.
         spec.tracks[0].channels = 0;
         spec.tracks[0].codec_private.clear();
       }),
       ""},
      {"an audio rate beyond any int", with_track([](TestFileSpec& spec) {
         // 1e12 is far above 2147483647, so it could not be converted to a 32-bit int.
         spec.tracks[0].sampling_rate = 1e12;
       }),
       "failed to load Segment"},
      {"a negative frame rate", with_track([](TestFileSpec& spec) {
         // The audio track stays valid, so one bad track is enough to reject the file.
         spec.tracks.push_back(VideoTrack(2, -25));
       }),
       "failed to load Segment"},
      {"a track number of zero",
       with_track([](TestFileSpec& spec) { spec.tracks[0].number = 0; }),
       "failed to load Segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write("bad.webm", c.bytes);
    core::test::LogCapture log;
    WebMDemuxer demuxer;
    bool initialized = demuxer.Initialize(path.c_str());
    // The expected line doubles as the expected result: an empty one means Initialize returns true
    // and no message is checked.
    EXPECT_EQ(*c.line == '\0', initialized);
    if (*c.line) {
      EXPECT_NE(std::string::npos,
                log.Text().find(std::string("WebMDemuxer ") + c.line))
          << log.Text();
    }
  }
}

TEST_F(WebMDemuxerTest, PathsThatAreNotReadableFilesFail) {
  // The folder and /dev/zero exist and may well open, so they fail only because they are not
  // regular files. The last two would mean something to a media library that knows protocols; here
  // they are names of files that do not exist.
  struct Case {
    std::string path;
    const char* line;
  } cases[] = {
      {"", "WebMDemuxer needs a non-empty file path"},
      {folder_.path() + "/missing.webm",
       "WebMDemuxer failed to open the file at "},
      {folder_.path(), "WebMDemuxer failed to open the file at "},
      {"/dev/zero", "WebMDemuxer failed to open the file at /dev/zero"},
      // Protocols are file names like any other.
      {"concat:" + folder_.path() + "/a.webm|b.webm",
       "WebMDemuxer failed to open the file at concat:"},
      {"pipe:0", "WebMDemuxer failed to open the file at pipe:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    core::test::LogCapture log;
    WebMDemuxer demuxer;
    EXPECT_FALSE(demuxer.Initialize(c.path.c_str()));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
  WebMDemuxer demuxer;
  // Kept out of the table because a std::string cannot hold a null path.
  EXPECT_FALSE(demuxer.Initialize(nullptr));
}

// Fails chosen parser steps.
class FailingDemuxer : public WebMDemuxer {
 public:
  // Counts from 0, so 2 fails the third read. The default of -1 never matches, as the counter
  // starts at 0 and only grows.
  int fail_read_at = -1;  // the n-th frame read fails
  bool lose_blocks = false;
  bool fail_next_entry = false;

 protected:
  int Read(const WebMFrameLocation& location, WebMFrame& frame) override {
    // The counter advances on the failing call too, so just one read fails and later ones go
    // through.
    if (reads_++ == fail_read_at)
      return -1;
    return WebMDemuxer::Read(location, frame);
  }
  const WebMBlock* GetBlock() override {
    // A null block stands for an entry whose block cannot be had.
    return lose_blocks ? nullptr : WebMDemuxer::GetBlock();
  }
  int GetNextBlockEntry() override {
    // Fails without calling the base, so the position does not advance.
    return fail_next_entry ? -3 : WebMDemuxer::GetNextBlockEntry();
  }

 private:
  int reads_ = 0;
};

TEST_F(WebMDemuxerTest, FailedParserStepsFailTheReadWithTheirLine) {
  std::string path = Write("av.webm", BuildWebM(InterleavedSpec()));
  struct Case {
    const char* name;
    int fail_read_at;
    bool lose_blocks;
    bool fail_next_entry;
    std::string line;
  } cases[] = {
      {"frame read", 2, false, false,
       "WebMDemuxer failed to read the audio Frame at 40ms when reading " +
           path},
      {"block", -1, true, false,
       "WebMDemuxer failed to get a Block when reading " + path},
      {"next entry", -1, false, true,
       "WebMDemuxer failed to get a Block Entry when reading " + path},
  };
  // The switches are set before Initialize, which must still succeed; the failures belong to
  // reading. In the first case audio frames come at 0, 20 and 40 ms, so failing read 2 names 40ms
  // in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    FailingDemuxer demuxer;
    demuxer.fail_read_at = c.fail_read_at;
    demuxer.lose_blocks = c.lose_blocks;
    demuxer.fail_next_entry = c.fail_next_entry;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    WebMFrame frame;
    bool failed = false;
    // Bounded so that a demuxer that never fails ends the test with an error instead of reading
    // on.
    for (int i = 0; i < 10 && !failed; ++i)
      failed = !demuxer.ReadAudioFrame(frame);
    EXPECT_TRUE(failed);
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
