// A browser (one page with its frames) and its host, the browser side's
// handle on the browser's window, input, zoom and life.
#ifndef TSQ_PLATFORM_CEF_CEF_BROWSER_H_
#define TSQ_PLATFORM_CEF_CEF_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_types.h"

class CefBrowserHost;
class CefBrowserSettings;
class CefClient;
class CefDictionaryValue;
class CefRequestContext;
class CefWindowInfo;

// The native view of a browser: opaque to the shell, which passes it to
// platform code (screen capture, dialogs, colour picking).
using cef_window_handle_t = void*;
using CefWindowHandle = cef_window_handle_t;

// Every method may be called from any thread; none waits on the UI thread.
class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // False once the browser has closed.
  virtual bool IsValid() = 0;
  // The browser side's host; null on the render side.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  // Unique among the browsers of the process, starting at 1.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  // Null when no frame of this browser has the identifier or name.
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<int64_t>& identifiers) = 0;
  virtual void GetFrameNames(std::vector<CefString>& names) = 0;
};

// One input event of the user on the page as the engine observes it: a
// trusted event of the main frame, seen before the page's own handlers and
// reported through the engine's own channel, which the page can neither call
// nor fake.
struct CefObservedInputEvent {
  enum Type { kMouseDown, kMouseUp, kWheel, kKeyDown, kKeyUp };
  Type type = kMouseDown;
  // View coordinates, as the host's input methods take them.
  int x = 0;
  int y = 0;
  // The button, as cef_mouse_button_type_t numbers it; -1 for other buttons.
  int button = 0;
  // EVENTFLAG_* bits of shift, control, alt and command.
  uint32_t modifiers = 0;
  // Keys: the Windows key code, the DOM "key" value, whether it repeats.
  int windows_key_code = 0;
  std::string key;
  bool repeat = false;
  // Wheel, in the host's convention (positive deltas scroll up and left).
  int delta_x = 0;
  int delta_y = 0;
  // Milliseconds on the page's clock.
  double time_ms = 0;
};
using CefInputObserver = std::function<void(const CefObservedInputEvent&)>;

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Creates a browser asynchronously and returns at once: true when the
  // request was accepted. The client's life-span handler gets
  // OnAfterCreated on TID_UI once the browser exists, then the page loads
  // |url| (nothing is loaded for an empty URL). |request_context| may be null
  // for the global context. Any thread.
  static bool CreateBrowser(const CefWindowInfo& window_info,
                            CefRefPtr<CefClient> client,
                            const CefString& url,
                            const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Asks the browser to close. Without |force_close| the page's unload
  // handlers run first and the life-span handler's DoClose decides; then
  // OnBeforeClose follows on TID_UI.
  virtual void CloseBrowser(bool force_close) = 0;
  // Closes like CloseBrowser(false) and returns true when the browser may
  // close at once, false when the close is under way.
  virtual bool TryCloseBrowser() = 0;
  virtual void SetFocus(bool focus) = 0;
  // The browser's native view; null for off-screen browsers.
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  // Zoom level 0 is 100%; each step is a factor of 1.2.
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoom_level) = 0;
  // Developer tools of this browser.
  virtual void ShowDevTools(const CefWindowInfo& window_info,
                            CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings,
                            const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;
  virtual bool HasDevTools() = 0;
  // Off-screen browsers: the view size changed (the render handler's
  // GetViewRect is asked again and the view repainted).
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void NotifyScreenInfoChanged() = 0;
  // Off-screen browsers: asks for a repaint of |type|.
  virtual void Invalidate(cef_paint_element_type_t type) = 0;
  virtual bool IsWindowRenderingDisabled() = 0;
  virtual void SetWindowlessFrameRate(int frame_rate) = 0;
  virtual int GetWindowlessFrameRate() = 0;
  // Input, in view coordinates.
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event,
                                   cef_mouse_button_type_t type,
                                   bool mouse_up,
                                   int click_count) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event,
                                  bool mouse_leave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event,
                                   int delta_x,
                                   int delta_y) = 0;
  virtual void SendCaptureLostEvent() = 0;
  // Inserts UTF-8 |text| into the focused element as typed text, for what
  // no key types. Does nothing by default.
  virtual void InsertText(const CefString& /*text*/) {}
  // A picture of the view as the user sees it now: |pixels| gets width *
  // height pixels of 4 bytes in B, G, R, A order, top row first, with no
  // padding; the size is in device pixels (more than the view rect when the
  // page is zoomed). False, leaving the outputs alone, when the browser has
  // closed, has no view to show or the engine cannot take the picture, and
  // for off-screen browsers, whose render handler gets every frame.
  // Blocks until the engine answers; any thread.
  virtual bool CaptureViewBGRA(std::vector<uint8_t>* /*pixels*/,
                               int* /*width*/,
                               int* /*height*/) {
    return false;
  }
  // Starts reporting the user's input on the page to |observer|, on an
  // engine thread, until RemoveInputObserver. Returns the observer's id; 0
  // when the engine cannot observe input (nothing is reported then). Blocks
  // until the engine watches; any thread but the UI thread.
  virtual int AddInputObserver(CefInputObserver /*observer*/) { return 0; }
  // Every event the page dispatched before the call reaches the observer
  // first (the engine may wait a few seconds for a page that does not
  // answer); after it returns the observer is not called again. Any thread
  // but the engine's.
  virtual void RemoveInputObserver(int /*id*/) {}
};

#endif  // TSQ_PLATFORM_CEF_CEF_BROWSER_H_
