/*
 * Builds and parses WebSocket frames purely in memory; moving bytes to and from a connection is
 * left to the caller. For the handshake, the client's key and a fixed suffix are hashed and the
 * raw digest is Base64-encoded. For received data, `Append` adds bytes and `Next` is called until
 * it stops returning `kMessage`, since one chunk can hold several frames. An incomplete frame
 * stays in `buffer_` and is parsed again from its first byte, while finished fragments gather in
 * `message_`.
 */
#include "platform/devtools/websocket_frames.h"

#include <cstring>

#include "platform/devtools/base64.h"

namespace tsq_platform::devtools {

namespace {

constexpr char kHandshakeGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxControlPayload = 125;

// `bits` must lie between 1 and 31, since a shift by 32 is undefined; the callers here pass 1, 5
// and 30.
uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

bool IsControl(WebSocketOpcode opcode) {
  return static_cast<uint8_t>(opcode) >= 8;
}

bool IsKnown(uint8_t opcode) {
  return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}

}  // namespace

std::array<uint8_t, 20> Sha1Digest(std::string_view bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string padded(bytes);
  const uint64_t bit_length = static_cast<uint64_t>(bytes.size()) * 8;
  padded.push_back(static_cast<char>(0x80));
  // The 0x80 marker is added even when the input already ends at 56 modulo 64. Zeros then leave
  // exactly eight bytes for the length: 3 bytes fill one block, but 56 become 57, run on to 120
  // and need two.
  while (padded.size() % 64 != 56)
    padded.push_back('\0');
  for (int shift = 56; shift >= 0; shift -= 8)
    padded.push_back(static_cast<char>((bit_length >> shift) & 0xff));
  for (size_t block = 0; block < padded.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned, because a negative `char` would sign-extend and spill ones into the
      // higher bytes of the word.
      const auto* p =
          reinterpret_cast<const unsigned char*>(padded.data() + block + i * 4);
      w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
             (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    for (int i = 16; i < 80; ++i)
      w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // The sum relies on unsigned wraparound, as SHA-1 adds modulo 2^32.
      const uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<uint8_t, 20> digest;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j)
      digest[i * 4 + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
  return digest;
}

std::string WebSocketAcceptKey(std::string_view client_key) {
  const std::array<uint8_t, 20> digest =
      Sha1Digest(std::string(client_key) + kHandshakeGuid);
  return Base64Encode(std::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string EncodeWebSocketFrame(WebSocketOpcode opcode,
                                 std::string_view payload,
                                 const uint8_t* mask) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
  const uint8_t mask_bit = mask ? 0x80 : 0;
  // The shortest form that fits is used: 125 goes into the second byte itself, 126 becomes 0x7e
  // 0x00 0x7e, and 65536 takes the marker 127 and eight big-endian bytes.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(mask_bit | payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    const uint64_t size = payload.size();
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  if (!mask) {
    frame.append(payload);
    return frame;
  }
  // The key travels in front of the payload it masks, and its four bytes repeat from payload
  // offset 0.
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

std::string WebSocketClosePayload(int code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>((code >> 8) & 0xff));
  payload.push_back(static_cast<char>(code & 0xff));
  // A control frame carries at most 125 bytes and the code takes two, so the reason is cut at 123.
  payload.append(reason.substr(0, kMaxControlPayload - 2));
  return payload;
}

WebSocketReader::WebSocketReader(size_t max_message_size)
    : max_message_size_(max_message_size) {}

void WebSocketReader::Append(std::string_view bytes) {
  // Drop what was read before, so the buffer holds at most one frame's
  // worth of unread bytes plus this chunk.
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

// `code` must not be 0: a nonzero `close_code_` is what marks the reader as failed.
WebSocketReader::Status WebSocketReader::Fail(int code) {
  close_code_ = code;
  buffer_.clear();
  consumed_ = 0;
  message_.clear();
  return Status::kError;
}

WebSocketReader::Status WebSocketReader::Next(Message* message) {
  // Goes round again only after a data fragment without FIN; every other path returns.
  while (true) {
    if (close_code_ != 0)
      return Status::kError;
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(buffer_.data()) + consumed_;
    const size_t available = buffer_.size() - consumed_;
    // Each `kNeedMore` return leaves `consumed_` untouched, so no parsing state has to survive
    // between calls.
    if (available < 2)
      return Status::kNeedMore;
    const bool fin = bytes[0] & 0x80;
    const uint8_t opcode_bits = bytes[0] & 0x0f;
    // No extension was agreed on, so no reserved bit may be set.
    if ((bytes[0] & 0x70) != 0 || !IsKnown(opcode_bits))
      return Fail(kWebSocketCloseProtocolError);
    // Clients mask every frame.
    if (!(bytes[1] & 0x80))
      return Fail(kWebSocketCloseProtocolError);
    const auto opcode = static_cast<WebSocketOpcode>(opcode_bits);
    size_t header = 2;
    uint64_t length = bytes[1] & 0x7f;
    if (length == 126) {
      if (available < 4)
        return Status::kNeedMore;
      length = (uint64_t{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (available < 10)
        return Status::kNeedMore;
      length = 0;
      for (int i = 0; i < 8; ++i)
        length = (length << 8) | bytes[2 + i];
      header = 10;
      if (length >> 63)
        return Fail(kWebSocketCloseProtocolError);
    }
    if (IsControl(opcode) && (!fin || length > kMaxControlPayload))
      return Fail(kWebSocketCloseProtocolError);
    if (opcode == WebSocketOpcode::kContinuation && !in_message_)
      return Fail(kWebSocketCloseProtocolError);
    if (!IsControl(opcode) && opcode != WebSocketOpcode::kContinuation &&
        in_message_) {
      return Fail(kWebSocketCloseProtocolError);
    }
    // Checked before the payload arrives, so a client cannot make the
    // reader hold more than the limit.
    if (!IsControl(opcode) && length > max_message_size_ - message_.size())
      return Fail(kWebSocketCloseTooBig);
    // Subtracting from `available` step by step avoids adding a client-chosen `length` to the
    // header size, a sum that could overflow.
    if (available - header < 4 || available - header - 4 < length)
      return Status::kNeedMore;
    const unsigned char* mask = bytes + header;
    const char* payload = reinterpret_cast<const char*>(mask + 4);
    std::string unmasked(payload, static_cast<size_t>(length));
    for (size_t i = 0; i < unmasked.size(); ++i)
      unmasked[i] = static_cast<char>(unmasked[i] ^ mask[i % 4]);
    consumed_ += header + 4 + static_cast<size_t>(length);

    // Returned without touching `message_` or `in_message_`, so a ping between two fragments
    // leaves the joining undisturbed.
    if (IsControl(opcode)) {
      message->opcode = opcode;
      message->payload = std::move(unmasked);
      return Status::kMessage;
    }
    // Continuations carry opcode 0, so the type is kept from the first fragment.
    if (opcode != WebSocketOpcode::kContinuation) {
      in_message_ = true;
      message_opcode_ = opcode;
    }
    message_ += unmasked;
    if (!fin)
      continue;
    in_message_ = false;
    message->opcode = message_opcode_;
    message->payload = std::move(message_);
    // A moved-from string has unspecified contents, and leftovers would count toward the next
    // message's limit.
    message_.clear();
    return Status::kMessage;
  }
}

}  // namespace tsq_platform::devtools
