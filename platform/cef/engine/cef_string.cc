/*
 * Converts between the UTF-8 that CefString stores and wide strings. ToWString decodes byte
 * sequences into code points, and FromWString encodes each wide character through AppendUtf8.
 */
#include "platform/cef/cef_string.h"

namespace tsq_platform::cef_engine {

void AppendUtf8(std::string* out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD takes their place.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tsq_platform::cef_engine

std::wstring CefString::ToWString() const {
  std::wstring out;
  const auto* s = reinterpret_cast<const unsigned char*>(value_.data());
  size_t n = value_.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // These defaults serve a stray continuation byte or a sequence cut off by the end: one U+FFFD,
    // then decoding resumes at the next byte.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
           ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

void CefString::FromWString(const std::wstring& s) {
  value_.clear();
  // Each wchar_t counts as a whole code point; halves of a surrogate pair are not joined.
  for (wchar_t wc : s)
    tsq_platform::cef_engine::AppendUtf8(&value_, static_cast<char32_t>(wc));
}
