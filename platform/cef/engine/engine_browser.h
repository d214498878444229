// A browser as the API sees it: the browser side's CefBrowser and
// CefBrowserHost in one object, the frames and their render-side twins, and
// the calls into the client's handlers and the application's render-process
// handler, each on the thread where they belong. Backends report page
// activity through the methods under "Page side".
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_BROWSER_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_BROWSER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_drag_data.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/engine/resource_request_job.h"
#include "platform/cef/engine/v8_model.h"

namespace tsq_platform::cef_engine {

class EngineContext;

// Which side an API object belongs to.
enum class Side { kBrowser, kRenderer };

// Shared by the engine context's registry, its frames and everyone holding
// the browser. Thread-safe; mu_ guards the state and is never held while a
// handler or the backend runs.
class EngineBrowser : public CefBrowser, public CefBrowserHost {
 public:
  struct FrameState {
    int64_t id = 0;
    int64_t parent_id = 0;  // 0 for the main frame.
    std::string name;
    std::string url;
    bool valid = true;
  };

  EngineBrowser(std::shared_ptr<EngineContext> context,
                int id,
                CefRefPtr<CefClient> client,
                const CefWindowInfo& window_info,
                const CefBrowserSettings& settings,
                CefRefPtr<CefRequestContext> request_context,
                CefRefPtr<CefDictionaryValue> extra_info,
                bool is_popup);
  EngineBrowser(const EngineBrowser&) = delete;
  EngineBrowser& operator=(const EngineBrowser&) = delete;

  // Registers the browser and queues its creation: OnAfterCreated (TID_UI),
  // the render side's OnBrowserCreated (TID_RENDERER), then the backend's
  // page with |url|.
  void Launch(const std::string& url);

  // --- CefBrowser ---
  bool IsValid() override;
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;

  // --- CefBrowserHost ---
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;
  CefWindowHandle GetWindowHandle() override;
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override {
    return request_context_;
  }
  double GetZoomLevel() override;
  void SetZoomLevel(double zoom_level) override;
  void ShowDevTools(const CefWindowInfo& window_info,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void NotifyScreenInfoChanged() override;
  void Invalidate(cef_paint_element_type_t type) override;
  bool IsWindowRenderingDisabled() override;
  void SetWindowlessFrameRate(int frame_rate) override;
  int GetWindowlessFrameRate() override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void InsertText(const CefString& text) override;
  void SendMouseClickEvent(const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouse_up,
                           int click_count) override;
  void SendMouseMoveEvent(const CefMouseEvent& event,
                          bool mouse_leave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event,
                           int delta_x,
                           int delta_y) override;
  void SendCaptureLostEvent() override {}
  bool CaptureViewBGRA(std::vector<uint8_t>* pixels,
                       int* width,
                       int* height) override;
  int AddInputObserver(CefInputObserver observer) override;
  void RemoveInputObserver(int id) override;

  // --- Shared with the frame objects (any thread) ---
  CefRefPtr<CefFrame> FrameObject(Side side, int64_t frame_id);
  bool GetFrameState(int64_t frame_id, FrameState* state);
  // The render side's CefBrowser (GetHost is null there).
  CefRefPtr<CefBrowser> render_browser();
  void LoadUrlInFrame(int64_t frame_id, CefRefPtr<CefRequest> request);
  void ExecuteJavaScriptInFrame(int64_t frame_id,
                                const std::string& code,
                                const std::string& script_url,
                                int start_line);
  void SendProcessMessageFromFrame(Side from,
                                   int64_t frame_id,
                                   CefProcessId target,
                                   CefRefPtr<CefProcessMessage> message);
  // TID_RENDERER: the script context of a frame's current document.
  CefRefPtr<CefV8Context> RenderContext(int64_t frame_id);

  // --- Page side (backends; any thread unless noted) ---
  const CefWindowInfo& window_info() const { return window_info_; }
  const CefBrowserSettings& settings() const { return settings_; }
  bool is_windowless() const {
    return window_info_.windowless_rendering_enabled != 0;
  }
  int64_t main_frame_id() const { return main_frame_id_; }
  // A new sub-frame of |parent_id| named |name|, without a document yet.
  // Returns its id, or 0 when the parent is unknown.
  int64_t AddSubFrame(int64_t parent_id, const std::string& name);
  // The name the page gave a sub-frame (its element's name, or the name its
  // document set). An empty name keeps the one the frame had: a frame keeps
  // its name across its navigations.
  void NameFrame(int64_t frame_id, const std::string& name);
  // The frame and its descendants are gone: their contexts are released.
  void RemoveFrame(int64_t frame_id);
  // Asks the request handler's OnBeforeBrowse (TID_UI); |done| gets whether
  // the navigation may go on, on TID_UI.
  void BeforeBrowse(int64_t frame_id,
                    CefRefPtr<CefRequest> request,
                    bool user_gesture,
                    bool is_redirect,
                    base::OnceCallback<void(bool allowed)> done);
  // Offers a request to the client's resource handlers (TID_IO). Returns
  // the job (to cancel it), or null when the engine is not running. |done|
  // runs on TID_IO.
  scoped_refptr<ResourceRequestJob> StartResourceRequest(
      int64_t frame_id,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      const std::string& initiator,
      ResourceRequestJob::Done done,
      ResourceRequestJob::BodyStreaming streaming = {});
  // The frame shows a new document at |url|: OnAddressChange and OnLoadStart
  // (TID_UI); the old context is released and a new one created
  // (TID_RENDERER).
  void CommitNavigation(int64_t frame_id,
                        const std::string& url,
                        cef_transition_type_t transition);
  // The frame's document finished loading with |http_status|: OnLoadEnd.
  void FinishLoad(int64_t frame_id, int http_status);
  // The navigation failed: OnLoadError.
  void FailLoad(int64_t frame_id,
                cef_errorcode_t error,
                const std::string& error_text,
                const std::string& failed_url);
  // The page opens a new window: OnBeforePopup (TID_UI); when allowed, a
  // pop-up browser is created and passed to |done| (null when refused).
  void RequestPopup(int64_t frame_id,
                    const std::string& target_url,
                    const std::string& target_name,
                    cef_window_open_disposition_t disposition,
                    bool user_gesture,
                    const CefPopupFeatures& features,
                    base::OnceCallback<void(CefRefPtr<EngineBrowser>)> done);
  // A console message of the page: OnConsoleMessage (TID_UI).
  void ConsoleMessage(cef_log_severity_t level,
                      const std::string& message,
                      const std::string& source,
                      int line);
  // An uncaught exception in a frame: the render-process handler's
  // OnUncaughtException (when the settings ask for stacks) and an
  // "Uncaught Error: ..." console message.
  void UncaughtException(int64_t frame_id,
                         const std::string& message,
                         const std::string& script_url,
                         int line,
                         std::vector<ScriptFrame> stack);
  // The render side ended: OnRenderProcessTerminated (TID_UI).
  void RenderSideTerminated(cef_termination_status_t status);
  // Files or data dragged over the view: OnDragEnter (TID_UI); |done| gets
  // whether the client let the drag in.
  void DragEnter(CefRefPtr<CefDragData> drag_data,
                 cef_drag_operations_mask_t mask,
                 base::OnceCallback<void(bool accepted)> done);
  // A context menu opens: OnBeforeContextMenu with the engine's items
  // (TID_UI); |done| gets the final menu.
  void ShowContextMenu(int64_t frame_id,
                       CefRefPtr<CefContextMenuParams> params,
                       base::OnceCallback<void(CefRefPtr<CefMenuModel>)> done);
  // A menu item was chosen: OnContextMenuCommand (TID_UI); |done| gets
  // whether the client handled it.
  void RunContextMenuCommand(int64_t frame_id,
                             CefRefPtr<CefContextMenuParams> params,
                             int command_id,
                             cef_event_flags_t event_flags,
                             base::OnceCallback<void(bool handled)> done);
  // A key event reached the view: OnPreKeyEvent, then (unless consumed)
  // OnKeyEvent (TID_UI). |done| gets whether the client took it.
  void KeyboardEvent(const CefKeyEvent& event,
                     base::OnceCallback<void(bool consumed)> done);
  // Off-screen browsers: asks the render handler's GetViewRect (TID_UI).
  void QueryViewRect(base::OnceCallback<void(CefRect)> done);
  // Off-screen browsers: hands a BGRA paint to OnPaintTakingPixels (TID_UI),
  // which may keep the pixels; |pixels| must hold width * height * 4 bytes.
  // |recycle|, when set, then gets whatever storage the handler left in
  // their place, on TID_UI, so the painter can reuse it for a later paint.
  void Paint(cef_paint_element_type_t type,
             std::vector<CefRect> dirty_rects,
             std::vector<uint8_t> pixels,
             int width,
             int height,
             base::OnceCallback<void(std::vector<uint8_t>)> recycle = {});
  // The page's unload handlers have run: DoClose, then (unless the client
  // defers) OnBeforeClose and the end of the browser (TID_UI).
  void UnloadFinished();
  // The page's own handlers answered that question with a no (the user
  // chose to stay): the browser is open again, as before the close.
  void UnloadCanceled();

  // --- The window the engine draws (any thread) ---
  // The user asks to close the browser's window, which stays open while the
  // window's owner decides on TID_UI; with its leave the browser closes as
  // after CloseBrowser(false).
  void WindowCloseRequested();
  // The browser's window has become the active window.
  void WindowActivated();

  // --- Interception (any thread) ---
  // The URLs (patterns with "*" for any run of characters) whose requests
  // the client answers; documents are offered whatever their URL, for the
  // request handler's say on navigations. Until a client names them, every
  // request of the page is offered. Requests outside them go to the network
  // without a detour through the client.
  void SetInterceptedUrls(std::vector<std::string> patterns);
  // Unset while the client has named none.
  std::optional<std::vector<std::string>> intercepted_urls() const;

 private:
  ~EngineBrowser() override;

  enum class CloseState { kOpen, kUnloading, kDeferred, kClosed };

  void DoCloseOnUi();
  void FinishCloseOnUi();
  void DestroyRenderSideOnRenderer();
  void CommitOnRenderer(int64_t frame_id);
  void ReleaseContextOnRenderer(int64_t frame_id);
  void DeliverToRenderer(int64_t frame_id,
                         CefRefPtr<CefProcessMessage> message);
  void DeliverToBrowser(int64_t frame_id, CefRefPtr<CefProcessMessage> message);
  // Posts to |thread| unless the engine has stopped.
  bool Post(CefThreadId thread, base::OnceClosure task);

  const std::shared_ptr<EngineContext> context_;
  const int id_;
  const CefRefPtr<CefClient> client_;
  const CefWindowInfo window_info_;
  const CefBrowserSettings settings_;
  const CefRefPtr<CefRequestContext> request_context_;
  const CefRefPtr<CefDictionaryValue> extra_info_;
  const bool is_popup_;
  const int64_t main_frame_id_;

  // --- Guarded by mu_ ---
  mutable std::mutex mu_;
  std::map<int64_t, FrameState> frames_;
  std::optional<std::vector<std::string>> intercepted_urls_;
  std::vector<scoped_refptr<ResourceRequestJob>> jobs_;
  CloseState close_state_ = CloseState::kOpen;
  // A forced close does not wait for a client that defers in DoClose.
  bool forced_close_ = false;
  bool loading_ = false;
  bool has_document_ = false;
  bool has_dev_tools_ = false;
  double zoom_level_ = 0;
  int windowless_frame_rate_;

  // --- TID_RENDERER only ---
  std::map<int64_t, CefRefPtr<CefV8Context>> contexts_;
  bool render_side_created_ = false;

  IMPLEMENT_REFCOUNTING(EngineBrowser);
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_BROWSER_H_
