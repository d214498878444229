// What a browser shows about its page: address, title, status and console.
#ifndef TSQ_PLATFORM_CEF_CEF_DISPLAY_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_DISPLAY_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_types.h"

// Called on TID_UI.
class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/,
                               CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*url*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/,
                             const CefString& /*title*/) {}
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> /*browser*/,
                               const CefString& /*value*/) {}
  // A console message of the page (uncaught exceptions arrive as
  // "Uncaught ..." messages). Return true to keep it from the engine's own
  // console output.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/,
                                cef_log_severity_t /*level*/,
                                const CefString& /*message*/,
                                const CefString& /*source*/,
                                int /*line*/) {
    return false;
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_DISPLAY_HANDLER_H_
