// The client of a browser: the object that hands the engine its handlers and
// receives the messages of the browser's render side.
#ifndef TSQ_PLATFORM_CEF_CEF_CLIENT_H_
#define TSQ_PLATFORM_CEF_CEF_CLIENT_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_drag_handler.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_keyboard_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_request_handler.h"

// The getters may be called on any thread; a null handler means the engine's
// defaults.
class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // Required for off-screen browsers.
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // TID_UI. A message from the render side of |frame|. Return true when
  // handled.
  virtual bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> /*browser*/,
      CefRefPtr<CefFrame> /*frame*/,
      CefProcessId /*source_process*/,
      CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_CLIENT_H_
