// The in-process engine: pages modelled inside the shell's own process, with
// no browser underneath. Navigations and requests go through the client's
// handlers exactly as with a real browser; what no resource handler answers
// comes from a table of canned network answers; scripts the shell runs in a
// page are recorded and, for the event-dispatch scripts the shell writes,
// carried out on the page's script model; off-screen pages paint solid test
// frames. Tests drive it through InProcessEngine (in_process_engine.h).
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_BACKEND_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_BACKEND_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/engine/engine_backend.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/test/in_process_page.h"

namespace tsq_platform::cef_engine {

// A canned answer for requests that no resource handler takes.
struct NetworkResponse {
  int status = 200;
  std::string mime_type = "text/html";
  CefResponse::HeaderMap headers;
  std::string body;
};

// Owned by the engine context. Thread-safe; mu_ guards the tables and is
// never held while the engine or a handler runs.
class InProcessBackend : public EngineBackend {
 public:
  InProcessBackend();
  InProcessBackend(const InProcessBackend&) = delete;
  InProcessBackend& operator=(const InProcessBackend&) = delete;
  ~InProcessBackend() override;

  // The record of a browser's page; null for an unknown browser. Records of
  // closed pages stay available.
  std::shared_ptr<PageRecord> page(int browser_id);

  // Answers requests for exactly |url| (ignoring any "#fragment") that no
  // resource handler takes.
  void SetNetworkResponse(const std::string& url, NetworkResponse response);
  // The canned answer for |url|; false when there is none. "about:blank"
  // always has an empty one.
  bool FindNetworkResponse(const std::string& url, NetworkResponse* response);

  // Navigates a frame as the page itself would (a link or a script), with
  // or without a user gesture.
  void NavigateFromPage(CefRefPtr<EngineBrowser> browser,
                        int64_t frame_id,
                        const std::string& url,
                        bool user_gesture);
  // Paints the off-screen view once in the page's fill colour.
  void PaintView(CefRefPtr<EngineBrowser> browser);
  // Completes a close that the page's unload handlers held.
  void ReleaseUnload(CefRefPtr<EngineBrowser> browser);
  // The user closes a windowed browser's window: the page goes away unasked
  // (no unload handlers wait) and the browser closes as after a forced close.
  // Nothing for off-screen browsers, which have no window.
  void CloseWindowByUser(CefRefPtr<EngineBrowser> browser);

  // --- EngineBackend ---
  bool Start(const CefSettings& settings) override;
  void Stop() override;
  void CreatePage(CefRefPtr<EngineBrowser> browser,
                  const std::string& url) override;
  void Navigate(CefRefPtr<EngineBrowser> browser,
                int64_t frame_id,
                CefRefPtr<CefRequest> request,
                cef_transition_type_t transition) override;
  void Reload(CefRefPtr<EngineBrowser> browser, bool ignore_cache) override;
  void StopLoad(CefRefPtr<EngineBrowser> browser) override;
  void ExecuteJavaScript(CefRefPtr<EngineBrowser> browser,
                         int64_t frame_id,
                         const std::string& code,
                         const std::string& script_url,
                         int start_line) override;
  bool EvaluateScript(CefRefPtr<EngineBrowser> browser,
                      int64_t frame_id,
                      CefRefPtr<CefV8Context> context,
                      const std::string& code,
                      CefRefPtr<CefV8Value>& retval,
                      std::string& exception) override;
  void ObserveProcessMessage(CefRefPtr<EngineBrowser> browser,
                             int64_t frame_id,
                             CefProcessId target,
                             CefRefPtr<CefProcessMessage> copy) override;
  void RunUnloadHandlers(CefRefPtr<EngineBrowser> browser) override;
  void ClosePage(CefRefPtr<EngineBrowser> browser) override;
  CefWindowHandle GetWindowHandle(CefRefPtr<EngineBrowser> browser) override;
  void SetFocus(CefRefPtr<EngineBrowser> browser, bool focus) override;
  void SetZoomLevel(CefRefPtr<EngineBrowser> browser, double level) override;
  void WasResized(CefRefPtr<EngineBrowser> browser) override;
  void WasHidden(CefRefPtr<EngineBrowser> browser, bool hidden) override;
  void Invalidate(CefRefPtr<EngineBrowser> browser,
                  cef_paint_element_type_t type) override;
  void SendKeyEvent(CefRefPtr<EngineBrowser> browser,
                    const CefKeyEvent& event) override;
  void SendMouseClickEvent(CefRefPtr<EngineBrowser> browser,
                           const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouse_up,
                           int click_count) override;
  void SendMouseMoveEvent(CefRefPtr<EngineBrowser> browser,
                          const CefMouseEvent& event,
                          bool mouse_leave) override;
  void SendMouseWheelEvent(CefRefPtr<EngineBrowser> browser,
                           const CefMouseEvent& event,
                           int delta_x,
                           int delta_y) override;
  // The windowed view at its window's size, drawn as off-screen paints are
  // (the painter, else the fill colour); false off-screen or for an empty
  // window.
  bool CaptureViewBGRA(CefRefPtr<EngineBrowser> browser,
                       std::vector<uint8_t>* pixels,
                       int* width,
                       int* height) override;
  void ShowDevTools(CefRefPtr<EngineBrowser> browser) override;
  void CloseDevTools(CefRefPtr<EngineBrowser> browser) override;

 private:
  void RecordHostCall(CefRefPtr<EngineBrowser> browser, HostCall call);
  // Asks OnBeforeBrowse, then loads. |redirects| is -1 for a new navigation,
  // else the number of redirects followed so far.
  void StartNavigation(CefRefPtr<EngineBrowser> browser,
                       int64_t frame_id,
                       CefRefPtr<CefRequest> request,
                       cef_transition_type_t transition,
                       bool user_gesture,
                       int redirects);
  // After OnBeforeBrowse allowed it: loads the request.
  void Load(CefRefPtr<EngineBrowser> browser,
            int64_t frame_id,
            CefRefPtr<CefRequest> request,
            cef_transition_type_t transition,
            int redirects);
  void LoadDone(CefRefPtr<EngineBrowser> browser,
                int64_t frame_id,
                CefRefPtr<CefRequest> request,
                cef_transition_type_t transition,
                int redirects,
                const ResourceResult& result);

  // --- Guarded by mu_ ---
  std::mutex mu_;
  std::map<int, std::shared_ptr<PageRecord>> pages_;
  std::map<std::string, NetworkResponse> network_;
  // Stand-ins for native views: one distinct address per windowed browser.
  std::map<int, std::unique_ptr<char>> views_;
  // The last URL each browser's main frame was sent to, for reloads.
  std::map<int, std::string> last_url_;
  bool stopped_ = false;
};

// A navigation request the way a page makes one: a copy of |request| with
// the engine's details, read-only.
CefRefPtr<CefRequest> NavigationRequest(CefRefPtr<CefRequest> request,
                                        bool main_frame,
                                        cef_transition_type_t transition,
                                        uint64_t identifier);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_BACKEND_H_
