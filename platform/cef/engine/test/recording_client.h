// The engine tests' client. It notes every handler call the engine makes, in
// order, as one line naming the call and what it was given
// ("OnLoadEnd https://app.test/ 200"), with " OFF-UI" added when the call
// came on another thread than TID_UI. It answers as the test set it up:
// resource requests through the test's handler factory, navigations and
// pop-ups refused by the test's URL tests, closes deferred on request, an
// off-screen view of the test's size, and context-menu items of its own.
//
// The notes the client writes:
//   OnAfterCreated <browser id>         OnBeforeClose <browser id>
//   OnBeforePopup <url>[ gesture]       DoClose
//   OnBeforeBrowse <url>[ redirect][ WRITABLE]  (a request left writable)
//   OnAddressChange <url>               OnLoadStart <url> main|sub
//   OnLoadEnd <url> <status>            OnLoadError <code> <text> <url>
//   OnConsoleMessage <text> <source>:<line>
//   OnRenderProcessTerminated <status>  GetViewRect
//   OnPaint <w>x<h> <first pixel as bgra hex>
//   OnDragEnter <has paths 0|1> <path count>
//   OnContextMenuCommand <id>
//   Browser got <name> <argument types> from renderer|? main|sub
//
// Shared by the test and the engine (reference counted); every method may be
// called from any thread. The settings and notes are guarded by one lock,
// which is not held while the test's hooks run.
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_RECORDING_CLIENT_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_RECORDING_CLIENT_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_client.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace tsq_platform::cef_engine {

class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefResourceRequestHandler,
                        public CefRenderHandler,
                        public CefDragHandler,
                        public CefContextMenuHandler {
 public:
  // The handler that answers |request| of |frame| (TID_IO); null lets the
  // request go on to the network.
  using HandlerFactory = std::function<CefRefPtr<CefResourceHandler>(
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request)>;
  // Whether a navigation or pop-up to |url| is refused.
  using UrlTest = std::function<bool(const std::string& url)>;
  // A process message from the render side of |frame|, after it was noted.
  using MessageHook = std::function<void(CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefProcessMessage> message)>;
  // A paint of the off-screen view: width * height BGRA pixels.
  using PaintHook =
      std::function<void(const uint8_t* pixels, int width, int height)>;
  // Each note as it is written, for a log the test shares with others.
  using NoteHook = std::function<void(const std::string& note)>;

  RecordingClient();
  RecordingClient(const RecordingClient&) = delete;
  RecordingClient& operator=(const RecordingClient&) = delete;

  // --- Set-up ---
  void SetHandlers(HandlerFactory factory);
  void RefuseNavigations(UrlTest test);
  void RefusePopups(UrlTest test);
  // DoClose answers |defer| (false: the close goes on).
  void SetDeferClose(bool defer);
  // The off-screen view's rectangle (4 x 3 unless set).
  void SetViewRect(const CefRect& rect);
  // An item the client adds to every context menu and handles when chosen.
  void AddMenuItem(int command_id, const std::string& label);
  void SetMessageHook(MessageHook hook);
  void SetPaintHook(PaintHook hook);
  void SetNoteHook(NoteHook hook);

  // --- What happened ---
  std::vector<std::string> notes();
  // Whether |note| was written, exactly.
  bool Has(const std::string& note);
  // Whether a note starting with |prefix| was written.
  bool HasPrefix(const std::string& prefix);
  // The notes that start with |prefix|, in order.
  std::vector<std::string> With(const std::string& prefix);
  void Clear();
  // The browser whose OnAfterCreated came last, until its OnBeforeClose.
  CefRefPtr<CefBrowser> browser();

  // --- CefClient ---
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return this;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // --- CefLifeSpanHandler ---
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& target_url,
                     const CefString& target_frame_name,
                     cef_window_open_disposition_t disposition,
                     bool user_gesture,
                     const CefPopupFeatures& features,
                     CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // --- CefLoadHandler ---
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transition) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int http_status) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t error,
                   const CefString& error_text,
                   const CefString& failed_url) override;

  // --- CefDisplayHandler ---
  void OnAddressChange(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;

  // --- CefRequestHandler and CefResourceRequestHandler ---
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;

  // --- CefRenderHandler ---
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser,
               cef_paint_element_type_t type,
               const RectList& dirty_rects,
               const void* buffer,
               int width,
               int height) override;

  // --- CefDragHandler ---
  // Lets drags of files in and refuses the others.
  bool OnDragEnter(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefDragData> drag_data,
                   cef_drag_operations_mask_t mask) override;

  // --- CefContextMenuHandler ---
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params,
                            int command_id,
                            cef_event_flags_t event_flags) override;

 private:
  ~RecordingClient() override;

  void Note(const std::string& what);
  // Whether |test| (copied out under the lock) refuses |url|.
  static bool Refuses(const UrlTest& test, const std::string& url);

  // --- Guarded by mu_ ---
  std::mutex mu_;
  std::vector<std::string> notes_;
  HandlerFactory handlers_;
  UrlTest refuse_navigations_;
  UrlTest refuse_popups_;
  bool defer_close_ = false;
  CefRect view_rect_{0, 0, 4, 3};
  std::vector<std::pair<int, std::string>> menu_items_;
  MessageHook message_hook_;
  PaintHook paint_hook_;
  NoteHook note_hook_;
  CefRefPtr<CefBrowser> browser_;

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_RECORDING_CLIENT_H_
