/*
 * Exercises the GIF quantizer pool and its threads on real libimagequant quantization, steered
 * through QuantizerControls, which holds or fails chosen frames, fails a chosen thread start and
 * records what the threads did. A typical test starts the threads, adds a slot to the GIF, takes a
 * free thread and passes it pixels with the slot's index. FinishAllQuantization() then waits for
 * the work, and the tests read slots only after it, because quantizer threads may still be writing
 * them before. Progress on other threads is awaited with WaitUntil() on a condition, not with
 * fixed delays.
 */
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/encoding/test/controlled_quantizer_pool.h"
#include "shell/audio_video/encoding/test/gif_under_construction.h"
#include "shell/core/test/log_capture.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

using tsq_platform::media::test::MakeSolidFrame;
using tsq_shell::audio_video::test::ControlledQuantizerPool;
using tsq_shell::audio_video::test::GifUnderConstruction;
using tsq_shell::audio_video::test::QuantizerControls;
using tsq_testing::WaitUntil;

constexpr geometry::Size kSize = {16, 12};
// 16 x 12 pixels of 4 bytes make 768 bytes, the one length a thread started with kSize accepts.
constexpr int kFrameLength = 16 * 12 * 4;

// Four distinct opaque colours, as blue, green, red.
struct Bgr {
  uint8_t blue, green, red;
};
// The ordering test indexes these by frame number, so a frame written to the wrong slot shows as a
// colour mismatch.
constexpr Bgr kColors[] = {{200, 40, 10},
                           {10, 180, 60},
                           {90, 20, 220},
                           {240, 240, 20}};

// The next thread the pool hands out, waiting for one to come free.
GifFrameQuantizerThread* TakeThread(GifFrameQuantizerThreadPool& pool) {
  GifFrameQuantizerThread* thread = nullptr;
  // Null means that no thread can be handed out yet. If the wait runs out, the expectation fails
  // and the caller gets null, which it has to check.
  EXPECT_TRUE(WaitUntil([&] {
    thread = pool.GetAvailableThread();
    return thread != nullptr;
  }));
  return thread;
}

// Appends slot `frame` and hands it a solid frame of color, as the GIF
// encoder's frame writer does.
GifFrameQuantizerThread* HandOver(GifFrameQuantizerThreadPool& pool,
                                  GifUnderConstruction& gif,
                                  int frame,
                                  const Bgr& color) {
  GifFrameQuantizerThread* thread = TakeThread(pool);
  // AddSlot() appends, so frame must equal the number of slots added before. The thread is tested
  // first, so without one the GIF gains no slot.
  if (!thread || !gif.AddSlot(pool, kSize))
    return nullptr;
  // This vector dies on return, when the frame may not be quantized yet, so the tests rely on
  // SetFrameBuffer() having taken the pixels by then.
  const std::vector<uint8_t> pixels = MakeSolidFrame(
      kSize.width, kSize.height, color.blue, color.green, color.red);
  EXPECT_TRUE(thread->SetFrameBuffer(pixels.data(), kFrameLength, frame));
  return thread;
}

// The colour of a quantized slot's first pixel, as blue, green, red.
Bgr SlotColor(const GifUnderConstruction& gif, int frame) {
  const SavedImage& slot = gif.slot(frame);
  // Raster bytes are palette indices, looked up here in the slot's own colour map. A slot that was
  // never quantized has neither, so call this only for a frame that succeeded.
  const GifColorType& c = slot.ImageDesc.ColorMap->Colors[slot.RasterBits[0]];
  return {c.Blue, c.Green, c.Red};
}

// libimagequant's fastest speed may move a channel by one level.
void ExpectNear(const Bgr& actual, const Bgr& expected) {
  // An expected 200 passes as 199, 200 or 201.
  EXPECT_NEAR(actual.blue, expected.blue, 1);
  EXPECT_NEAR(actual.green, expected.green, 1);
  EXPECT_NEAR(actual.red, expected.red, 1);
}

// Each test gets its own GIF, controls and pool. The pool has no threads yet; the test starts them
// with the count, size and dither level it needs.
class GifFrameQuantizerThreadPoolTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on an unusable GIF.
  void SetUp() override { ASSERT_TRUE(gif_.valid()); }

  // Declared first, so the pool's threads are joined before it goes.
  GifUnderConstruction gif_;
  // The pool keeps a pointer to this and its threads call into it until they are joined, so it
  // must be declared before the pool.
  QuantizerControls controls_;
  ControlledQuantizerPool pool_{gif_.file(), &controls_};
};

TEST_F(GifFrameQuantizerThreadPoolTest, CreateAndStartThreadsRefusesBadSets) {
  struct Case {
    int count;
    geometry::Size size;
    int dither_level;
    const char* logged;
  };
  // The oversized case is just past the limit: 32768 x 16384 x 4 is 2147483648, one more than a
  // 32-bit int holds. The dither levels 101 and -1 lie one step outside the accepted 0 to 100.
  const Case cases[] = {
      {0, kSize, 50,
       "Could not create quantizer threads: invalid number of threads 0"},
      {-3, kSize, 50,
       "Could not create quantizer threads: invalid number of threads -3"},
      {2,
       {0, 12},
       50,
       "Could not create quantizer threads: invalid GIF size width: 0height: "
       "12"},
      {2,
       {16, -1},
       50,
       "Could not create quantizer threads: invalid GIF size width: "
       "16height: -1"},
      // Four bytes a pixel are more than an int can count.
      {2,
       {32768, 16384},
       50,
       "Could not create quantizer threads: invalid GIF size width: "
       "32768height: 16384"},
      {2, kSize, 101,
       "Could not create quantizer threads: invalid dither level 101"},
      {2, kSize, -1,
       "Could not create quantizer threads: invalid dither level -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // A capture for each case, so that an earlier case's message cannot satisfy this one.
    core::test::LogCapture log;
    EXPECT_FALSE(
        pool_.CreateAndStartThreads(c.count, c.size, 16, c.dither_level));
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    // The controls list each thread as the pool makes it, so an empty list shows the refusal came
    // before any was created.
    EXPECT_TRUE(controls_.Threads().empty());
  }

  // A pool runs one set of threads; a second set is refused and the first
  // keeps working.
  ASSERT_TRUE(pool_.CreateAndStartThreads(2, kSize, 16, 0));
  core::test::LogCapture log;
  EXPECT_FALSE(pool_.CreateAndStartThreads(2, kSize, 16, 0));
  EXPECT_NE(log.Text().find("Could not create quantizer threads: threads have "
                            "been allocated."),
            std::string::npos);
  // Still two: the refused call made no threads of its own.
  EXPECT_EQ(controls_.Threads().size(), 2u);
  ASSERT_NE(HandOver(pool_, gif_, 0, kColors[0]), nullptr);
  EXPECT_TRUE(pool_.FinishAllQuantization());
  ExpectNear(SlotColor(gif_, 0), kColors[0]);
}

TEST_F(GifFrameQuantizerThreadPoolTest, AFailedStartStopsTheThreadsItStarted) {
  // Starts count from 0, so threads 0 and 1 run and the third start fails.
  controls_.FailStartOfThread(2);
  core::test::LogCapture log;
  EXPECT_FALSE(pool_.CreateAndStartThreads(4, kSize, 16, 0));
  EXPECT_NE(log.Text().find("Could not create quantizer threads: thread 2 "
                            "could not be started."),
            std::string::npos);
  // The two threads that did start have ended and been joined: none is
  // handed out, and the pool can be started again.
  EXPECT_EQ(controls_.runs_ended(), 2);
  // Read without waiting, because the failed call must have joined its threads before it returned.
  EXPECT_EQ(controls_.runs_started(), 2);
  EXPECT_EQ(pool_.GetAvailableThread(), nullptr);
  EXPECT_EQ(log.Text().find("destroyed without a call to join"),
            std::string::npos);

  // The controlled pool keeps counting starts across calls: 0, 1 and 2 are used up, so this one is
  // 3 and the failure set for 2 does not strike again.
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, kSize, 16, 0));
  ASSERT_NE(HandOver(pool_, gif_, 0, kColors[1]), nullptr);
  EXPECT_TRUE(pool_.FinishAllQuantization());
  ExpectNear(SlotColor(gif_, 0), kColors[1]);
}

TEST_F(GifFrameQuantizerThreadPoolTest, FramesLandInTheirSlotsInAnyOrder) {
  // One thread per frame: frame 0 keeps its thread while it is held, and the other three take
  // frames 1 to 3.
  ASSERT_TRUE(pool_.CreateAndStartThreads(4, kSize, 16, 0));
  // Frame 0 takes longest: the three later frames finish first.
  controls_.Hold(0);
  for (int frame = 0; frame < 4; ++frame)
    ASSERT_NE(HandOver(pool_, gif_, frame, kColors[frame]), nullptr);
  // Waiting for frames 1, 2 and 3 before the release makes it certain that frame 0 finishes last.
  ASSERT_TRUE(WaitUntil([&] { return controls_.Finished().size() == 3; }));
  controls_.Release(0);
  EXPECT_TRUE(pool_.FinishAllQuantization());

  EXPECT_EQ(controls_.Finished().back(), 0);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    ExpectNear(SlotColor(gif_, frame), kColors[frame]);
  }
}

TEST_F(GifFrameQuantizerThreadPoolTest, FinishWaitsForFramesHandedOver) {
  ASSERT_TRUE(pool_.CreateAndStartThreads(2, kSize, 16, 0));
  controls_.Hold(0);
  GifFrameQuantizerThread* thread = HandOver(pool_, gif_, 0, kColors[2]);
  ASSERT_NE(thread, nullptr);
  // Began() is recorded before the wait at the hold, so from here on the thread has a frame in
  // hand that it cannot finish.
  ASSERT_TRUE(WaitUntil([&] { return controls_.Began(0); }));

  // The frame is let go only once its thread has been told to end, so the
  // finish is already under way and must wait for it.
  std::thread releaser([&] {
    // The result is ignored on purpose: if the wait runs out, the frame is still released, as
    // otherwise the finish would block for ever. The thread pointer stays usable here, since the
    // pool cannot join a thread that is waiting at the hold.
    WaitUntil([&] { return thread->last_frame_processed(); });
    controls_.Release(0);
  });
  EXPECT_TRUE(pool_.FinishAllQuantization());
  // Joined before the ASSERT below, which may leave the test: destroying a std::thread that is
  // still joinable terminates the process.
  releaser.join();
  ASSERT_NE(gif_.slot(0).RasterBits, nullptr);
  ExpectNear(SlotColor(gif_, 0), kColors[2]);

  // A second finish finds no threads and only reports.
  EXPECT_TRUE(pool_.FinishAllQuantization());
}

TEST_F(GifFrameQuantizerThreadPoolTest, SetFrameBufferRefusals) {
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, kSize, 16, 0));
  ASSERT_TRUE(gif_.AddSlot(pool_, kSize));
  GifFrameQuantizerThread* thread = TakeThread(pool_);
  ASSERT_NE(thread, nullptr);
  const std::vector<uint8_t> pixels =
      MakeSolidFrame(kSize.width, kSize.height, 1, 2, 3);

  {
    core::test::LogCapture log;
    // These are 764, 772 and 0 bytes against the 768 needed. The vector holds only 768, so the
    // length has to be refused before any pixel is read.
    for (int length : {kFrameLength - 4, kFrameLength + 4, 0}) {
      SCOPED_TRACE(length);
      EXPECT_FALSE(thread->SetFrameBuffer(pixels.data(), length, 0));
    }
    EXPECT_FALSE(thread->SetFrameBuffer(nullptr, kFrameLength, 0));
    EXPECT_NE(log.Text().find("Could not quantize GIF frame: the length of "
                              "the framebuffer is different from the frame "
                              "resolution."),
              std::string::npos);
    // A refusal does not use the thread up: it stays available, and the same thread takes a good
    // frame below.
    EXPECT_EQ(thread->thread_state(), GifFrameQuantizerThread::kAvailable);
  }

  // Without the hold this small frame could be done before the second hand-over, which would then
  // find the thread available again.
  controls_.Hold(0);
  ASSERT_TRUE(thread->SetFrameBuffer(pixels.data(), kFrameLength, 0));
  ASSERT_TRUE(WaitUntil([&] {
    return thread->thread_state() == GifFrameQuantizerThread::kQuantizing;
  }));
  {
    core::test::LogCapture log;
    EXPECT_FALSE(thread->SetFrameBuffer(pixels.data(), kFrameLength, 0));
    EXPECT_NE(log.Text().find("Could not quantize GIF frame: thread not "
                              "available whennew data was sent."),
              std::string::npos);
  }
  controls_.Release(0);
  EXPECT_TRUE(pool_.FinishAllQuantization());
  ExpectNear(SlotColor(gif_, 0), {1, 2, 3});
}

TEST_F(GifFrameQuantizerThreadPoolTest, AFrameOfTheWrongLengthLeavesItsSlot) {
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, kSize, 16, 0));
  ASSERT_TRUE(gif_.AddSlot(pool_, kSize));
  GifFrameQuantizerThread* thread = TakeThread(pool_);
  ASSERT_NE(thread, nullptr);
  // The buffer really holds the 1536 bytes it claims, so only the mismatch with the 768-byte frame
  // can cause the refusal.
  const std::vector<uint8_t> pixels(kFrameLength * 2, 0x7F);
  EXPECT_FALSE(thread->SetFrameBuffer(pixels.data(), kFrameLength * 2, 0));
  // A refused buffer is not a failed frame: the finish succeeds although the slot stays empty.
  EXPECT_TRUE(pool_.FinishAllQuantization());
  EXPECT_EQ(gif_.slot(0).RasterBits, nullptr);
  EXPECT_EQ(gif_.slot(0).ImageDesc.ColorMap, nullptr);
}

TEST_F(GifFrameQuantizerThreadPoolTest, ThePaletteIsPaddedWithBlack) {
  // Five colours, none black, in vertical stripes, for a 16-colour table.
  std::vector<uint8_t> pixels(kFrameLength);
  const Bgr stripes[] = {{200, 40, 10},
                         {10, 180, 60},
                         {90, 20, 220},
                         {240, 240, 20},
                         {128, 128, 128}};
  for (int p = 0; p < kSize.width * kSize.height; ++p) {
    // Integer division maps the 16 columns to five stripes: columns 0 to 3 give 0, 4 to 6 give 1,
    // 7 to 9 give 2, 10 to 12 give 3 and 13 to 15 give 4.
    const Bgr& color = stripes[(p % kSize.width) * 5 / kSize.width];
    pixels[p * 4] = color.blue;
    pixels[p * 4 + 1] = color.green;
    pixels[p * 4 + 2] = color.red;
    pixels[p * 4 + 3] = 255;
  }
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, kSize, 16, 100));
  ASSERT_TRUE(gif_.AddSlot(pool_, kSize));
  GifFrameQuantizerThread* thread = TakeThread(pool_);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(thread->SetFrameBuffer(pixels.data(), kFrameLength, 0));
  ASSERT_TRUE(pool_.FinishAllQuantization());

  const ColorMapObject* map = gif_.slot(0).ImageDesc.ColorMap;
  ASSERT_NE(map, nullptr);
  // Fatal, because the loop below reads 16 entries.
  ASSERT_EQ(map->ColorCount, 16);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const GifColorType& c = map->Colors[i];
    const bool black = c.Red == 0 && c.Green == 0 && c.Blue == 0;
    // Entries 0 to 4 hold the stripes and 5 to 15 the padding. No stripe is black, so a black
    // entry can only be padding.
    EXPECT_EQ(black, i >= 5);
  }
}

TEST_F(GifFrameQuantizerThreadPoolTest, TheDitherLevelIsAFraction) {
  for (int level : {0, 37, 100}) {
    SCOPED_TRACE(level);
    // New controls for each level, since the recorded levels accumulate and the check below
    // expects exactly one.
    GifUnderConstruction gif;
    QuantizerControls controls;
    ControlledQuantizerPool pool(gif.file(), &controls);
    ASSERT_TRUE(pool.CreateAndStartThreads(1, kSize, 16, level));
    ASSERT_NE(HandOver(pool, gif, 0, kColors[0]), nullptr);
    ASSERT_TRUE(pool.FinishAllQuantization());
    // Level 37 must arrive as 0.37f. One frame sets the level once, hence a single entry, and the
    // floats are compared exactly.
    EXPECT_EQ(controls.DitherLevels(),
              std::vector<float>{static_cast<float>(level / 100.0)});
  }
}

TEST_F(GifFrameQuantizerThreadPoolTest, AFailedFrameFailsThePoolForGood) {
  ASSERT_TRUE(pool_.CreateAndStartThreads(3, kSize, 16, 0));
  // Set before the hand-over, because the thread asks whether to fail as soon as it begins the
  // frame.
  controls_.FailFrame(1);
  core::test::LogCapture log;
  ASSERT_NE(HandOver(pool_, gif_, 0, kColors[0]), nullptr);
  ASSERT_NE(HandOver(pool_, gif_, 1, kColors[1]), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pool_.Failed(); }));
  EXPECT_NE(log.Text().find("ImageQuant Error: Could not quantize image."),
            std::string::npos);

  // Threads are still free, but none is handed out any more.
  ASSERT_TRUE(WaitUntil([&] { return controls_.Finished().size() == 1; }));
  // Three threads got two frames, so null comes from the failure and not from a lack of threads.
  // TakeThread() would only wait in vain here.
  EXPECT_EQ(pool_.GetAvailableThread(), nullptr);
  EXPECT_FALSE(pool_.FinishAllQuantization());
  // No threads are left by now, so this false comes from the failure the pool remembers.
  EXPECT_FALSE(pool_.FinishAllQuantization());
  EXPECT_TRUE(pool_.Failed());
  // The failure does not undo finished work: slot 0 keeps its picture and slot 1 stays empty.
  ExpectNear(SlotColor(gif_, 0), kColors[0]);
  EXPECT_EQ(gif_.slot(1).RasterBits, nullptr);
}

TEST_F(GifFrameQuantizerThreadPoolTest, AFrameWithoutASlotFailsThePool) {
  struct Case {
    const char* name;
    int slots;
    int index;
  };
  // With one slot only index 0 exists, so 1 and -1 fall on either side of the table; with no slots
  // even 0 is out of range.
  const Case cases[] = {
      {"no table", 0, 0},
      {"past the table", 1, 1},
      {"negative", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed pool stays failed, so each case needs a new one.
    GifUnderConstruction gif;
    QuantizerControls controls;
    ControlledQuantizerPool pool(gif.file(), &controls);
    ASSERT_TRUE(pool.CreateAndStartThreads(1, kSize, 16, 0));
    for (int i = 0; i < c.slots; ++i)
      ASSERT_TRUE(gif.AddSlot(pool, kSize));
    GifFrameQuantizerThread* thread = TakeThread(pool);
    ASSERT_NE(thread, nullptr);
    const std::vector<uint8_t> pixels =
        MakeSolidFrame(kSize.width, kSize.height, 9, 9, 9);
    // The hand-over accepts any of these indices; the missing slot shows only in the result of the
    // finish.
    ASSERT_TRUE(thread->SetFrameBuffer(pixels.data(), kFrameLength, c.index));
    EXPECT_FALSE(pool.FinishAllQuantization());
    for (int i = 0; i < c.slots; ++i)
      EXPECT_EQ(gif.slot(i).RasterBits, nullptr);
  }
}

TEST_F(GifFrameQuantizerThreadPoolTest, AFrameTooWideForTheQuantizerFails) {
  // libimagequant refuses to make an image this wide; the frame fails
  // instead of reaching the library with nothing.
  const geometry::Size wide = {8388608, 1};
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, wide, 16, 0));
  ASSERT_TRUE(gif_.AddSlot(pool_, wide));
  GifFrameQuantizerThread* thread = TakeThread(pool_);
  ASSERT_NE(thread, nullptr);
  // That is 33554432 bytes, well within an int, so the pool accepts the size and the failure comes
  // from the quantization.
  const std::vector<uint8_t> pixels(size_t{8388608} * 4, 0x40);
  core::test::LogCapture log;
  ASSERT_TRUE(thread->SetFrameBuffer(pixels.data(),
                                     static_cast<int>(pixels.size()), 0));
  EXPECT_FALSE(pool_.FinishAllQuantization());
  EXPECT_NE(log.Text().find("ImageQuant Error: Could not quantize image."),
            std::string::npos);
}

TEST_F(GifFrameQuantizerThreadPoolTest, AStrangeThreadIsNotMadeAvailable) {
  ASSERT_TRUE(pool_.CreateAndStartThreads(1, kSize, 16, 0));
  // Made for this pool but never listed in it.
  GifFrameQuantizerThread stranger(pool_, kSize, 16, 0);
  core::test::LogCapture log;
  // Once running, the thread reports itself available to the pool, which does not find it among
  // its own and logs that.
  ASSERT_TRUE(stranger.Start());
  ASSERT_TRUE(WaitUntil([&] {
    return log.Text().find(
               "Could not make thread available: the given thread "
               "does not exist in the pool.") != std::string::npos;
  }));
  // The pool's finish does not reach this thread, so the test must tell it to end; otherwise
  // Join() would wait for ever.
  stranger.NotifyLastFrameProcessed();
  EXPECT_TRUE(stranger.Join());

  GifFrameQuantizerThread* own = TakeThread(pool_);
  EXPECT_NE(own, &stranger);
  // The pool's only thread is already taken, so null shows that the stranger was not queued behind
  // it.
  EXPECT_EQ(pool_.GetAvailableThread(), nullptr);
  EXPECT_TRUE(pool_.FinishAllQuantization());
}

}  // namespace
}  // namespace tsq_shell::audio_video
