// What an engine must do for the API objects: the page side of browsers.
// The API objects (browsers, frames, hosts) keep the shared bookkeeping and
// call the handlers on the right threads; a backend turns the requests below
// into page activity and reports page activity back through EngineBrowser.
// The engine that drives a real Chromium is the backend the shell runs; tests
// also have one that models pages in-process (platform/cef/engine/test).
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_BACKEND_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_BACKEND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_types.h"
#include "platform/cef/cef_v8.h"

namespace tsq_platform::cef_engine {

class EngineBrowser;

// Owned by the engine context from CefInitialize to CefShutdown. Methods are
// called from any thread unless noted and must not wait on TID_UI.
class EngineBackend {
 public:
  virtual ~EngineBackend() = default;

  // TID_UI, inside CefInitialize. False fails the initialisation.
  virtual bool Start(const CefSettings& settings) = 0;
  // TID_UI, inside CefShutdown, after every browser has closed.
  virtual void Stop() = 0;

  // A browser exists (OnAfterCreated is queued); give it a page and start
  // loading |url| in its main frame (nothing for an empty URL).
  virtual void CreatePage(CefRefPtr<EngineBrowser> browser,
                          const std::string& url) = 0;
  // Navigates a frame. The backend asks EngineBrowser::BeforeBrowse first
  // and commits or fails through EngineBrowser.
  virtual void Navigate(CefRefPtr<EngineBrowser> browser,
                        int64_t frame_id,
                        CefRefPtr<CefRequest> request,
                        cef_transition_type_t transition) = 0;
  virtual void Reload(CefRefPtr<EngineBrowser> browser, bool ignore_cache) = 0;
  virtual void StopLoad(CefRefPtr<EngineBrowser> browser) = 0;
  // Runs script in a frame's document.
  virtual void ExecuteJavaScript(CefRefPtr<EngineBrowser> browser,
                                 int64_t frame_id,
                                 const std::string& code,
                                 const std::string& script_url,
                                 int start_line) = 0;
  // TID_RENDERER: CefV8Context::Eval of a frame's context. Returns true with
  // |retval| set, or false with |exception| set.
  virtual bool EvaluateScript(CefRefPtr<EngineBrowser> browser,
                              int64_t frame_id,
                              CefRefPtr<CefV8Context> context,
                              const std::string& code,
                              CefRefPtr<CefV8Value>& retval,
                              std::string& exception) = 0;
  // A process message is on its way between the sides of a frame; |copy| is
  // the backend's to keep. Called on the sending thread.
  virtual void ObserveProcessMessage(CefRefPtr<EngineBrowser> /*browser*/,
                                     int64_t /*frame_id*/,
                                     CefProcessId /*target*/,
                                     CefRefPtr<CefProcessMessage> /*copy*/) {}
  // The page's unload handlers run; the backend then calls
  // EngineBrowser::UnloadFinished.
  virtual void RunUnloadHandlers(CefRefPtr<EngineBrowser> browser) = 0;
  // The browser has closed (OnBeforeClose ran); drop its page.
  virtual void ClosePage(CefRefPtr<EngineBrowser> browser) = 0;

  // The browser's native view; null when it has none (off-screen).
  virtual CefWindowHandle GetWindowHandle(CefRefPtr<EngineBrowser> browser) = 0;
  virtual void SetFocus(CefRefPtr<EngineBrowser> browser, bool focus) = 0;
  virtual void SetZoomLevel(CefRefPtr<EngineBrowser> browser, double level) = 0;
  virtual void WasResized(CefRefPtr<EngineBrowser> browser) = 0;
  virtual void WasHidden(CefRefPtr<EngineBrowser> browser, bool hidden) = 0;
  virtual void Invalidate(CefRefPtr<EngineBrowser> browser,
                          cef_paint_element_type_t type) = 0;
  virtual void SendKeyEvent(CefRefPtr<EngineBrowser> browser,
                            const CefKeyEvent& event) = 0;
  // Text no key types, inserted into the focused element. Does nothing by
  // default.
  virtual void InsertText(CefRefPtr<EngineBrowser> /*browser*/,
                          const CefString& /*text*/) {}
  virtual void SendMouseClickEvent(CefRefPtr<EngineBrowser> browser,
                                   const CefMouseEvent& event,
                                   cef_mouse_button_type_t type,
                                   bool mouse_up,
                                   int click_count) = 0;
  virtual void SendMouseMoveEvent(CefRefPtr<EngineBrowser> browser,
                                  const CefMouseEvent& event,
                                  bool mouse_leave) = 0;
  virtual void SendMouseWheelEvent(CefRefPtr<EngineBrowser> browser,
                                   const CefMouseEvent& event,
                                   int delta_x,
                                   int delta_y) = 0;
  // CefBrowserHost::CaptureViewBGRA of an open browser; blocks until the
  // page answers. Engines without pictures of their views keep the default.
  virtual bool CaptureViewBGRA(CefRefPtr<EngineBrowser> /*browser*/,
                               std::vector<uint8_t>* /*pixels*/,
                               int* /*width*/,
                               int* /*height*/) {
    return false;
  }
  // The browser's intercepted URLs changed (EngineBrowser::
  // SetInterceptedUrls). Engines that offer every request keep the default.
  virtual void InterceptionChanged(CefRefPtr<EngineBrowser> /*browser*/) {}
  // CefBrowserHost::AddInputObserver and RemoveInputObserver of an open
  // browser; engines that cannot observe input keep these.
  virtual int AddInputObserver(CefRefPtr<EngineBrowser> /*browser*/,
                               CefInputObserver /*observer*/) {
    return 0;
  }
  virtual void RemoveInputObserver(int /*id*/) {}
  virtual void ShowDevTools(CefRefPtr<EngineBrowser> browser) = 0;
  virtual void CloseDevTools(CefRefPtr<EngineBrowser> browser) = 0;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_BACKEND_H_
