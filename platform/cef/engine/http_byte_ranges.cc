#include "platform/cef/engine/http_byte_ranges.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tsq_platform::cef_engine {

namespace {

// Every piece of |text| between |delimiter|s, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t at = text.find(delimiter);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return pieces;
    text.remove_prefix(at + 1);
  }
}

// Reads |text| by atoi rules (0 when it holds no digits) into a 64-bit
// number; false when the number leaves the 64-bit range.
bool ReadLikeAtoi(std::string_view text, int64_t* out) {
  const std::string copy(text);
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return false;
  *out = value;
  return true;
}

bool StartsWithBytes(std::string_view header) {
  constexpr std::string_view kUnit = "bytes";
  if (header.size() < kUnit.size())
    return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kUnit[i])
      return false;
  }
  return true;
}

}  // namespace

bool ParseHttpByteRanges(std::string_view header, HttpByteRanges* ranges) {
  if (!ranges || header.size() < 8 || !StartsWithBytes(header) ||
      header.find('-') == std::string_view::npos) {
    return false;
  }
  // The first six characters, normally "bytes=", are skipped unread.
  for (std::string_view piece : Split(header.substr(6), ',')) {
    if (piece.empty())
      return false;
    const std::vector<std::string_view> bounds = Split(piece, '-');
    // A suffix range ("-500") starts with the separator.
    if (bounds[0].empty())
      return false;
    int64_t first = 0;
    int64_t last = -1;
    if (!ReadLikeAtoi(bounds[0], &first))
      return false;
    if (bounds.size() > 1 && !bounds[1].empty()) {
      if (!ReadLikeAtoi(bounds[1], &last) || first > last)
        return false;
    }
    ranges->emplace_back(first, last);
  }
  return !ranges->empty();
}

int64_t SingleRangeStart(std::string_view header) {
  HttpByteRanges ranges;
  if (!ParseHttpByteRanges(header, &ranges) || ranges.size() != 1)
    return -1;
  return ranges[0].first;
}

}  // namespace tsq_platform::cef_engine
