/*
 * Takes URLs and query strings apart, checks single query parameters, and builds and installs the
 * cross-origin allow-list. The URL getters share ParseUrl and fall back to an empty string. The
 * validators share one course: FindParam looks the name up, a parser checks the text,
 * LogParamError reports a refusal, and the out value is written only after all checks have passed.
 * GetWhitelistForUrl only computes a list; nothing changes for the process until SetWhitelist is
 * called with it.
 */
#include "shell/core/url_utils.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "build_settings.h"
#include "platform/cef/cef_origin_whitelist.h"
#include "platform/cef/cef_parser.h"
#include "shell/core/logging.h"
#include "shell/core/rational_number.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core {

namespace {

// The emptiness test comes first, so a null or empty URL never reaches the engine's parser.
bool ParseUrl(const char* url, CefURLParts* parts) {
  return StringNotEmpty(url) && CefParseURL(url, *parts);
}

// Logs a refused parameter as
// "<param><problem><handler> <method> request[. value=<value>]", but only
// when the caller named both the handler and the method.
void LogParamError(const char* param,
                   const char* problem,
                   const char* handler,
                   const char* method,
                   const std::string* value = nullptr) {
  // For example, param "id", problem " is empty in ", handler "H" and method "GET" give "id is
  // empty in H GET request". The problem texts therefore carry their own blanks at both ends.
  if (StringIsEmpty(handler) || StringIsEmpty(method))
    return;
  TSQ_LOG(ERROR) << param << problem << handler << " " << method << " request"
                 << (value ? ". value=" + *value : std::string());
}

// The value of |param|, or null after logging that it is missing.
const std::string* FindParam(const char* param,
                             const char* handler,
                             const char* method,
                             const QueryParams& params) {
  auto found = params.find(param);
  if (found == params.end()) {
    LogParamError(param, " parameter is missing in ", handler, method);
    return nullptr;
  }
  // Points into the caller's map, so it is valid only while that map is alive and unchanged; a
  // btree_map may move its values on insertion.
  return &found->second;
}

// Reads an optional "-" and digits as a 64-bit number. False for any other
// text and for a number outside the 64-bit range, so no reading can
// overflow.
bool ParseInt64(const std::string& text, int64_t* out) {
  // Filters the form first; from_chars then catches the range, so "9223372036854775808", one above
  // the largest value, is refused.
  if (!StringIsInteger(text.c_str()))
    return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *out);
  // The end is compared as well because StringIsInteger sees a C string: with an embedded NUL it
  // would judge only the part before it.
  return error == std::errc() && stop == end;
}

}  // namespace

std::string GetUrlQueryParameters(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts) ? parts.query.ToString() : std::string();
}

void ParseURLQueryString(const char* query, QueryParams* out) {
  if (!query || !out)
    return;
  std::vector<std::string> pieces;
  // For "a=1&b=&a=2&c=x=y" only a=1 is stored: "b=" has no value, the second "a" meets an existing
  // key, which emplace leaves alone, and "c=x=y" splits into three parts.
  SplitString(query, '&', &pieces);
  for (const std::string& piece : pieces) {
    std::vector<std::string> parts;
    SplitString(piece.c_str(), '=', &parts);
    if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty())
      out->emplace(parts[0], parts[1]);
  }
}

std::string DecodeString(const std::string& text) {
  if (text.empty())
    return std::string();
  // Blanks, path separators and the other special characters are decoded only because these flags
  // ask for it. Decode single values after ParseURLQueryString, not the whole query before it: an
  // early "%26" would become "&" and split its value in two.
  return CefURIDecode(text, false,
                      UU_SPACES | UU_PATH_SEPARATORS |
                          UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS)
      .ToString();
}

bool ValidateIntQueryParam(const char* param,
                           const char* handler,
                           const char* method,
                           const QueryParams& params,
                           int* out) {
  if (!out || StringIsEmpty(param))
    return false;
  const std::string* value = FindParam(param, handler, method, params);
  if (!value)
    return false;
  int64_t number = 0;
  // The number is read in 64 bits and then compared, so "2147483648" is seen as one above
  // INT32_MAX and refused rather than wrapped to a negative int.
  if (!ParseInt64(*value, &number) || number < INT32_MIN ||
      number > INT32_MAX) {
    LogParamError(param, " parameter is not a valid integer in ", handler,
                  method);
    return false;
  }
  *out = static_cast<int>(number);
  return true;
}

bool ValidateStringQueryParam(const char* param,
                              const char* handler,
                              const char* method,
                              const QueryParams& params,
                              std::string* out) {
  if (!out || StringIsEmpty(param))
    return false;
  const std::string* value = FindParam(param, handler, method, params);
  if (!value)
    return false;
  // ParseURLQueryString stores no empty values, so this matters for maps filled in some other way.
  if (value->empty()) {
    LogParamError(param, " is empty in ", handler, method);
    return false;
  }
  *out = *value;
  return true;
}

bool ValidateRationalNumQueryParam(const char* param,
                                   const char* handler,
                                   const char* method,
                                   const QueryParams& params,
                                   audio_video::RationalNumber* out) {
  if (!out || StringIsEmpty(param))
    return false;
  const std::string* value = FindParam(param, handler, method, params);
  if (!value)
    return false;
  // "30000/1001" gives two parts and passes. "5" has one part, "1/0" and "1/-2" fail the
  // denominator test; a minus sign is accepted in the numerator only. Since the denominator is
  // above 0, the cast to unsigned below keeps its value.
  std::vector<std::string> parts;
  SplitString(value->c_str(), '/', &parts);
  int64_t numerator = 0;
  int64_t denominator = 0;
  if (parts.size() != 2 || !ParseInt64(parts[0], &numerator) ||
      !ParseInt64(parts[1], &denominator) || denominator <= 0) {
    LogParamError(param, " parameter is not a valid rational number in ",
                  handler, method, value);
    return false;
  }
  *out = audio_video::RationalNumber(numerator,
                                     static_cast<uint64_t>(denominator));
  return true;
}

bool ValidateBooleanQueryParam(const char* param,
                               const char* handler,
                               const char* method,
                               const QueryParams& params,
                               bool& out) {
  std::string value;
  // A missing or empty value is logged in this call, so returning here without another message
  // keeps it to one line per failure.
  if (!ValidateStringQueryParam(param, handler, method, params, &value))
    return false;
  if (!ParseBooleanString(value.c_str(), &out)) {
    // Two blanks before "in", as the log readers expect.
    LogParamError(param, " parameter is not a valid boolean value  in ",
                  handler, method, &value);
    return false;
  }
  return true;
}

bool ValidateBooleanQueryParam(const char* param,
                               const char* handler,
                               const char* method,
                               const QueryParams& params,
                               bool* out) {
  // The null test has to come first, since the reference overload is handed *out.
  return out && ValidateBooleanQueryParam(param, handler, method, params, *out);
}

bool UrlIsValid(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts);
}

std::string GetUrlScheme(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts) ? parts.scheme.ToString() : std::string();
}

std::string GetUrlHost(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts) ? parts.host.ToString() : std::string();
}

std::string GetUrlOrigin(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts) ? parts.origin.ToString() : std::string();
}

bool UrlHostIsFromDomain(const char* host, const char* domain) {
  if (StringIsEmpty(host) || StringIsEmpty(domain))
    return false;
  if (CompareStringsNoCase(host, domain) == 0)
    return true;
  std::string lower_host = ToLowerCase(host);
  std::string lower_domain = ToLowerCase(domain);
  // Only the first occurrence counts: a domain that also appears earlier in
  // the host makes the answer no, which can only err on the safe side.
  size_t found = lower_host.find(lower_domain);
  // With domain "y.z", host "x.y.z" gives found = 2: 2 + 3 equals the length 5 and character 1 is
  // ".", so it matches. Host "xy.z" gives found = 1, but character 0 is "x". The test found > 0
  // also protects the index found - 1.
  return found != std::string::npos && found > 0 &&
         found + lower_domain.size() == lower_host.size() &&
         lower_host[found - 1] == '.';
}

bool URLsAreFromSameDomain(const char* url1, const char* url2) {
  if (StringIsEmpty(url1) || StringIsEmpty(url2))
    return false;
  return CompareStringsNoCase(GetUrlHost(url1).c_str(),
                              GetUrlHost(url2).c_str()) == 0;
}

void UrlEncodeFilePath(std::string* path) {
  if (!path || path->empty())
    return;
  // "%" goes first, so that the escapes added after it are not encoded again.
  static constexpr const char* kReplacements[][2] = {
      {"%", "%25"}, {" ", "%20"},  {"$", "%24"}, {"^", "%5E"},
      {"!", "%21"}, {"{", "%7B"},  {"}", "%7D"}, {"`", "%60"},
      {"'", "%27"}, {"\"", "%22"}, {"\\", "/"},
  };
  // "a b%" becomes "a b%25" and then "a%20b%25". With the blank handled first, its "%20" would end
  // up as "%2520". A new entry that produces a "%" must therefore stay below the first one.
  for (const auto& [find, replacement] : kReplacements)
    ReplaceSubString(path, find, replacement);
}

TsqWhitelist GetWhitelistForUrl(const char* url) {
  TsqWhitelist whitelist;
  if (StringIsEmpty(url))
    return whitelist;
  std::string scheme = GetUrlScheme(url);
  std::string host = GetUrlHost(url);
  // Returns before the origin is set, so a URL without a host, such as a "data:" one, gets the
  // fully empty list.
  if (scheme.empty() || host.empty())
    return whitelist;
  whitelist.origin = GetUrlOrigin(url);
  // An exact comparison is enough because the parser gives the scheme in lower case.
  whitelist.allow_http = scheme == "http";
  for (const char* trusted : {"localhost", build_settings::kSignInHost,
                              build_settings::kInternalDomain}) {
    if (UrlHostIsFromDomain(host.c_str(), trusted)) {
      whitelist.target_domains.push_back(build_settings::kStaticContentDomain);
      // One match is enough; going on could add the same target domain a second time.
      break;
    }
  }
  return whitelist;
}

void SetWhitelist(const TsqWhitelist& whitelist) {
  // Clearing comes first because the calls below only add entries; those of the previous list
  // would otherwise stay in force. A list without domains thus just removes everything.
  CefClearCrossOriginWhitelist();
  for (const std::string& domain : whitelist.target_domains) {
    // The final true extends the entry to subdomains of the domain. The "https" entry is added
    // whatever allow_http says; plain "http" targets are opened only to a page that was itself
    // loaded that way.
    CefAddCrossOriginWhitelistEntry(whitelist.origin, "https", domain, true);
    if (whitelist.allow_http)
      CefAddCrossOriginWhitelistEntry(whitelist.origin, "http", domain, true);
  }
}

}  // namespace tsq_shell::core
