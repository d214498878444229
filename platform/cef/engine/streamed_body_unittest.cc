/*
 * Checks StreamedBody from both ends: the pause at a full window and the wake after it, the two
 * kinds of ending, byte order across threads, and a reader that leaves early.
 */
#include "platform/cef/engine/streamed_body.h"

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/wait_until.h"

namespace tsq_platform::cef_engine {
namespace {

TEST(StreamedBodyTest, TheProducerStopsAtAFullWindowUntilHalfIsRead) {
  std::atomic<int> resumed{0};
  StreamedBody body(100, [&] { ++resumed; });
  const std::string piece(40, 'x');
  EXPECT_TRUE(body.Push(piece.data(), piece.size()));
  EXPECT_TRUE(body.Push(piece.data(), piece.size()));
  // The piece is kept although the answer is false, so 120 bytes are queued. Reading 50 leaves 70,
  // above half the window; reading 30 more leaves 40, which wakes the producer.
  EXPECT_FALSE(body.Push(piece.data(), piece.size())) << "120 of 100 bytes";
  char buffer[64];
  EXPECT_EQ(body.Read(buffer, 50), 50);
  EXPECT_EQ(resumed, 0) << "70 bytes still wait";
  EXPECT_EQ(body.Read(buffer, 30), 30);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(body.Read(buffer, 64), 40);
  EXPECT_EQ(resumed, 1) << "woken once per stop";
}

TEST(StreamedBodyTest, TheEndTellsACompleteBodyFromAFailedOne) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    // A null resume is allowed; Read and Abandon test for it.
    StreamedBody body(100, nullptr);
    body.Push("abc", 3);
    body.Finish(ok);
    char buffer[8];
    EXPECT_EQ(body.Read(buffer, sizeof(buffer)), 3) << "bytes before the end";
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(body.Read(buffer, sizeof(buffer)), ok ? 0 : -1);
  }
}

// The reader waits for bytes on its own thread, as the stream server's
// connection thread does, and gets every byte in order.
TEST(StreamedBodyTest, AReaderOnAnotherThreadGetsEveryByteInOrder) {
  std::atomic<bool> room{true};
  StreamedBody body(1000, [&] { room = true; });
  constexpr size_t kTotal = 200000;
  std::string received;
  std::thread reader([&] {
    char buffer[333];
    for (int64_t n; (n = body.Read(buffer, sizeof(buffer))) > 0;)
      received.append(buffer, static_cast<size_t>(n));
  });
  std::string sent;
  for (size_t i = 0; i < kTotal; i += 100) {
    ASSERT_TRUE(tsq_testing::WaitUntil([&] { return room.load(); }));
    std::string piece(100, '\0');
    // The values repeat only every 256 bytes, so neighbouring pieces of 100 differ and a swap
    // would show.
    for (size_t j = 0; j < piece.size(); ++j)
      piece[j] = static_cast<char>((i + j) * 13);
    sent += piece;
    // Cleared first: the reader may make room before Push returns.
    room = false;
    // True means that no resume will follow, so the flag is set here instead.
    if (body.Push(piece.data(), piece.size()))
      room = true;
  }
  // Must come before the join: the reader's loop ends only when Read returns 0.
  body.Finish(true);
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST(StreamedBodyTest, AReaderThatGoesWakesTheProducerAndTakesNoMore) {
  std::atomic<int> resumed{0};
  auto body = std::make_shared<StreamedBody>(10, [&] { ++resumed; });
  EXPECT_FALSE(body->Push("0123456789ab", 12));
  // Dropping the reader abandons the body through its destructor.
  StreamedBody::MakeReader(body, 12).reset();
  EXPECT_TRUE(body->abandoned());
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(body->Push("more", 4)) << "nothing waits for room any more";
}

}  // namespace
}  // namespace tsq_platform::cef_engine
