/*
 * Converts between bytes and base64 text. The plain functions wrap the appending ones, which size
 * the output once and then write through a pointer. Decoding looks characters up in a table
 * derived from the encoding alphabet at compile time, and a failure cuts the output back to its
 * old length.
 */
#include "platform/devtools/base64.h"

#include <array>
#include <cstdint>

namespace tsq_platform::devtools {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // -1 marks characters outside the alphabet, '=' included.
  for (auto& entry : table)
    entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

void Base64EncodeAppend(std::string_view bytes, std::string* out) {
  size_t old_size = out->size();
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The input must not point
  // into the output, whose buffer may move here.
  out->resize(old_size + (bytes.size() + 2) / 3 * 4);
  char* dst = out->data() + old_size;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = src[i] << 16;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = '=';
    *dst++ = '=';
  } else if (n - i == 2) {
    uint32_t v = (src[i] << 16) | (src[i + 1] << 8);
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  Base64EncodeAppend(bytes, &out);
  return out;
}

bool Base64DecodeAppend(std::string_view text, std::string* out) {
  if (text.size() % 4 != 0)
    return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  size_t old_size = out->size();
  out->resize(old_size + text.size() / 4 * 3 - padding);
  char* dst = out->data() + old_size;
  // Only the last one or two '=' are left out, so any earlier one reaches the table and fails.
  size_t body = text.size() - padding;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    int8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      out->resize(old_size);
      return false;
    }
    // Bits already written out shift off the top of acc; only the low bits counted by the bits
    // variable still matter.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *dst++ = static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Unused low bits of the last character must be zero for a canonical
  // encoding; anything else means the text was not produced by an encoder.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // For "Zh==", 'h' is 33 (100001): its top two bits complete the byte and the remaining 0001 is
    // not zero, so the text is refused.
    out->resize(old_size);
    return false;
  }
  return true;
}

bool Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  return Base64DecodeAppend(text, out);
}

}  // namespace tsq_platform::devtools
