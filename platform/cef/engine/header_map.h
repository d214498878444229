// Header lookups shared by requests and responses: names compare ignoring
// ASCII case, as HTTP header names do.
#ifndef TSQ_PLATFORM_CEF_ENGINE_HEADER_MAP_H_
#define TSQ_PLATFORM_CEF_ENGINE_HEADER_MAP_H_

#include <map>

#include "platform/cef/cef_string.h"

namespace tsq_platform::cef_engine {

using HeaderMultimap = std::multimap<CefString, CefString>;

// The first value of the header named |name| (any case); empty when absent.
CefString FindHeader(const HeaderMultimap& headers, const CefString& name);

// With |overwrite|, removes every header named |name| (any case) and, when
// |value| is not empty, adds it. Without, adds |value| unless a header of
// that name exists.
void SetHeader(HeaderMultimap& headers,
               const CefString& name,
               const CefString& value,
               bool overwrite);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_HEADER_MAP_H_
