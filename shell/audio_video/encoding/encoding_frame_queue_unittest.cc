#include "shell/audio_video/encoding/encoding_frame_queue.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int kVideo = 500000;
constexpr int kOtherVideo = 500001;

// A queue whose allocations can be made to fail, and that counts them.
class TestQueue : public EncodingFrameQueue {
 public:
  explicit TestQueue(int buffers,
                     size_t max_bytes = EncodingFrameQueue::kDefaultMaxBytes)
      : EncodingFrameQueue(buffers, max_bytes) {}

  bool fail_allocations = false;
  int allocations = 0;
  int reallocations = 0;

 protected:
  bool AllocateBuffer(std::vector<uint8_t>* memory, size_t size) override {
    ++allocations;
    return !fail_allocations &&
           EncodingFrameQueue::AllocateBuffer(memory, size);
  }
  bool ReallocateBuffer(std::vector<uint8_t>* memory, size_t size) override {
    ++reallocations;
    return !fail_allocations &&
           EncodingFrameQueue::ReallocateBuffer(memory, size);
  }
};

// A frame whose every byte is its index, so a delivered frame names itself.
std::vector<uint8_t> Frame(int index, int length = 16) {
  return std::vector<uint8_t>(length, static_cast<uint8_t>(index));
}

int Store(EncodingFrameQueue* queue, int video, int index, int length = 16) {
  const std::vector<uint8_t> frame = Frame(index, length);
  return queue->StoreFrame(video, index, frame.data(), length);
}

// Takes the video's next frame and releases it; the index it carried.
int TakeNext(EncodingFrameQueue* queue, int video) {
  int length = 0;
  const void* data = queue->GetFrame(video, &length);
  if (!data)
    return -1;
  const int index = *static_cast<const uint8_t*>(data);
  EXPECT_TRUE(queue->RemoveFrame(video));
  return index;
}

TEST(EncodingFrameQueueTest, StoreFrameResults) {
  struct Case {
    const char* name;
    // Brings the queue of 20 buffers (video kVideo registered) into the
    // case's state.
    std::function<void(TestQueue*)> setup;
    int video;
    int frame_index;
    bool null_data;
    int length;
    int expected;
    const char* logged;
  };
  const Case cases[] = {
      {"frame 19 is within reach", [](TestQueue*) {}, kVideo, 19, false, 16,
       kFrameStored, nullptr},
      {"frame 20 is too far ahead", [](TestQueue*) {}, kVideo, 20, false, 16,
       kFrameQueueBusy, nullptr},
      {"a frame far beyond INT_MAX's reach", [](TestQueue*) {}, kVideo, INT_MAX,
       false, 16, kFrameQueueBusy, nullptr},
      {"no data", [](TestQueue*) {}, kVideo, 0, true, 16, kFrameRejected,
       "Invalid parameters passed to StoreFrame"},
      {"a length of 0", [](TestQueue*) {}, kVideo, 0, false, 0, kFrameRejected,
       "Invalid parameters passed to StoreFrame"},
      {"a video that was never started", [](TestQueue*) {}, kOtherVideo, 0,
       false, 16, kFrameRejected,
       "Unknown video ID passed to StoreFrame: 500001"},
      {"frame 0 after it was written",
       [](TestQueue* queue) {
         ASSERT_EQ(kFrameStored, Store(queue, kVideo, 0));
         ASSERT_EQ(0, TakeNext(queue, kVideo));
       },
       kVideo, 0, false, 16, kFrameAlreadyWritten, nullptr},
      {"a finished video", [](TestQueue* queue) { queue->Finish(kVideo); },
       kVideo, 0, false, 16, kFrameVideoFinished, nullptr},
      {"every buffer taken",
       [](TestQueue* queue) {
         for (int i = 0; i < 20; ++i)
           ASSERT_EQ(kFrameStored, Store(queue, kVideo, i));
         queue->Finish(kVideo);
       },
       // The full queue answers before the finished video does.
       kVideo, 20, false, 16, kFrameQueueBusy, nullptr},
      {"another video is receiving",
       [](TestQueue* queue) {
         ASSERT_TRUE(queue->StartEncoding(kOtherVideo));
         ASSERT_EQ(kFrameStored, Store(queue, kOtherVideo, 0));
       },
       kVideo, 0, false, 16, kFrameQueueBusy, nullptr},
      {"another video has finished receiving",
       [](TestQueue* queue) {
         ASSERT_TRUE(queue->StartEncoding(kOtherVideo));
         ASSERT_EQ(kFrameStored, Store(queue, kOtherVideo, 0));
         queue->Finish(kOtherVideo);
       },
       kVideo, 0, false, 16, kFrameStored, nullptr},
      {"another video started but sent nothing",
       [](TestQueue* queue) { ASSERT_TRUE(queue->StartEncoding(kOtherVideo)); },
       kVideo, 0, false, 16, kFrameStored, nullptr},
      {"the allocation fails",
       [](TestQueue* queue) { queue->fail_allocations = true; }, kVideo, 0,
       false, 16, kFrameBufferAllocationFailed,
       "EncodingFrameQueue failed to create a buffer of length 16"},
      {"growing a used buffer fails",
       [](TestQueue* queue) {
         // Fill and release every buffer with small frames, then ask for a
         // larger one.
         for (int i = 0; i < 20; ++i)
           ASSERT_EQ(kFrameStored, Store(queue, kVideo, i, 8));
         for (int i = 0; i < 20; ++i)
           ASSERT_EQ(i, TakeNext(queue, kVideo));
         queue->fail_allocations = true;
       },
       kVideo, 20, false, 64, kFrameBufferAllocationFailed,
       "EncodingFrameQueue failed to create a buffer of length 64"},
  };
  // Each case stores its frame by copy, then taking the caller's memory,
  // which needs no allocation; a frame that is not stored stays the
  // caller's, untouched.
  for (size_t i = 0; i < std::size(cases) * 2; ++i) {
    const Case& c = cases[i / 2];
    const bool take = i % 2 == 1;
    SCOPED_TRACE(testing::Message() << "case " << i / 2 << ": " << c.name
                                    << (take ? ", taken" : ", copied"));
    core::test::LogCapture log;
    TestQueue queue(20);
    ASSERT_TRUE(queue.StartEncoding(kVideo));
    c.setup(&queue);
    std::vector<uint8_t> frame = Frame(c.frame_index, c.length);
    if (!take) {
      EXPECT_EQ(
          c.expected,
          queue.StoreFrame(c.video, c.frame_index,
                           c.null_data ? nullptr : frame.data(), c.length));
      if (c.logged) {
        EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << log.Text();
      }
    } else {
      const std::vector<uint8_t> before = frame;
      const uint8_t* memory = frame.data();
      const int expected = c.expected == kFrameBufferAllocationFailed
                               ? kFrameStored
                               : c.expected;
      const int allocated = queue.allocations + queue.reallocations;
      EXPECT_EQ(expected,
                queue.StoreFrame(c.video, c.frame_index,
                                 c.null_data ? nullptr : &frame, c.length));
      EXPECT_EQ(allocated, queue.allocations + queue.reallocations);
      if (expected != kFrameStored) {
        EXPECT_EQ(memory, frame.data());
        EXPECT_EQ(before, frame);
      }
    }
    // Whatever happened, a failed allocation gave its buffer back and no
    // later frame of a fresh video is hurt by it.
    queue.fail_allocations = false;
    queue.Finish(kVideo);
    queue.Finish(kOtherVideo);
    queue.RemoveAllFrames(kVideo);
    queue.RemoveAllFrames(kOtherVideo);
    ASSERT_TRUE(queue.StartEncoding(kVideo + 10));
    for (int frame_index = 0; frame_index < 20; ++frame_index)
      EXPECT_EQ(kFrameStored, Store(&queue, kVideo + 10, frame_index, 64));
    queue.Finish(kVideo + 10);
    EXPECT_EQ(20, queue.RemoveAllFrames(kVideo + 10));
  }
}

// A taken frame is handed out in the caller's own memory, only its length
// counts as the frame, the caller gets back what the buffer held, and the
// byte limit counts the memory taken.
TEST(EncodingFrameQueueTest, TakenFramesStayInTheCallersMemory) {
  TestQueue queue(2, 100);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  std::vector<uint8_t> first = Frame(0, 40);
  const uint8_t* first_memory = first.data();
  ASSERT_EQ(kFrameStored, queue.StoreFrame(kVideo, 0, &first, 32));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(40u, queue.bytes_held());
  int length = 0;
  EXPECT_EQ(first_memory, queue.GetFrame(kVideo, &length));
  EXPECT_EQ(32, length);
  ASSERT_TRUE(queue.RemoveFrame(kVideo));

  // The released buffer goes out to the next taken frame's caller.
  std::vector<uint8_t> second = Frame(1, 48);
  const uint8_t* second_memory = second.data();
  ASSERT_EQ(kFrameStored, queue.StoreFrame(kVideo, 1, &second, 48));
  EXPECT_EQ(first_memory, second.data());
  EXPECT_EQ(48u, queue.bytes_held());
  EXPECT_EQ(second_memory, queue.GetFrame(kVideo, &length));
  EXPECT_EQ(48, length);
  EXPECT_EQ(1, TakeNext(&queue, kVideo));

  // A copied frame after it reuses the taken memory.
  ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 2, 48));
  EXPECT_EQ(second_memory, queue.GetFrame(kVideo, &length));
  EXPECT_EQ(2, TakeNext(&queue, kVideo));

  // A larger taken frame replaces the buffer's smaller memory, which goes
  // back to its caller; only what the queue holds counts.
  std::vector<uint8_t> large = Frame(3, 90);
  const uint8_t* large_memory = large.data();
  ASSERT_EQ(kFrameStored, queue.StoreFrame(kVideo, 3, &large, 90));
  EXPECT_EQ(second_memory, large.data());
  EXPECT_EQ(48u, large.size());
  EXPECT_EQ(90u, queue.bytes_held());
  EXPECT_EQ(90u, queue.peak_bytes_held());
  EXPECT_EQ(large_memory, queue.GetFrame(kVideo, &length));
  EXPECT_EQ(3, TakeNext(&queue, kVideo));
  // Nothing was allocated for any of it.
  EXPECT_EQ(0, queue.allocations + queue.reallocations);
  queue.Finish(kVideo);
}

TEST(EncodingFrameQueueTest, BufferCountIsClampedWithAWarning) {
  struct Case {
    int requested;
    int expected;
    bool warned;
  };
  const Case cases[] = {{0, 1, true},
                        {-3, 1, true},
                        {1, 1, false},
                        {20, 20, false},
                        {25, 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    core::test::LogCapture log;
    EncodingFrameQueue queue(c.requested);
    ASSERT_TRUE(queue.StartEncoding(kVideo));
    // Frames up to the buffer count fit; one more finds the queue busy.
    for (int i = 0; i < c.expected; ++i)
      EXPECT_EQ(kFrameStored, Store(&queue, kVideo, i));
    EXPECT_EQ(kFrameQueueBusy, Store(&queue, kVideo, c.expected));
    EXPECT_EQ(c.warned,
              log.Text().find("Specified number of frame buffers is outside of "
                              "the allowed range. num_buffers=" +
                              std::to_string(c.requested)) != std::string::npos)
        << log.Text();
    queue.Finish(kVideo);
    queue.RemoveAllFrames(kVideo);
  }
}

TEST(EncodingFrameQueueTest, FramesComeOutInOrderWhateverOrderTheyCameIn) {
  EncodingFrameQueue queue(20);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  for (int index : {1, 0, 4, 2, 3})
    ASSERT_EQ(kFrameStored, Store(&queue, kVideo, index));
  for (int expected = 0; expected < 5; ++expected)
    EXPECT_EQ(expected, TakeNext(&queue, kVideo));
  queue.Finish(kVideo);
  EXPECT_EQ(-1, TakeNext(&queue, kVideo));
}

TEST(EncodingFrameQueueTest, BuffersAreReusedAndOnlyGrow) {
  TestQueue queue(2);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(kFrameStored, Store(&queue, kVideo, i, 32));
    ASSERT_EQ(i, TakeNext(&queue, kVideo));
  }
  // One buffer served every frame: the stack hands the released one back.
  EXPECT_EQ(1, queue.allocations);
  EXPECT_EQ(0, queue.reallocations);
  ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 10, 64));
  EXPECT_EQ(1, queue.reallocations);
  int length = 0;
  ASSERT_TRUE(queue.GetFrame(kVideo, &length));
  EXPECT_EQ(64, length);
  ASSERT_TRUE(queue.RemoveFrame(kVideo));
  ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 11, 16));
  EXPECT_EQ(1, queue.reallocations);
  ASSERT_TRUE(queue.GetFrame(kVideo, &length));
  EXPECT_EQ(16, length);
  ASSERT_TRUE(queue.RemoveFrame(kVideo));
  queue.Finish(kVideo);
}

// The byte limit bounds the frames held: 100 bytes take three frames of 32,
// frames further ahead wait while the next in line always finds room, a
// frame larger than the limit is taken alone, and idle buffers give their
// memory back before the limit would be passed.
TEST(EncodingFrameQueueTest, TheByteLimitBoundsTheFramesHeld) {
  TestQueue queue(20, 100);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 2, 32));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 1, 32));
  // Three frames fit: frame 3 is too far ahead of frame 0, which still
  // finds the third buffer.
  EXPECT_EQ(kFrameQueueBusy, Store(&queue, kVideo, 3, 32));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 0, 32));
  EXPECT_EQ(kFrameQueueBusy, Store(&queue, kVideo, 3, 32));
  EXPECT_EQ(96u, queue.bytes_held());
  EXPECT_EQ(0, TakeNext(&queue, kVideo));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 3, 32));
  for (int expected = 1; expected <= 3; ++expected)
    EXPECT_EQ(expected, TakeNext(&queue, kVideo));

  // A frame past the limit is taken when nothing else is held, and the
  // idle buffers' memory goes so that it is all the queue holds.
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 4, 150));
  EXPECT_EQ(kFrameQueueBusy, Store(&queue, kVideo, 5, 150));
  EXPECT_EQ(150u, queue.bytes_held());
  EXPECT_EQ(4, TakeNext(&queue, kVideo));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 5, 150));
  EXPECT_EQ(5, TakeNext(&queue, kVideo));
  EXPECT_EQ(150u, queue.peak_bytes_held());
  queue.Finish(kVideo);
}

TEST(EncodingFrameQueueTest, GetFrameWaitsForTheFrameOrTheFinish) {
  EncodingFrameQueue queue(20);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  std::vector<int> taken;
  std::thread writer([&] {
    while (true) {
      const int index = TakeNext(&queue, kVideo);
      if (index < 0)
        return;
      taken.push_back(index);
    }
  });
  // Frame 1 waits for frame 0; the writer is woken by the stores.
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 1));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 0));
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 2));
  // Frame 4 stays behind the missing frame 3.
  EXPECT_EQ(kFrameStored, Store(&queue, kVideo, 4));
  queue.Finish(kVideo);
  writer.join();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), taken);
  EXPECT_EQ(1, queue.RemoveAllFrames(kVideo));
}

TEST(EncodingFrameQueueTest, RemoveAllFramesKeepsTheFramesOfAnUnfinishedVideo) {
  core::test::LogCapture log;
  EncodingFrameQueue queue(4);
  ASSERT_TRUE(queue.StartEncoding(kVideo));
  ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 0));
  ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 1));
  EXPECT_EQ(0, queue.RemoveAllFrames(kVideo));
  EXPECT_NE(
      std::string::npos,
      log.Text().find("RemoveAllFrames called on encoding buffer queue "
                      "for an unfinished video. No frames were removed."));
  EXPECT_EQ(0, TakeNext(&queue, kVideo));
  EXPECT_EQ(1, TakeNext(&queue, kVideo));
  EXPECT_EQ(0, queue.RemoveAllFrames(kVideo + 99));
  queue.Finish(kVideo);
}

TEST(EncodingFrameQueueTest, UnknownVideosAreRefusedWithTheirLines) {
  core::test::LogCapture log;
  EncodingFrameQueue queue(4);
  int length = 7;
  EXPECT_EQ(nullptr, queue.GetFrame(kVideo, &length));
  EXPECT_EQ(0, length);
  EXPECT_FALSE(queue.RemoveFrame(kVideo));
  queue.Finish(kVideo);  // ignored
  EXPECT_TRUE(queue.StartEncoding(kVideo));
  EXPECT_FALSE(queue.StartEncoding(kVideo));
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("GetFrame called for a video that was not started."));
  EXPECT_NE(std::string::npos,
            text.find("Attempted to remove next frame for video 500000 which "
                      "is unknown."));
}

TEST(EncodingFrameQueueTest, DestroyingAQueueWithFramesSaysSo) {
  core::test::LogCapture log;
  {
    EncodingFrameQueue queue(4);
    ASSERT_TRUE(queue.StartEncoding(kVideo));
    ASSERT_EQ(kFrameStored, Store(&queue, kVideo, 0));
  }
  EXPECT_NE(
      std::string::npos,
      log.Text().find(
          "EncodingFrameQueue destroyed with buffers still in the queue"));
}

TEST(EncodingFrameQueueTest, FrameLengthsAreComputedIn64Bits) {
  struct Case {
    int width;
    int height;
    int expected;
  };
  const Case cases[] = {
      {1280, 719, 1280 * 719 * 4},
      {1, 1, 4},
      {0, 10, -1},
      {10, -1, -1},
      // 32768 x 16384 x 4 is exactly 2^31: one byte too many for an int.
      {32768, 16384, -1},
      {32767, 16384, 32767 * 16384 * 4},
      {INT_MAX, INT_MAX, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, BgraFrameLength({c.width, c.height}))
        << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
