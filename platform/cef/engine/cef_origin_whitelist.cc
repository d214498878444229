/*
 * Keeps a process-wide list of cross-origin permissions, each tying a source origin to a target
 * protocol and domain. Entries are brought to lower case before they are stored, and the check
 * does the same to its own input, so matching is plain string comparison. One mutex covers every
 * access to the list.
 */
#include "platform/cef/cef_origin_whitelist.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/cef/cef_parser.h"

namespace {

struct Whitelist {
  std::mutex lock;
  std::vector<CefCrossOriginWhitelistEntry> entries;
};

// Built on first use and never destroyed, so that engine threads still
// running at exit never see it torn down.
Whitelist& GetWhitelist() {
  static Whitelist* whitelist = new Whitelist();
  return *whitelist;
}

// Origins, protocols and domains compare without regard to ASCII case.
std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61); bytes outside A-Z pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
  });
  return out;
}

// "scheme://host[:port]" in lower case, or "" when |origin| has no host.
std::string NormalizeOrigin(const CefString& origin) {
  CefURLParts parts;
  if (!CefParseURL(origin, parts))
    return std::string();
  // CefParseURL() lowers the scheme but keeps the host's case, hence the lowering here.
  return ToLowerAscii(parts.origin.ToString());
}

bool HostMatches(const std::string& host,
                 const CefCrossOriginWhitelistEntry& entry) {
  if (host == entry.target_domain)
    return true;
  // The host needs at least one character before the dot, so ".vantor.com" is refused; the size
  // check also keeps the subtraction below from wrapping.
  if (!entry.allow_target_subdomains ||
      host.size() <= entry.target_domain.size() + 1) {
    return false;
  }
  // For "static.vantor.com" (17) and "vantor.com" (10) this is index 6, the dot. For
  // "evilvantor.com" it is index 3, an "l", so there is no match.
  size_t dot = host.size() - entry.target_domain.size() - 1;
  return host[dot] == '.' &&
         std::string_view(host).substr(dot + 1) == entry.target_domain;
}

}  // namespace

bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin,
                                     const CefString& target_protocol,
                                     const CefString& target_domain,
                                     bool allow_target_subdomains) {
  CefCrossOriginWhitelistEntry entry;
  entry.source_origin = NormalizeOrigin(source_origin);
  entry.target_protocol = ToLowerAscii(target_protocol.ToString());
  entry.target_domain = ToLowerAscii(target_domain.ToString());
  entry.allow_target_subdomains = allow_target_subdomains;
  if (entry.source_origin.empty() || entry.target_protocol.empty() ||
      entry.target_domain.empty()) {
    return false;
  }
  Whitelist& whitelist = GetWhitelist();
  std::lock_guard<std::mutex> hold(whitelist.lock);
  if (std::find(whitelist.entries.begin(), whitelist.entries.end(), entry) ==
      whitelist.entries.end()) {
    whitelist.entries.push_back(std::move(entry));
  }
  // A duplicate also reports success, since the permission is in force either way.
  return true;
}

bool CefClearCrossOriginWhitelist() {
  Whitelist& whitelist = GetWhitelist();
  std::lock_guard<std::mutex> hold(whitelist.lock);
  whitelist.entries.clear();
  return true;
}

std::vector<CefCrossOriginWhitelistEntry> CefGetCrossOriginWhitelist() {
  Whitelist& whitelist = GetWhitelist();
  std::lock_guard<std::mutex> hold(whitelist.lock);
  return whitelist.entries;
}

bool CefCrossOriginWhitelistAllows(const CefString& source_origin,
                                   const CefString& target_url) {
  std::string origin = NormalizeOrigin(source_origin);
  CefURLParts target;
  if (origin.empty() || !CefParseURL(target_url, target))
    return false;
  // Already lower case from CefParseURL(). The target's port is not compared, so an entry covers
  // any port.
  std::string protocol = target.scheme.ToString();
  std::string host = ToLowerAscii(target.host.ToString());
  // URLs such as "about:blank" parse but have no host.
  if (host.empty())
    return false;
  Whitelist& whitelist = GetWhitelist();
  std::lock_guard<std::mutex> hold(whitelist.lock);
  for (const CefCrossOriginWhitelistEntry& entry : whitelist.entries) {
    if (entry.source_origin == origin && entry.target_protocol == protocol &&
        HostMatches(host, entry)) {
      return true;
    }
  }
  return false;
}
