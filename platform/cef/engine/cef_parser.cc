#include "platform/cef/cef_parser.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Reads one part of a parsed URL; an absent part gives "".
std::string GetPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || !value)
    return std::string();
  std::string result(value);
  curl_free(value);
  return result;
}

bool IsControlOrBlank(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The length of a valid scheme at the start of |text| (letters, then letters,
// digits, "+", "-" or "."), followed by ":"; 0 when there is none.
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
    return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':')
      return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
      return 0;
  }
  return 0;
}

// Schemes whose URLs always have an authority; they never take the path-only
// form, so "http:x" is refused instead of being read as a host-less URL.
bool IsSpecialScheme(std::string_view scheme) {
  for (const char* special : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == special)
      return true;
  }
  return false;
}

// URLs without an authority ("about:blank", "data:...", "mailto:..."), which
// the hierarchical parser refuses: the scheme, then everything else as the
// path, split from the query and the fragment.
bool ParsePathOnlyUrl(std::string_view url, CefURLParts& parts) {
  size_t scheme_length = SchemeLength(url);
  if (scheme_length == 0)
    return false;
  std::string scheme = ToLowerAscii(url.substr(0, scheme_length));
  if (IsSpecialScheme(scheme))
    return false;
  for (char c : url) {
    if (IsControlOrBlank(static_cast<unsigned char>(c)))
      return false;
  }
  std::string_view rest = url.substr(scheme_length + 1);
  std::string_view fragment;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  parts.scheme = scheme;
  parts.path = std::string(rest);
  parts.query = std::string(query);
  parts.fragment = std::string(fragment);
  std::string spec = scheme + ":" + std::string(url.substr(scheme_length + 1));
  parts.spec = spec;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The byte of the escape "%XX" at |pos|, or -1 when there is none.
int EscapedByte(std::string_view text, size_t pos) {
  if (pos + 2 >= text.size() || text[pos] != '%')
    return -1;
  int high = HexValue(text[pos + 1]);
  int low = HexValue(text[pos + 2]);
  if (high < 0 || low < 0)
    return -1;
  return high * 16 + low;
}

bool IsUrlSpecialChar(unsigned char c) {
  return c != 0 && std::strchr("#$%&+,:;=?@[]", c) != nullptr;
}

// Whether the escape of the ASCII character |c| may be decoded under |rules|.
bool MayDecodeAscii(unsigned char c, int rules) {
  if (c < 0x20 || c == 0x7F)
    return false;
  if (c == ' ')
    return (rules & UU_SPACES) != 0;
  if (c == '/' || c == '\\')
    return (rules & UU_PATH_SEPARATORS) != 0;
  if (IsUrlSpecialChar(c))
    return (rules & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS) != 0;
  return true;
}

// The number of bytes of the UTF-8 sequence whose escaped lead byte is at
// |pos|, when all of them are escaped and form one well-formed character
// (no overlong forms, surrogates or values past U+10FFFF); 0 otherwise.
size_t EscapedUtf8Length(std::string_view text, size_t pos, int lead) {
  size_t length = 0;
  int second_min = 0x80;
  int second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      second_min = 0xA0;
    if (lead == 0xED)
      second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      second_min = 0x90;
    if (lead == 0xF4)
      second_max = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    int byte = EscapedByte(text, pos + 3 * i);
    int low = i == 1 ? second_min : 0x80;
    int high = i == 1 ? second_max : 0xBF;
    if (byte < low || byte > high)
      return 0;
  }
  return length;
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  parts = CefURLParts();
  const std::string& text = url.ToString();
  // An absolute URL starts with a well-formed scheme; the hierarchical
  // parser alone would also take one that starts with a digit.
  if (SchemeLength(text) == 0)
    return false;

  CurlUrl handle(curl_url());
  if (!handle)
    return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return ParsePathOnlyUrl(text, parts);
  }

  std::string scheme = ToLowerAscii(GetPart(handle.get(), CURLUPART_SCHEME));
  std::string host = GetPart(handle.get(), CURLUPART_HOST);
  std::string port =
      GetPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  parts.spec = GetPart(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  parts.scheme = scheme;
  parts.username = GetPart(handle.get(), CURLUPART_USER);
  parts.password = GetPart(handle.get(), CURLUPART_PASSWORD);
  parts.host = host;
  parts.port = port;
  parts.path = GetPart(handle.get(), CURLUPART_PATH);
  parts.query = GetPart(handle.get(), CURLUPART_QUERY);
  parts.fragment = GetPart(handle.get(), CURLUPART_FRAGMENT);
  if (!host.empty()) {
    std::string origin = scheme + "://" + host;
    if (!port.empty())
      origin += ":" + port;
    parts.origin = origin;
  }
  return true;
}

CefString CefURIDecode(const CefString& text,
                       bool /*convert_to_utf8*/,
                       int unescape_rule) {
  const std::string& in = text.ToString();
  if (unescape_rule == UU_NONE || in.empty())
    return text;
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char c = in[pos];
    if (c == '+' && (unescape_rule & UU_REPLACE_PLUS_WITH_SPACE)) {
      out.push_back(' ');
      ++pos;
      continue;
    }
    int byte = EscapedByte(in, pos);
    if (byte < 0) {
      out.push_back(c);
      ++pos;
      continue;
    }
    if (byte < 0x80) {
      if (MayDecodeAscii(static_cast<unsigned char>(byte), unescape_rule))
        out.push_back(static_cast<char>(byte));
      else
        out.append(in, pos, 3);
      pos += 3;
      continue;
    }
    size_t length = EscapedUtf8Length(in, pos, byte);
    if (length == 0) {
      out.append(in, pos, 3);
      pos += 3;
      continue;
    }
    for (size_t i = 0; i < length; ++i)
      out.push_back(static_cast<char>(EscapedByte(in, pos + 3 * i)));
    pos += 3 * length;
  }
  return CefString(std::move(out));
}
