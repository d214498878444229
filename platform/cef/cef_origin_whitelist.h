// The process-wide cross-origin allow-list of the CEF-shaped layer: which page
// origins may reach which other hosts across origins. The shell fills it; the
// browser engine reads it back and applies it to the requests of its pages.
// All functions are thread-safe.
#ifndef TSQ_PLATFORM_CEF_CEF_ORIGIN_WHITELIST_H_
#define TSQ_PLATFORM_CEF_CEF_ORIGIN_WHITELIST_H_

#include <string>
#include <vector>

#include "platform/cef/cef_string.h"

// Lets pages of |source_origin| ("scheme://host[:port]", a trailing "/"
// allowed) reach |target_protocol| URLs on |target_domain|, and on its
// subdomains when |allow_target_subdomains| is set. Returns false, adding
// nothing, when the origin has no scheme and host or the protocol or domain
// is empty. Adding an entry that is already there changes nothing.
bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin,
                                     const CefString& target_protocol,
                                     const CefString& target_domain,
                                     bool allow_target_subdomains);

// Removes every entry. Returns true.
bool CefClearCrossOriginWhitelist();

// One entry as the engine applies it: the origin without a trailing "/"; the
// origin, protocol and domain in lower case.
struct CefCrossOriginWhitelistEntry {
  std::string source_origin;
  std::string target_protocol;
  std::string target_domain;
  bool allow_target_subdomains = false;

  friend bool operator==(const CefCrossOriginWhitelistEntry&,
                         const CefCrossOriginWhitelistEntry&) = default;
};

// A copy of the entries, in the order they were added.
std::vector<CefCrossOriginWhitelistEntry> CefGetCrossOriginWhitelist();

// Whether a page of |source_origin| may reach |target_url| under the current
// entries. Origins and hosts compare without regard to ASCII case; a
// subdomain must end with "." and the domain, so "evilvantor.com" is not
// under "vantor.com".
bool CefCrossOriginWhitelistAllows(const CefString& source_origin,
                                   const CefString& target_url);

#endif  // TSQ_PLATFORM_CEF_CEF_ORIGIN_WHITELIST_H_
