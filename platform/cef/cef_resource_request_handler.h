// Per-request decisions: which resource handler answers a request.
#ifndef TSQ_PLATFORM_CEF_CEF_RESOURCE_REQUEST_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_RESOURCE_REQUEST_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_response.h"

// Called on TID_IO. |browser| and |frame| may be null for requests that no
// page made.
class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // The handler that answers |request| itself; null lets the engine load
  // the request normally.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> /*browser*/,
      CefRefPtr<CefFrame> /*frame*/,
      CefRefPtr<CefRequest> /*request*/) {
    return nullptr;
  }
  // The request ended: |response| as the page saw it, |status| its outcome.
  virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefRequest> /*request*/,
                                      CefRefPtr<CefResponse> /*response*/,
                                      cef_errorcode_t /*status*/,
                                      int64_t /*received_content_length*/) {}
};

#endif  // TSQ_PLATFORM_CEF_CEF_RESOURCE_REQUEST_HANDLER_H_
