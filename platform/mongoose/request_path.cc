/*
 * Turns a raw request path into checked, folder-relative segments, and turns a single segment back
 * into URL form. SplitRequestPath passes the whole path through PercentDecode, which asks HexValue
 * for the two digits of an escape, and then cuts the decoded text at slashes. EncodePathSegment
 * goes the other way for one name, so a slash inside that name is escaped.
 */
#include "platform/mongoose/request_path.h"

#include <cstring>

namespace tsq_mongoose {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Counts the '%' itself: in "/%2" it sits at index 1 with 2 characters left, so text[i + 2]
      // would lie past the end.
      if (text.size() - i < 3)
        return false;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0)
        return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0')
      return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

bool SplitRequestPath(std::string_view raw_path,
                      std::vector<std::string>* segments) {
  if (raw_path.empty() || raw_path.front() != '/')
    return false;
  // Decoding comes before splitting and checking, so that an escaped ".."
  // or "/" is judged by what it means, and it happens once only, so that a
  // double-escaped "%252e" stays the literal name "%2e".
  std::string decoded;
  if (!PercentDecode(raw_path, &decoded))
    return false;
  std::vector<std::string> result;
  size_t start = 0;
  // A path ending in "/" gives one last empty segment at start == size, which is dropped; start
  // then becomes size + 1 and ends the loop.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos)
      end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "..")
      return false;
    if (!segment.empty() && segment != ".")
      result.emplace_back(segment);
    start = end + 1;
  }
  *segments = std::move(result);
  return true;
}

std::string EncodePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    unsigned char u = static_cast<unsigned char>(c);
    bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                (u >= '0' && u <= '9') || std::strchr("-._~!$&'()*+,;=:@", c);
    // strchr also matches the terminating NUL of its list, so a zero byte has to be excluded
    // separately.
    if (keep && u != 0) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace tsq_mongoose
