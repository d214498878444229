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

}  // namespace
}  // namespace tsq_platform::devtools
