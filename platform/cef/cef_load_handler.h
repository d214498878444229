// Loading of pages and frames.
#ifndef TSQ_PLATFORM_CEF_CEF_LOAD_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_LOAD_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_types.h"

// Browser side: called on TID_UI. A render-side load handler (returned by
// the render-process handler) is called on TID_RENDERER.
class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/,
                                    bool /*is_loading*/,
                                    bool /*can_go_back*/,
                                    bool /*can_go_forward*/) {}
  // A frame committed a new document and starts loading it.
  virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/,
                           CefRefPtr<CefFrame> /*frame*/,
                           cef_transition_type_t /*transition_type*/) {}
  // A frame finished loading; |http_status_code| is the document's status.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/,
                         CefRefPtr<CefFrame> /*frame*/,
                         int /*http_status_code*/) {}
  // A navigation failed or was cancelled.
  virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/,
                           CefRefPtr<CefFrame> /*frame*/,
                           cef_errorcode_t /*error_code*/,
                           const CefString& /*error_text*/,
                           const CefString& /*failed_url*/) {}
};

#endif  // TSQ_PLATFORM_CEF_CEF_LOAD_HANDLER_H_
