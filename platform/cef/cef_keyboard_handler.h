// Keyboard events before and after the page sees them.
#ifndef TSQ_PLATFORM_CEF_CEF_KEYBOARD_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_KEYBOARD_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_types.h"

// The native event behind a key event, when there is one (else null).
using CefEventHandle = void*;

// Called on TID_UI.
class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // Before the page: return true to consume the event. Set
  // |*is_keyboard_shortcut| when the event is a shortcut the client handles
  // in OnKeyEvent.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/,
                             const CefKeyEvent& /*event*/,
                             CefEventHandle /*os_event*/,
                             bool* /*is_keyboard_shortcut*/) {
    return false;
  }
  // After the page did not handle it: return true when handled here.
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/,
                          const CefKeyEvent& /*event*/,
                          CefEventHandle /*os_event*/) {
    return false;
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_KEYBOARD_HANDLER_H_
