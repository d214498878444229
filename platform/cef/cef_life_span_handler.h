// Browser life: pop-up requests, creation and the close sequence.
#ifndef TSQ_PLATFORM_CEF_CEF_LIFE_SPAN_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_LIFE_SPAN_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_types.h"
#include "platform/cef/cef_values.h"

class CefClient;

// Called on TID_UI unless noted.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A page asked to open |target_url| in a new window. Return true to refuse;
  // false lets the engine create the pop-up browser with the (possibly
  // changed) window information, client and settings. |no_javascript_access|
  // may be set to cut the pop-up off from its opener's script.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/,
                             CefRefPtr<CefFrame> /*frame*/,
                             const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/,
                             cef_window_open_disposition_t /*disposition*/,
                             bool /*user_gesture*/,
                             const CefPopupFeatures& /*popup_features*/,
                             CefWindowInfo& /*window_info*/,
                             CefRefPtr<CefClient>& /*client*/,
                             CefBrowserSettings& /*settings*/,
                             CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                             bool* /*no_javascript_access*/) {
    return false;
  }
  // The browser exists; the first call that names it.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // A close is under way (its unload handlers ran). Return false to let the
  // engine close the browser now; true when the client closes it itself
  // later (with CloseBrowser again).
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  // The last call for the browser: release every reference to it here.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // TSQ_PLATFORM_CEF_CEF_LIFE_SPAN_HANDLER_H_
