// URLs, query strings and the checked reading of query parameters, and the
// cross-origin allow-list of the web app's page.
//
// URLs are taken apart by the engine layer's parser (CefParseURL). Everything
// here is pure string work apart from SetWhitelist, which changes the
// process-wide allow-list, and the validators, which log. All functions are
// safe on any thread.
#ifndef TSQ_SHELL_CORE_URL_UTILS_H_
#define TSQ_SHELL_CORE_URL_UTILS_H_

#include <string>
#include <vector>

#include "absl/container/btree_map.h"

namespace tsq_shell::audio_video {
class RationalNumber;
}  // namespace tsq_shell::audio_video

namespace tsq_shell::core {

// The query parameters of an API request: name to value, both exactly as they
// stand in the URL (not percent-decoded), ordered by byte comparison of the
// names.
using QueryParams = absl::btree_map<std::string, std::string>;

// ---- Query strings ----------------------------------------------------------

// The query of |url| without "?" and without the fragment; empty when the URL
// is null, empty or cannot be parsed.
std::string GetUrlQueryParameters(const char* url);

// Splits |query| at "&" and each piece at "="; a piece of exactly one
// non-empty name and one non-empty value is added to |out| unless the name is
// there already (the first occurrence wins). Every other piece is ignored,
// so a value holding an unescaped "=" is dropped. Nothing for a null
// argument.
void ParseURLQueryString(const char* query, QueryParams* out);

// The percent-decoded text. Escapes of the blank, "/", "\", "%", "+", "&",
// "#" and the other URL delimiters are decoded; "+" stays a plus sign.
// Escapes of control characters (%00-%1F, %7F) and of malformed UTF-8 stay as
// they are, so a decoded path can never be cut short by a NUL.
std::string DecodeString(const std::string& text);

// ---- Checked parameters -----------------------------------------------------
//
// Each validator reads the parameter |param| from |params|. A null out or an
// empty |param| gives false without a log line. Other failures log one ERROR
// line naming the parameter, |handler| (the calling handler's class name)
// and |method| (the request's method) when both of those are non-empty, and
// give false with the out value unchanged; the handler then answers 400.

// A decimal integer: an optional "-" and digits only, within the range of
// int. A value out of that range is refused like any other malformed one.
bool ValidateIntQueryParam(const char* param,
                           const char* handler,
                           const char* method,
                           const QueryParams& params,
                           int* out);

// Any non-empty value.
bool ValidateStringQueryParam(const char* param,
                              const char* handler,
                              const char* method,
                              const QueryParams& params,
                              std::string* out);

// "numerator/denominator": two decimal integers within the 64-bit range, the
// denominator not negative and not 0; *out receives the reduced fraction.
bool ValidateRationalNumQueryParam(const char* param,
                                   const char* handler,
                                   const char* method,
                                   const QueryParams& params,
                                   audio_video::RationalNumber* out);

// A non-empty value that is "true" or "false" in any letter case.
bool ValidateBooleanQueryParam(const char* param,
                               const char* handler,
                               const char* method,
                               const QueryParams& params,
                               bool& out);
bool ValidateBooleanQueryParam(const char* param,
                               const char* handler,
                               const char* method,
                               const QueryParams& params,
                               bool* out);

// ---- Taking URLs apart ------------------------------------------------------
//
// Each gives "" for a null, empty or unparsable URL.

// Not empty and parsable.
bool UrlIsValid(const char* url);
// Lower case, without ":".
std::string GetUrlScheme(const char* url);
// As written in the URL; "" for URLs without a host.
std::string GetUrlHost(const char* url);
// "scheme://host[:port]" without a trailing "/"; "" for URLs without a host.
std::string GetUrlOrigin(const char* url);

// True when |host| equals |domain| ignoring ASCII case, or when the first
// occurrence of |domain| in |host| (both lowered) ends the host and follows a
// ".". So "x.y.z" is under "y.z", while "xy.z" and "y.z.y.z" are not. False
// for a null or empty argument.
bool UrlHostIsFromDomain(const char* host, const char* domain);

// Both URLs are non-empty and their hosts are equal ignoring case. Two URLs
// without a host, or that cannot be parsed, count as the same domain.
bool URLsAreFromSameDomain(const char* url1, const char* url2);

// Percent-encodes the characters of a file path that URLs do not allow: "%",
// then the blank, "$", "^", "!", "{", "}", "`", "'" and the double quote, in
// this order so that no escape is encoded twice; a backslash becomes "/".
// Nothing for a null or empty path.
void UrlEncodeFilePath(std::string* path);

// ---- Cross-origin allow-list ------------------------------------------------

// The allow-list of one page origin. An empty one allows nothing.
struct TsqWhitelist {
  // The page's origin as GetUrlOrigin gives it.
  std::string origin;
  // The page itself was loaded over plain "http".
  bool allow_http = false;
  // Domains the page may reach across origins, each with its subdomains.
  std::vector<std::string> target_domains;
};

// The allow-list for a page at |url|: pages on "localhost", the sign-in host
// or the maker's internal domain (or under them) may reach the static-content
// domain; any other page with a host gets its origin and no domains; a URL
// without a scheme or host gets the empty allow-list.
TsqWhitelist GetWhitelistForUrl(const char* url);

// Replaces the process-wide cross-origin allow-list with |whitelist|: every
// target domain over "https", and also over "http" when allow_http is set.
void SetWhitelist(const TsqWhitelist& whitelist);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_URL_UTILS_H_
