// Browser-level request decisions: navigations, per-request handlers and
// render-side failures.
#ifndef TSQ_PLATFORM_CEF_CEF_REQUEST_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_REQUEST_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/cef_types.h"

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // TID_UI. A frame is about to navigate to |request|'s URL. Return true to
  // cancel the navigation (the frame then gets OnLoadError with
  // ERR_ABORTED).
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/,
                              CefRefPtr<CefFrame> /*frame*/,
                              CefRefPtr<CefRequest> /*request*/,
                              bool /*user_gesture*/,
                              bool /*is_redirect*/) {
    return false;
  }
  // TID_IO. The per-request handler for |request|; null for the engine's
  // default handling. |disable_default_handling| set to true fails requests
  // that no resource handler answers.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> /*browser*/,
      CefRefPtr<CefFrame> /*frame*/,
      CefRefPtr<CefRequest> /*request*/,
      bool /*is_navigation*/,
      bool /*is_download*/,
      const CefString& /*request_initiator*/,
      bool& /*disable_default_handling*/) {
    return nullptr;
  }
  // TID_UI. The render side of |browser| ended unexpectedly.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                         cef_termination_status_t /*status*/) {}
};

#endif  // TSQ_PLATFORM_CEF_CEF_REQUEST_HANDLER_H_
