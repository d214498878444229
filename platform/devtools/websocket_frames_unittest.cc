/*
 * Checks the encoder against exact header bytes and the hash against known digests, then uses that
 * encoder to make client frames for the reader. The reader is tested with a valid stream delivered
 * one byte at a time and with a table of malformed or oversized input. Because the client frames
 * come from `EncodeWebSocketFrame`, a fault there can also show up as a reader failure.
 */
#include "platform/devtools/websocket_frames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

// No byte is zero, so masking changes every payload byte and a reader that skipped unmasking would
// be noticed.
constexpr uint8_t kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

std::string Hex(const std::array<uint8_t, 20>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// A client's frame, masked, with its FIN bit as given.
std::string ClientFrame(WebSocketOpcode opcode,
                        std::string_view payload,
                        bool fin = true) {
  // FIN is the top bit of the first byte, so clearing it turns a text frame's 0x81 into 0x01.
  std::string frame = EncodeWebSocketFrame(opcode, payload, kMask);
  if (!fin)
    frame[0] = static_cast<char>(frame[0] & 0x7f);
  return frame;
}

TEST(WebSocketFramesTest, Sha1AndTheHandshakeKeyMatchPublishedValues) {
  EXPECT_EQ(Hex(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1Digest("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Two blocks once padded.
  EXPECT_EQ(Hex(Sha1Digest(
                "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFramesTest, ServerFramesUseEachLengthForm) {
  struct Case {
    size_t size;
    std::string header;
  };
  // The sizes sit on both sides of each switch between length forms. Headers containing a zero
  // byte need an explicit length, since construction from a plain literal would stop there.
  const Case kCases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].size);
    const std::string payload(kCases[i].size, 'x');
    const std::string frame =
        EncodeWebSocketFrame(WebSocketOpcode::kText, payload);
    EXPECT_EQ(frame.substr(0, kCases[i].header.size()), kCases[i].header);
    // Comparing the whole remainder also shows that no mask key was inserted and nothing follows
    // the payload.
    EXPECT_EQ(frame.substr(kCases[i].header.size()), payload);
  }
}

TEST(WebSocketFramesTest, ReaderJoinsFragmentsAndPassesControlFrames) {
  WebSocketReader reader(1 << 20);
  // Larger than 65535, so the frame needs the eight-byte length, yet well below the reader's limit
  // of 1048576.
  const std::string big(70000, 'b');
  // A fragmented message with a ping between its fragments, then a large
  // one, fed a byte at a time so every length form is read in pieces.
  const std::string bytes =
      ClientFrame(WebSocketOpcode::kText, "Hel", false) +
      ClientFrame(WebSocketOpcode::kPing, "p") +
      ClientFrame(WebSocketOpcode::kContinuation, "lo ", false) +
      ClientFrame(WebSocketOpcode::kContinuation, "world") +
      ClientFrame(WebSocketOpcode::kBinary, big) +
      ClientFrame(WebSocketOpcode::kText, "") +
      ClientFrame(WebSocketOpcode::kClose, WebSocketClosePayload(1000, "bye"));
  std::vector<WebSocketReader::Message> messages;
  for (char byte : bytes) {
    reader.Append(std::string_view(&byte, 1));
    WebSocketReader::Message message;
    // Drained after every byte, so a frame is reported as soon as its last byte arrives.
    while (reader.Next(&message) == WebSocketReader::Status::kMessage)
      messages.push_back(message);
  }
  // Seven frames give five messages, as three of them join into one text. The ping comes first
  // because it is complete before that text is.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0].opcode, WebSocketOpcode::kPing);
  EXPECT_EQ(messages[0].payload, "p");
  EXPECT_EQ(messages[1].opcode, WebSocketOpcode::kText);
  EXPECT_EQ(messages[1].payload, "Hello world");
  EXPECT_EQ(messages[2].opcode, WebSocketOpcode::kBinary);
  EXPECT_EQ(messages[2].payload, big);
  // An empty payload still counts as a message and is not mistaken for missing data.
  EXPECT_EQ(messages[3].payload, "");
  EXPECT_EQ(messages[4].opcode, WebSocketOpcode::kClose);
  // 1000 is 0x03e8, sent high byte first.
  EXPECT_EQ(messages[4].payload, std::string("\x03\xe8", 2) + "bye");
}

TEST(WebSocketFramesTest, ReaderRefusesWhatTheProtocolForbids) {
  // Overwrites FIN, reserved bits and opcode together: 0xc1 is a final text frame with one
  // reserved bit set, and 0x83 a final frame with the unassigned opcode 3.
  auto with_first_byte = [](std::string frame, uint8_t first) {
    frame[0] = static_cast<char>(first);
    return frame;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // Every bad frame except the unmasked one has its mask bit set, so it gets past the masking
  // check and fails for the reason named. The truncated case keeps two header bytes and half the
  // mask key, enough to announce 101 bytes against a limit of 100.
  const Case kCases[] = {
      {"unmasked frame", EncodeWebSocketFrame(WebSocketOpcode::kText, "x"),
       kWebSocketCloseProtocolError},
      {"reserved bit",
       with_first_byte(ClientFrame(WebSocketOpcode::kText, "x"), 0xc1),
       kWebSocketCloseProtocolError},
      {"unknown opcode",
       with_first_byte(ClientFrame(WebSocketOpcode::kText, "x"), 0x83),
       kWebSocketCloseProtocolError},
      {"continuation without a start",
       ClientFrame(WebSocketOpcode::kContinuation, "x"),
       kWebSocketCloseProtocolError},
      {"new message inside a fragmented one",
       ClientFrame(WebSocketOpcode::kText, "a", false) +
           ClientFrame(WebSocketOpcode::kText, "b"),
       kWebSocketCloseProtocolError},
      {"fragmented ping", ClientFrame(WebSocketOpcode::kPing, "x", false),
       kWebSocketCloseProtocolError},
      {"ping over 125 bytes",
       ClientFrame(WebSocketOpcode::kPing, std::string(126, 'x')),
       kWebSocketCloseProtocolError},
      // Refused from the header alone: the payload never has to arrive.
      {"frame over the limit",
       ClientFrame(WebSocketOpcode::kText, std::string(101, 'x')).substr(0, 4),
       kWebSocketCloseTooBig},
      {"fragments over the limit together",
       ClientFrame(WebSocketOpcode::kText, std::string(60, 'x'), false) +
           ClientFrame(WebSocketOpcode::kContinuation, std::string(60, 'x')),
       kWebSocketCloseTooBig},
      {"64-bit length with the top bit",
       std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       kWebSocketCloseProtocolError},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].what);
    // With this limit the first 60-byte fragment is accepted and the second is refused, as only 40
    // bytes remain.
    WebSocketReader reader(100);
    reader.Append(kCases[i].bytes);
    WebSocketReader::Message message;
    WebSocketReader::Status status;
    // Also ends on `kNeedMore`, so a reader that merely waited for more input would fail the
    // status check below.
    while ((status = reader.Next(&message)) ==
           WebSocketReader::Status::kMessage) {
    }
    EXPECT_EQ(status, WebSocketReader::Status::kError);
    EXPECT_EQ(reader.close_code(), kCases[i].code);
    // The reader stays failed whatever follows.
    reader.Append(ClientFrame(WebSocketOpcode::kText, "ok"));
    // The appended frame is valid by itself, so only the remembered failure can explain the error.
    EXPECT_EQ(reader.Next(&message), WebSocketReader::Status::kError);
  }
}

TEST(WebSocketFramesTest, ClosePayloadCarriesTheCodeAndAShortReason) {
  // 1009 is 0x03f1; without a reason the payload is just those two bytes.
  EXPECT_EQ(WebSocketClosePayload(1009), std::string("\x03\xf1", 2));
  // The 200-byte reason is cut to 123, which with the code makes 125, the most a control frame may
  // carry.
  EXPECT_EQ(WebSocketClosePayload(1000, std::string(200, 'r')).size(), 125u);
}

}  // namespace
}  // namespace tsq_platform::devtools
