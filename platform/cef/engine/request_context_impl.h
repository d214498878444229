// Makes the request contexts behind CefRequestContext.
#ifndef TSQ_PLATFORM_CEF_ENGINE_REQUEST_CONTEXT_IMPL_H_
#define TSQ_PLATFORM_CEF_ENGINE_REQUEST_CONTEXT_IMPL_H_

#include <string>

#include "platform/cef/cef_request_context.h"

namespace tsq_platform::cef_engine {

// A context with its cache at |cache_path|; |global| for the engine's own.
CefRefPtr<CefRequestContext> NewRequestContext(bool global,
                                               const std::string& cache_path);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_REQUEST_CONTEXT_IMPL_H_
