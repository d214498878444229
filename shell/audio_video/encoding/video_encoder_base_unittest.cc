/*
 * Checks the base encoder's states, frame order, finish types and log lines with a subclass that
 * encodes nothing. Frames enter through StoreFrame(), wait in an EncodingFrameQueue and come out
 * on the writer thread, where the fake notes each one by its first byte. Several threads touch
 * that list of events, so a mutex guards it. A gate in the fake's WriteFrame() holds the writer
 * while frames pile up, and must be open before anything can join that thread. The last tests need
 * no encoder and check when options are valid and when they are equal.
 */
#include "shell/audio_video/encoding/video_encoder_base.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

// The lowest id these tests use with success; 499999 is refused as invalid below.
constexpr int kVideo = 500000;
// One BGRA picture of the 8x6 size in ValidOptions(): 192 bytes.
constexpr int kLength = 8 * 6 * 4;

// Records what the base hands it, in one ordered list of events:
// "write N" for a frame whose bytes all hold N, "finish T", "init".
class FakeEncoder : public VideoEncoderBase {
 public:
  FakeEncoder(scoped_refptr<file_io::FileIOManagerBase> files,
              EncodingFrameQueue* queue,
              int video_id)
      : VideoEncoderBase(std::move(files), queue, video_id) {}
  // The gate opens first because CancelIfRunning() joins the writer, and a writer still waiting at
  // a closed gate would never end. Both calls belong in this destructor: once it has run, the
  // overrides that the writer and the finish call are gone.
  ~FakeEncoder() override {
    OpenGate();
    CancelIfRunning();
  }

  // Returns a copy made under the lock, since the writer thread may still be adding events.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

  // While closed, WriteFrame() waits, so frames pile up in the queue.
  void CloseGate() {
    std::lock_guard<std::mutex> hold(mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      // The inner scope lets the mutex go before the notice, so the woken writer can take it at
      // once.
      std::lock_guard<std::mutex> hold(mutex_);
      gate_open_ = true;
    }
    gate_.notify_all();
  }
  // Whether the writer waits at the gate with a frame.
  bool waiting_at_gate() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_;
  }

  bool initialize_result = true;
  bool finish_result = true;
  bool start_writer_result = true;
  // Compared with a frame's first byte, which is 0 to 255, so -1 fails no frame.
  int fail_write_of_frame = -1;
  // Also receives the events, for a test that outlives the encoder.
  std::vector<std::string>* events_after_destruction = nullptr;

 protected:
  bool InitializeInternal() override {
    Record("init");
    return initialize_result;
  }
  bool FinishInternal(FinishType type) override {
    Record("finish " + std::to_string(type));
    return finish_result;
  }
  bool WriteFrame(const void* data, int length) override {
    // Store() fills a whole frame with its index, so the first byte tells which frame this is.
    // That works for indexes up to 255.
    const int index = *static_cast<const uint8_t*>(data);
    {
      std::unique_lock<std::mutex> hold(mutex_);
      waiting_ = true;
      // Waiting releases the mutex, so the test can still ask waiting_at_gate() and open the gate.
      // With the gate open already, the predicate lets the frame through without a wait.
      gate_.wait(hold, [this] { return gate_open_; });
      waiting_ = false;
    }
    // A length other than the 192 bytes stored counts as a failed write. A failed frame leaves no
    // "write" event, so the list shows successful writes only.
    if (length != kLength || index == fail_write_of_frame)
      return false;
    Record("write " + std::to_string(index));
    return true;
  }
  // With start_writer_result false the base is not called at all, so no thread exists and
  // Initialize() has to clean up without one.
  bool StartFrameWriter(FrameWriterThread* thread) override {
    return start_writer_result && VideoEncoderBase::StartFrameWriter(thread);
  }

 private:
  // Called on the thread that initializes, on the writer thread and on the thread that finishes,
  // hence the lock. The outside list is filled under the same lock.
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(event);
    if (events_after_destruction)
      events_after_destruction->push_back(event);
  }

  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = true;
  bool waiting_ = false;
  std::vector<std::string> events_;
};

// The valid starting point that each failure case changes in one respect. The fake encoder opens
// no output, so nothing appears at the path.
std::unique_ptr<H264VideoEncoderOptions> ValidOptions() {
  auto options = std::make_unique<H264VideoEncoderOptions>();
  options->output_path = "/tmp/never-written.mov";
  options->size = {8, 6};
  options->frame_rate = RationalNumber(30, 1);
  return options;
}

int Store(VideoEncoderBase* encoder, int index) {
  const std::vector<uint8_t> frame(kLength, static_cast<uint8_t>(index));
  return encoder->StoreFrame(index, frame.data(), kLength);
}

// The range is half open: Writes(0, 5) gives "write 0" to "write 4".
std::vector<std::string> Writes(int from, int to) {
  std::vector<std::string> writes;
  for (int i = from; i < to; ++i)
    writes.push_back("write " + std::to_string(i));
  return writes;
}

class VideoEncoderBaseTest : public testing::Test {
 protected:
  scoped_refptr<file_io::FileIOManagerBase> files_ =
      new file_io::test::StatOnlyFileIOManager();
  // Twenty buffers; the tests that check for returned buffers store exactly 20 frames to use them
  // all.
  EncodingFrameQueue queue_{20};
};

TEST_F(VideoEncoderBaseTest, InitializationFailures) {
  // Each case breaks one condition of Initialize(). The expected events show how far it got: none
  // when it failed before the subclass was asked, "init" alone when the subclass itself refused,
  // and "finish 1" (kFinishFailed) after it when the prepared output had to be abandoned.
  struct Case {
    const char* name;
    int video_id;
    bool no_files;
    bool no_queue;
    // Changes the options or the encoder before Initialize().
    std::function<void(std::unique_ptr<H264VideoEncoderOptions>*,
                       FakeEncoder*,
                       EncodingFrameQueue*)>
        prepare;
    const char* logged;
    // Whether the subclass prepared its output, and abandoned it again.
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"no options",
       kVideo,
       false,
       false,
       [](auto* options, auto*, auto*) { options->reset(); },
       "VideoEncoder Initialize passed invalid parameters",
       {}},
      {"no output path",
       kVideo,
       false,
       false,
       [](auto* options, auto*, auto*) { (*options)->output_path.clear(); },
       "VideoEncoder Initialize passed invalid parameters",
       {}},
      {"a frame of more than INT_MAX bytes",
       kVideo,
       false,
       false,
       [](auto* options, auto*, auto*) {
         (*options)->size = {32768, 16384};
       },
       "VideoEncoder Initialize passed invalid parameters",
       {}},
      {"profile 0",
       kVideo,
       false,
       false,
       [](auto* options, auto*, auto*) { (*options)->profile = 0; },
       "VideoEncoder Initialize passed invalid parameters",
       {}},
      {"encoder id 499999",
       499999,
       false,
       false,
       [](auto*, auto*, auto*) {},
       "VideoEncoder passed invalid video ID 499999",
       {}},
      {"no file manager",
       kVideo,
       true,
       false,
       [](auto*, auto*, auto*) {},
       "VideoEncoder Initialize failed, file IO manager is null",
       {}},
      {"no frame queue",
       kVideo,
       false,
       true,
       [](auto*, auto*, auto*) {},
       "VideoEncoder Initialize failed, frame queue is null",
       {}},
      {"the video is registered already",
       kVideo,
       false,
       false,
       [](auto*, auto*, EncodingFrameQueue* queue) {
         // Taking the id beforehand makes the encoder's own registration of the same video fail.
         ASSERT_TRUE(queue->StartEncoding(kVideo));
       },
       "Failed to start encoding for video id 500000",
       {}},
      {"the subclass cannot prepare",
       kVideo,
       false,
       false,
       [](auto*, FakeEncoder* encoder, auto*) {
         encoder->initialize_result = false;
       },
       "Encoder InitializeInternal failed for video id 500000",
       {"init"}},
      {"the frame writer cannot start",
       kVideo,
       false,
       false,
       [](auto*, FakeEncoder* encoder, auto*) {
         encoder->start_writer_result = false;
       },
       "Failed to start the frame writer for video id 500000",
       {"init", "finish 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    // A new queue for each case, so a video registered by one case cannot disturb the next.
    EncodingFrameQueue queue(20);
    FakeEncoder encoder(c.no_files ? nullptr : files_,
                        c.no_queue ? nullptr : &queue, c.video_id);
    std::unique_ptr<H264VideoEncoderOptions> options = ValidOptions();
    c.prepare(&options, &encoder, &queue);
    EXPECT_FALSE(encoder.Initialize(std::move(options)));
    EXPECT_EQ(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
    EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << log.Text();
    // The failed state answers by itself. The case without a queue depends on that, as there is
    // nothing to pass the frame to.
    EXPECT_EQ(kFrameEncoderFailed, Store(&encoder, 0));
    EXPECT_EQ(c.events, encoder.events());
    // Nothing to finish: no writer was left behind.
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    EXPECT_NE(std::string::npos,
              log.Text().find("Finish already called for video encoding id"));
  }
}

TEST_F(VideoEncoderBaseTest, InitializingTwiceIsRefusedAndChangesNothing) {
  core::test::LogCapture log;
  FakeEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  EXPECT_FALSE(encoder.Initialize(ValidOptions()));
  EXPECT_NE(std::string::npos,
            log.Text().find("VideoEncoder already initialized."));
  // The writer thread may or may not have reported itself yet, so the state is either initialized
  // or running; the test only rules out failed.
  EXPECT_NE(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
  // The frame still reaches the queue, which shows that the second call left the first
  // registration and writer in place.
  EXPECT_EQ(kFrameStored, Store(&encoder, 0));
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(VideoEncoderBase::kEncoderComplete, encoder.encoder_state());
  EXPECT_EQ(1, encoder.total_frames_written());
  // Read after Finish() has joined the writer, so anything that thread logged is included.
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("Encoder initialized for video ID 500000 and file "
                      "/tmp/never-written.mov"));
  EXPECT_NE(std::string::npos,
            text.find("Encoder frame writer started for id 500000"));
}

TEST_F(VideoEncoderBaseTest, CompleteFinishWritesEveryQueuedFrameFirst) {
  FakeEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  // Closed before the first frame is stored, so the writer cannot get past frame 0 early.
  encoder.CloseGate();
  // Stored out of order on purpose; the writer must still hand them over as 0, 1, 2, 3, 4.
  for (int i : {0, 3, 1, 4, 2})
    ASSERT_EQ(kFrameStored, Store(&encoder, i));
  // The writer holds frame 0 at the gate; 1 to 4 wait in the queue.
  ASSERT_TRUE(
      tsq_testing::WaitUntil([&] { return encoder.waiting_at_gate(); }));
  // Finish() blocks until the writer has ended, which cannot happen behind the closed gate, so it
  // needs a thread of its own while this one opens the gate.
  std::thread finisher(
      [&] { encoder.Finish(VideoEncoderBase::kFinishComplete); });
  // The gate may open before or after Finish() gets going. The expected events are the same either
  // way.
  encoder.OpenGate();
  finisher.join();
  std::vector<std::string> expected = Writes(0, 5);
  expected.insert(expected.begin(), "init");
  expected.push_back("finish 0");
  EXPECT_EQ(expected, encoder.events());
  EXPECT_EQ(5, encoder.total_frames_written());
  EXPECT_EQ(VideoEncoderBase::kEncoderComplete, encoder.encoder_state());
  EXPECT_EQ(kFrameVideoFinished, Store(&encoder, 5));
}

TEST_F(VideoEncoderBaseTest, StoppedAndFailedFinishesDropQueuedFrames) {
  // One finish type with the state it leads to and the answer a frame gets after it.
  struct Case {
    VideoEncoderBase::FinishType type;
    VideoEncoderBase::EncoderState state;
    int answer_afterwards;
  };
  const Case cases[] = {
      {VideoEncoderBase::kFinishStopped, VideoEncoderBase::kEncoderStopped,
       kFrameVideoFinished},
      {VideoEncoderBase::kFinishFailed, VideoEncoderBase::kEncoderFailed,
       kFrameEncoderFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EncodingFrameQueue queue(20);
    FakeEncoder encoder(files_, &queue, kVideo);
    ASSERT_TRUE(encoder.Initialize(ValidOptions()));
    // Frame 0 never comes, so 1 to 4 stay queued.
    for (int i = 1; i < 5; ++i)
      ASSERT_EQ(kFrameStored, Store(&encoder, i));
    encoder.Finish(c.type);
    // No "write" event, as frame 0 was missing, and the type reaches the subclass unchanged:
    // "finish 2" for stopped, "finish 1" for failed.
    EXPECT_EQ(
        (std::vector<std::string>{"init", "finish " + std::to_string(c.type)}),
        encoder.events());
    EXPECT_EQ(c.state, encoder.encoder_state());
    EXPECT_EQ(c.answer_afterwards, Store(&encoder, 0));
    // Every buffer is free again for the next video of the queue.
    ASSERT_TRUE(queue.StartEncoding(kVideo + 1));
    // Nothing takes frames of this video out, so 20 stores need all 20 buffers. One buffer still
    // held for the first video would make a store fail.
    for (int i = 0; i < 20; ++i) {
      const std::vector<uint8_t> frame(4, 0);
      EXPECT_EQ(kFrameStored, queue.StoreFrame(kVideo + 1, i, frame.data(), 4));
    }
    // No encoder runs this second video, so the test ends it and drops its frames by hand.
    queue.Finish(kVideo + 1);
    queue.RemoveAllFrames(kVideo + 1);
  }
}

// Frames behind one that never came are not written, but their buffers go
// back to the queue, and the loss is logged.
TEST_F(VideoEncoderBaseTest, CompleteFinishReleasesFramesBehindAGap) {
  core::test::LogCapture log;
  FakeEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  // Frame 2 is left out, so 0 and 1 can be written while 3 and 4 wait behind the gap.
  for (int i : {0, 1, 3, 4})
    ASSERT_EQ(kFrameStored, Store(&encoder, i));
  // Once both writable frames are out, exactly two remain, which is the number the warning must
  // give.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return encoder.total_frames_written() == 2; }));
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(VideoEncoderBase::kEncoderComplete, encoder.encoder_state());
  EXPECT_EQ(2, encoder.total_frames_written());
  // A warning line.
  const std::string text = log.Text();
  const size_t warning = text.find(
      "Video 500000 finished with 2 frames queued behind a missing frame; they "
      "were not written.");
  ASSERT_NE(std::string::npos, warning) << text;
  // Looks at the first character of the warning's line, where the severity letter stands. If no
  // newline comes before it, rfind() gives npos, and adding 1 wraps to 0, the start of the text.
  EXPECT_EQ('W', text[text.rfind('\n', warning) + 1]) << text;
  ASSERT_TRUE(queue_.StartEncoding(kVideo + 1));
  for (int i = 0; i < 20; ++i) {
    const std::vector<uint8_t> frame(4, 0);
    EXPECT_EQ(kFrameStored, queue_.StoreFrame(kVideo + 1, i, frame.data(), 4));
  }
  queue_.Finish(kVideo + 1);
  queue_.RemoveAllFrames(kVideo + 1);
}

TEST_F(VideoEncoderBaseTest, AFailedWriteFailsTheEncoder) {
  core::test::LogCapture log;
  FakeEncoder encoder(files_, &queue_, kVideo);
  encoder.fail_write_of_frame = 2;
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  // All four are queued before the writer gets to frame 2.
  encoder.CloseGate();
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(kFrameStored, Store(&encoder, i));
  encoder.OpenGate();
  ASSERT_TRUE(tsq_testing::WaitUntil([&] {
    return encoder.encoder_state() == VideoEncoderBase::kEncoderFailed;
  }));
  EXPECT_EQ(kFrameEncoderFailed, Store(&encoder, 4));
  // Frames 0 and 1 count; the refused frame 2 does not, and frame 3 behind it is not written.
  EXPECT_EQ(2, encoder.total_frames_written());
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to write video frame to video 500000"));
  // The finish still closes the output; the encoder stays failed.
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
  // The subclass is told the type that was asked for, kFinishComplete, even though the encoder had
  // already failed.
  EXPECT_EQ("finish 0", encoder.events().back());
}

TEST_F(VideoEncoderBaseTest, AFailedCloseFailsTheEncoder) {
  FakeEncoder encoder(files_, &queue_, kVideo);
  // The writer ends normally here; only the result of FinishInternal() turns a complete finish
  // into the failed state.
  encoder.finish_result = false;
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(VideoEncoderBase::kEncoderFailed, encoder.encoder_state());
}

TEST_F(VideoEncoderBaseTest, FinishingTwiceOnlyWarns) {
  core::test::LogCapture log;
  FakeEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(ValidOptions()));
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  // Another type on purpose: a second finish must neither replace the complete state nor reach the
  // subclass again.
  encoder.Finish(VideoEncoderBase::kFinishStopped);
  EXPECT_EQ(VideoEncoderBase::kEncoderComplete, encoder.encoder_state());
  EXPECT_EQ((std::vector<std::string>{"init", "finish 0"}), encoder.events());
  EXPECT_NE(std::string::npos,
            log.Text().find("Finish already called for video encoding id "
                            "500000"));
}

TEST_F(VideoEncoderBaseTest, UninitializedEncodersRefuseFramesAndFinishes) {
  core::test::LogCapture log;
  FakeEncoder encoder(files_, &queue_, kVideo);
  EXPECT_EQ(kFrameEncoderNotInitialized, Store(&encoder, 0));
  // Nothing was prepared, so the subclass is not called and the state stays as it was, not failed.
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  EXPECT_EQ(VideoEncoderBase::kEncoderNotInitialized, encoder.encoder_state());
  EXPECT_TRUE(encoder.events().empty());
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("VideoEncoder StoreFrame called without the encoder "
                      "being properly initialized"));
  EXPECT_NE(std::string::npos,
            text.find("VideoEncoder Finish() called for uninitialized "
                      "encoder."));
}

TEST_F(VideoEncoderBaseTest, DestroyingARunningEncoderStopsIt) {
  core::test::LogCapture log;
  std::vector<std::string> events;
  {
    FakeEncoder encoder(files_, &queue_, kVideo);
    // The encoder's own list dies with it, so the events of its destruction are kept in one
    // declared outside the scope.
    encoder.events_after_destruction = &events;
    ASSERT_TRUE(encoder.Initialize(ValidOptions()));
    // Frame 1 waits for a frame 0 that never comes, so the writer is still running and no write
    // can appear among the events.
    ASSERT_EQ(kFrameStored, Store(&encoder, 1));
  }
  EXPECT_EQ((std::vector<std::string>{"init", "finish 2"}), events);
  EXPECT_NE(std::string::npos,
            log.Text().find("Video encoder frame writer for video 500000 still "
                            "running at encoder destruction time. Forcing "
                            "cancellation."));
}

TEST(EncoderOptionsTest, Validity) {
  struct Case {
    const char* name;
    std::function<void(H264VideoEncoderOptions*)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as made", [](auto*) {}, true},
      {"bit rate 0 lets the encoder choose", [](auto* o) { o->bit_rate = 0; },
       true},
      {"profile 7", [](auto* o) { o->profile = 7; }, true},
      {"empty path", [](auto* o) { o->output_path.clear(); }, false},
      {"width 0", [](auto* o) { o->size.width = 0; }, false},
      {"negative height", [](auto* o) { o->size.height = -1; }, false},
      {"invalid rate", [](auto* o) { o->frame_rate = RationalNumber(30, 0); },
       false},
      {"rate 0", [](auto* o) { o->frame_rate = RationalNumber(0, 1); }, false},
      {"negative rate", [](auto* o) { o->frame_rate = RationalNumber(-30, 1); },
       false},
      {"profile 0", [](auto* o) { o->profile = 0; }, false},
      {"negative bit rate", [](auto* o) { o->bit_rate = -1; }, false},
      {"a frame of 2^31 bytes",
       [](auto* o) {
         // 32768 x 16384 x 4 bytes is 2147483648, one more than the largest int can hold.
         o->size = {32768, 16384};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh valid options each time, so the verdict comes from the one change alone.
    std::unique_ptr<H264VideoEncoderOptions> options = ValidOptions();
    c.change(options.get());
    EXPECT_EQ(c.valid, options->IsValid());
  }
}

TEST(EncoderOptionsTest, Equality) {
  struct Case {
    const char* name;
    std::function<void(H264VideoEncoderOptions*)> change;
    bool equal;
  };
  // Rates compare by value, so 60/2 equals 30/1, while 30000/1001 is a different rate although it
  // is close to 30.
  const Case cases[] = {
      {"the same", [](auto*) {}, true},
      {"an equal rate in other terms",
       [](auto* o) { o->frame_rate = RationalNumber(60, 2); }, true},
      {"another path", [](auto* o) { o->output_path += "x"; }, false},
      {"another size", [](auto* o) { o->size.width += 2; }, false},
      {"another rate",
       [](auto* o) { o->frame_rate = RationalNumber(30000, 1001); }, false},
      {"metadata", [](auto* o) { o->metadata = "{}"; }, false},
      {"another profile", [](auto* o) { o->profile = 1; }, false},
      {"another bit rate", [](auto* o) { o->bit_rate = 1000000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<H264VideoEncoderOptions> a = ValidOptions();
    std::unique_ptr<H264VideoEncoderOptions> b = ValidOptions();
    c.change(b.get());
    EXPECT_EQ(c.equal, *a == *b);
    // Compared both ways round, since equality must not depend on which side is asked.
    EXPECT_EQ(c.equal, *b == *a);
  }
  // Base options never equal H.264 options, whichever side compares.
  EncoderOptionsBase base = *ValidOptions();
  // The base object is a sliced copy of the same values, so only the type of the options can make
  // the two differ.
  EXPECT_FALSE(base == *ValidOptions());
  EXPECT_FALSE(*ValidOptions() == base);
}

}  // namespace
}  // namespace tsq_shell::audio_video
