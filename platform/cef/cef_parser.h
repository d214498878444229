// URL parsing and percent-decoding of the CEF-shaped layer. Pure string work:
// nothing here touches the network or the disk, keeps state or blocks, so every
// function may be called on any thread.
#ifndef TSQ_PLATFORM_CEF_CEF_PARSER_H_
#define TSQ_PLATFORM_CEF_CEF_PARSER_H_

#include "platform/cef/cef_string.h"

// The pieces of a parsed URL. Every piece is UTF-8 text exactly as it stands
// in the canonical URL: nothing is percent-decoded.
struct CefURLParts {
  // The whole URL in canonical form.
  CefString spec;
  // Lower case, without the ":".
  CefString scheme;
  CefString username;
  CefString password;
  // Kept in the case it was written in: the request routing compares hosts
  // byte for byte, so a host must not change under it. An IPv6 host keeps its
  // brackets. Empty for URLs without an authority ("about:blank", "file:").
  CefString host;
  // Empty when the URL gives no port or gives its scheme's default port.
  CefString port;
  // "scheme://host[:port]" without a trailing "/", so that it can serve as an
  // "Access-Control-Allow-Origin" value as it is. Empty when there is no host.
  CefString origin;
  // With dot segments removed; "/" for a hierarchical URL without a path. For
  // a URL without an authority, everything between the ":" and the query.
  CefString path;
  // Without the "?".
  CefString query;
  // Without the "#".
  CefString fragment;
};

// Parses |url| into |parts|. Returns false, leaving |parts| empty, when the
// text is not an absolute URL (no scheme, a malformed authority or port,
// blanks or control characters). Hierarchical URLs of any scheme are accepted
// ("tsq-template://open?id=3"); so are URLs without an authority such as
// "about:blank" and "data:text/plain,x", whose rest becomes the path.
bool CefParseURL(const CefString& url, CefURLParts& parts);

// Which escapes CefURIDecode turns back into characters. Any rule other than
// UU_NONE decodes the escapes of ordinary characters (letters, digits, the
// unreserved marks and well-formed UTF-8 sequences); the bits below add the
// characters that change what a URL means. Escapes of control characters
// (%00-%1F and %7F) and malformed UTF-8 are never decoded: a decoded NUL or
// line break would silently cut or split the text in the code that uses it.
enum cef_uri_unescape_rule_t {
  UU_NONE = 0,
  UU_NORMAL = 1 << 0,
  // The blank.
  UU_SPACES = 1 << 1,
  // "/" and "\".
  UU_PATH_SEPARATORS = 1 << 2,
  // The URL delimiters other than the path separators:
  // "#", "$", "%", "&", "+", ",", ":", ";", "=", "?", "@", "[", "]".
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
  // A literal "+" (not an escape) becomes a blank.
  UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
};

// Returns |text| with the escapes that |unescape_rule| (a combination of the
// values above) allows turned back into bytes. Strings of this layer are UTF-8
// already, so |convert_to_utf8| changes nothing; it is kept for the callers
// that pass it.
CefString CefURIDecode(const CefString& text,
                       bool convert_to_utf8,
                       int unescape_rule);

#endif  // TSQ_PLATFORM_CEF_CEF_PARSER_H_
