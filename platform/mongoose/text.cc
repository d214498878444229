/*
 * Compares and trims string views without allocating; Trim() returns a view into the caller's
 * text, which must outlive it.
 */
#include "platform/mongoose/text.h"

namespace tsq_mongoose {

namespace {

unsigned char FoldAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A'))
                                : u;
}

}  // namespace

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    int diff = FoldAscii(a[i]) - FoldAscii(b[i]);
    if (diff != 0)
      return diff;
  }
  // The common part matches here, so length decides: "ab" against "ABC" gives -1.
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  // Empty or all-blank text has no first character to cut from.
  if (begin == std::string_view::npos)
    return std::string_view();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace tsq_mongoose
