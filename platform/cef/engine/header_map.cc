/*
 * Finds and changes headers by walking the multimap with SameName, because the map's own lookup
 * goes by key order and not by that comparison.
 */
#include "platform/cef/engine/header_map.h"

#include <strings.h>

namespace tsq_platform::cef_engine {

namespace {

bool SameName(const CefString& a, const CefString& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

CefString FindHeader(const HeaderMultimap& headers, const CefString& name) {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name))
      return value;
  }
  return CefString();
}

void SetHeader(HeaderMultimap& headers,
               const CefString& name,
               const CefString& value,
               bool overwrite) {
  bool exists = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (SameName(it->first, name)) {
      exists = true;
      if (overwrite) {
        // erase returns the element after the removed one, so the increment below must be skipped.
        it = headers.erase(it);
        continue;
      }
    }
    ++it;
  }
  // Without overwrite, an empty value is still added when the name is new.
  if (overwrite ? !value.empty() : !exists)
    headers.emplace(name, value);
}

}  // namespace tsq_platform::cef_engine
