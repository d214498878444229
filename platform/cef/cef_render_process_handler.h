// Hooks of the render side: page script contexts and messages from the
// browser side. The render side runs in the shell's own process, on
// TID_RENDERER.
#ifndef TSQ_PLATFORM_CEF_CEF_RENDER_PROCESS_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_RENDER_PROCESS_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"

class CefDOMNode;

// Called on TID_RENDERER. The browser and frame objects are the render
// side's (CefBrowser::GetHost is null).
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Once, before any browser's render side exists.
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/,
                                CefRefPtr<CefDictionaryValue> /*extra_info*/) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // A frame's new document has its script context; install globals here.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/,
                                CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefV8Context> /*context*/) {}
  // The context is about to go; its values die with it.
  virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefFrame> /*frame*/,
                                 CefRefPtr<CefV8Context> /*context*/) {}
  // An exception no script caught. Only when the settings ask for
  // uncaught-exception stacks.
  virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/,
                                   CefRefPtr<CefV8Exception> /*exception*/,
                                   CefRefPtr<CefV8StackTrace> /*stack_trace*/) {
  }
  // |node| is always null here: the engine has no DOM model.
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefDOMNode> /*node*/) {}
  // A message from the browser side for |frame|. Return true when handled.
  virtual bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> /*browser*/,
      CefRefPtr<CefFrame> /*frame*/,
      CefProcessId /*source_process*/,
      CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_RENDER_PROCESS_HANDLER_H_
