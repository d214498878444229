// Engine-side settings of a request that handlers cannot change.
#ifndef TSQ_PLATFORM_CEF_ENGINE_REQUEST_DETAILS_H_
#define TSQ_PLATFORM_CEF_ENGINE_REQUEST_DETAILS_H_

#include <cstdint>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"

namespace tsq_platform::cef_engine {

// Sets what the engine knows about a request it is about to hand out. Does
// nothing for a request not made by CefRequest::Create.
void SetRequestDetails(CefRefPtr<CefRequest> request,
                       uint64_t identifier,
                       cef_resource_type_t resource_type,
                       cef_transition_type_t transition_type);

// Makes the request and its body read-only for the handlers it goes to.
void MakeRequestReadOnly(CefRefPtr<CefRequest> request);

// Makes a response read-only (the one a page reads back).
void MakeResponseReadOnly(CefRefPtr<CefResponse> response);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_REQUEST_DETAILS_H_
