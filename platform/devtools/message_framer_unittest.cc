#include "platform/devtools/message_framer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

using std::string_literals::operator""s;

std::vector<std::string> Feed(MessageFramer& framer,
                              const std::vector<std::string>& chunks,
                              bool* ok = nullptr) {
  std::vector<std::string> messages;
  bool all_ok = true;
  for (const std::string& chunk : chunks) {
    all_ok &= framer.Append(chunk, [&](std::string_view message) {
      messages.emplace_back(message);
    });
  }
  if (ok)
    *ok = all_ok;
  return messages;
}

TEST(MessageFramerTest, SplitsMessagesWhereverTheReadsEnd) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    size_t pending;
  } cases[] = {
      {{"{\"a\":1}\0"s}, {"{\"a\":1}"}, 0},
      {{"{\"a\"", ":1}\0"s}, {"{\"a\":1}"}, 0},
      {{"one\0two\0"s}, {"one", "two"}, 0},
      {{"one\0tw"s, "o\0thr"s, "ee"}, {"one", "two"}, 5},
      {{"a", "b", "c", "\0"s}, {"abc"}, 0},
      // Empty frames carry nothing and are skipped.
      {{"\0\0x\0\0"s}, {"x"}, 0},
      {{"", "x", "", "\0"s}, {"x"}, 0},
      {{"no terminator yet"}, {}, 17},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    MessageFramer framer(1 << 20);
    bool ok;
    EXPECT_EQ(Feed(framer, cases[i].chunks, &ok), cases[i].messages)
        << "case " << i;
    EXPECT_TRUE(ok) << "case " << i;
    EXPECT_EQ(framer.pending_bytes(), cases[i].pending) << "case " << i;
  }
}

TEST(MessageFramerTest, KeepsBinaryAndUtf8BytesIntact) {
  MessageFramer framer(1 << 20);
  std::string payload = "\xc3\xa9\xff\x01\n\t\"\\";
  EXPECT_EQ(Feed(framer, {payload.substr(0, 3), payload.substr(3) + "\0"s}),
            std::vector<std::string>{payload});
}

// A large message that arrives in many small reads must be searched once,
// not once per read; the browser's reads are at most 64 KiB.
TEST(MessageFramerTest, SearchesEachByteOnceAcrossManyReads) {
  MessageFramer framer(size_t{64} << 20);
  const size_t kSize = 8 << 20;
  const size_t kChunk = 4096;
  std::string message(kSize, 'x');
  size_t received = 0;
  std::string got;
  for (size_t offset = 0; offset < kSize; offset += kChunk) {
    char* at = framer.PrepareWrite(kChunk);
    std::memcpy(at, message.data() + offset, kChunk);
    ASSERT_TRUE(framer.Commit(kChunk, [&](std::string_view m) {
      ++received;
      got = m;
    }));
  }
  ASSERT_TRUE(framer.Append("\0"s, [&](std::string_view m) {
    ++received;
    got = m;
  }));
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(got.size(), kSize);
  EXPECT_EQ(framer.scanned_bytes_for_testing(), kSize + 1);
}

TEST(MessageFramerTest, ManySmallMessagesInOneRead) {
  MessageFramer framer(1 << 20);
  std::string stream;
  for (int i = 0; i < 1000; ++i)
    stream += std::to_string(i) + "\0"s;
  std::vector<std::string> messages = Feed(framer, {stream});
  ASSERT_EQ(messages.size(), 1000u);
  EXPECT_EQ(messages.front(), "0");
  EXPECT_EQ(messages.back(), "999");
  EXPECT_EQ(framer.pending_bytes(), 0u);
}

TEST(MessageFramerTest, TooLongMessageEndsTheStream) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> before_overflow;
  } cases[] = {
      // Terminated but too long.
      {{"0123456789A\0"s}, {}},
      // Not terminated yet, and already too long.
      {{"ok\0"s, "0123456789", "AB"}, {"ok"}},
      // Exactly at the limit is fine; the next one is not.
      {{"0123456789\0"s, "0123456789AB\0"s}, {"0123456789"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    MessageFramer framer(10);
    bool ok;
    EXPECT_EQ(Feed(framer, cases[i].chunks, &ok), cases[i].before_overflow)
        << "case " << i;
    EXPECT_FALSE(ok) << "case " << i;
    EXPECT_TRUE(framer.overflowed()) << "case " << i;
    // Nothing more is delivered once the stream is abandoned.
    EXPECT_TRUE(Feed(framer, {"x\0"s}).empty()) << "case " << i;
  }
}

// Skipping instead of ending: a message past the limit is handed over as its
// two ends and its length once its terminator comes, in bounded memory, and
// the messages around it arrive as ever, however the reads split them.
TEST(MessageFramerTest, SkipsAMessagePastTheLimitAndGoesOn) {
  const std::string big = "HEAD" + std::string(5000, 'm') + "TAIL";
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  } cases[] = {
      {"all in one read", {"a\0"s + big + "\0b\0"s}},
      {"the terminator in a read of its own",
       {"a\0"s + big.substr(0, 3000), big.substr(3000), "\0b\0"s}},
      {"many small reads", {}},
      {"the limit reached before the end",
       {"a\0"s + big.substr(0, 20), big.substr(20, 100), big.substr(120), "\0"s,
        "b\0"s}},
      {"the tail split across reads",
       {"a\0"s + big.substr(0, big.size() - 2), big.substr(big.size() - 2),
        "\0b"s, "\0"s}},
  };
  std::string stream = "a\0"s + big + "\0b\0"s;
  for (size_t i = 0; i < stream.size(); i += 7)
    cases[2].chunks.push_back(stream.substr(i, 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OversizedMessage> skipped;
    MessageFramer framer(100, 6, [&](const OversizedMessage& message) {
      skipped.push_back(message);
    });
    bool ok;
    EXPECT_EQ(Feed(framer, c.chunks, &ok),
              std::vector<std::string>({"a", "b"}));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(framer.overflowed());
    EXPECT_FALSE(framer.skipping());
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].head, "HEADmm");
    EXPECT_EQ(skipped[0].tail, "mmTAIL");
    EXPECT_EQ(skipped[0].length, big.size());
  }
}

TEST(MessageFramerTest, ASkippedMessageHoldsNoMoreThanAReadsWorth) {
  size_t skipped = 0;
  MessageFramer framer(size_t{1} << 20, 16,
                       [&](const OversizedMessage& m) { skipped = m.length; });
  const std::string piece(size_t{256} << 10, 'x');
  std::vector<std::string> none;
  // 64 MB without a terminator: the buffer grows no further than a message
  // at the limit and a read need; past the limit, each read is dropped as it
  // comes.
  for (int i = 0; i < 256; ++i) {
    EXPECT_TRUE(Feed(framer, {piece}).empty());
    ASSERT_LE(framer.buffer_capacity_for_testing(),
              (size_t{1} << 20) + piece.size() + 1);
    if (i > 8) {
      ASSERT_TRUE(framer.skipping());
    }
  }
  EXPECT_EQ(Feed(framer, {"\0next\0"s}), std::vector<std::string>({"next"}));
  EXPECT_EQ(skipped, size_t{64} << 20);
}

}  // namespace
}  // namespace tsq_platform::devtools
