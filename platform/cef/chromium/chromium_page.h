// One browser's page under the Chromium engine: its page target, the
// sessions of the page and of its out-of-process frames, and the map between
// the browser's frame ids and the page's. Each paused request passes the
// request gate and is then offered to the client's resource handlers as a
// browser offers it; the page's navigation, load and console activity comes
// back as the usual handler calls. The request half of the class is in
// chromium_page_requests.cc.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_PAGE_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_PAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/chromium/chromium_app_window.h"
#include "platform/cef/chromium/offscreen_capture.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/request_gate.h"
#include "platform/devtools/child_target_attacher.h"
#include "platform/devtools/command_batch.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/execution_context_tracker.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/loopback_upload_server.h"

namespace tsq_platform::cef_engine {

// What a script evaluation reports for a frame without a document.
inline constexpr char kNoDocument[] = "The frame has no document";

// Shared by the backend's table and the callbacks in flight; Detach() drops
// every protocol object, after which events are ignored. Thread-safe: mu_
// guards the state and is never held while the browser, a handler or an API
// object runs.
class ChromiumPage : public std::enable_shared_from_this<ChromiumPage> {
 public:
  // |client| is the client of the process that holds the page; null for an
  // off-screen page until its capture has started the headless shell.
  // |streams| (not owned; may be null) serves bodies larger than
  // |stream_threshold|. |bridge_url| is where the page's bridge script sends
  // its calls.
  static std::shared_ptr<ChromiumPage> Create(
      CefRefPtr<EngineBrowser> browser,
      devtools::DevToolsClient* client,
      devtools::LoopbackStreamServer* streams,
      size_t stream_threshold,
      std::string bridge_url,
      int64_t frame_attach_delay_ms);
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;
  ~ChromiumPage();

  const CefRefPtr<EngineBrowser>& browser() const { return browser_; }

  // Reader thread: the target exists and the page session is attached.
  // Installs interception and the event handlers, then loads |url|.
  void Attach(const std::string& target_id,
              const std::string& session_id,
              const std::string& url);

  // Any thread but the reader's.
  void Detach();

  // Before Attach, for a page in a window the browser draws: the window's
  // close, activation and smallest size go through the page (see
  // ChromiumAppWindow).
  void WatchWindow();

  // Before Attach: each document of the main frame gets a key of |uploads|
  // (not owned) with its bridge, and its script sends request bodies larger
  // than |threshold| there instead of through the pipe.
  void EnableUploads(devtools::LoopbackUploadServer* uploads, size_t threshold);

  devtools::DevToolsSession session() const;
  std::string target_id() const;

  // A navigation of the main frame asked for before the page's set-up is
  // done replaces its start URL.
  void Navigate(int64_t frame_id,
                const std::string& url,
                cef_transition_type_t transition);
  // The session that holds |frame_id| and that frame's protocol id.
  bool FindFrame(int64_t frame_id,
                 devtools::DevToolsSession* session,
                 std::string* devtools_id,
                 std::optional<int64_t>* context_id);
  void SendToPage(const devtools::Command& command);
  // Sends an input event and returns once the page has taken it (or after a
  // bound), so that callers' waits between events keep their meaning. Any
  // thread but the reader's.
  void SendInputToPage(const devtools::Command& command);
  // Runs |code| in the frame's document without waiting.
  void ExecuteJavaScript(int64_t frame_id, const std::string& code);
  // Runs |code| in the frame's document and waits for its value: true with
  // |retval| set, or false with |exception| set. Blocks.
  bool EvaluateScript(int64_t frame_id,
                      const std::string& code,
                      CefRefPtr<CefV8Value>& retval,
                      std::string& exception);
  // Closes the target; in a watched window the page's own beforeunload
  // handlers are asked first, as at any browser's close, and may keep it.
  void CloseTarget(std::function<void()> closed);
  // Closes the target without waiting for it.
  void DropTarget();
  // The page's target is closing or closed: the API closed it, or the user
  // closed its window. A browser that quits then has not been lost.
  bool gone() const;

  // Off-screen pages: starts the capture of |rect| that creates the page in
  // the headless shell and loads |url| (see OffscreenCapture).
  void StartCapture(OffscreenCapture::Launch launch,
                    CefRect rect,
                    const std::string& url);
  void SetHidden(bool hidden);
  // Off-screen: the view is to be drawn, or may have changed size (see
  // OffscreenCapture).
  void RequestPaint();
  void ViewResized();
  // The browser's intercepted URLs changed: every session of the page
  // pauses the requests of the new set from now on.
  void UpdateInterception();
  // Off-screen pages: where the time of the frames so far went.
  devtools::BeginFrameCapturer::Timing capture_timing() const;
  // Off-screen pages: the process id of the page's headless shell; -1 when
  // it has none.
  pid_t capture_pid() const { return capture_.pid(); }

  // View coordinates are device-independent pixels; the page's are CSS
  // pixels, which a zoom factor makes larger.
  // Sets the zoom and runs `send`, when given, before a newer zoom can be
  // set: it sends the zoom's own command to the page. Returns the zoom's
  // number.
  uint64_t SetZoomFactor(double factor, const std::function<void()>& send);
  // Runs `send` for the zoom numbered `generation` unless a newer zoom has
  // been set, and lets none be set meanwhile: a metrics override computed
  // for an older zoom must never reach the page after a newer zoom's
  // command. Returns whether it ran. Both hold the zoom's lock while `send`
  // runs, so `send` must not wait for an answer or set a zoom.
  bool SendForZoom(uint64_t generation, const std::function<void()>& send);
  double zoom_factor() const { return zoom_factor_; }

 private:
  struct SessionObjects {
    std::shared_ptr<devtools::FetchInterceptor> interceptor;
    std::unique_ptr<devtools::ExecutionContextTracker> contexts;
    std::vector<devtools::SubscriptionId> subscriptions;
  };

  ChromiumPage(CefRefPtr<EngineBrowser> browser,
               devtools::DevToolsClient* client,
               devtools::LoopbackStreamServer* streams,
               size_t stream_threshold,
               std::string bridge_url,
               int64_t frame_attach_delay_ms);

  // Reader thread: interception, contexts and page events of one session.
  // Returns the commands that turn them on.
  std::vector<devtools::Command> SetUpSession(
      const devtools::DevToolsSession& session);
  // The user may close the page's window (or its tab) without the API asking:
  // the page's session then ends unasked, and the browser closes as after a
  // forced close, so that its client hears DoClose and OnBeforeClose.
  // The set-up is done: sends the start URL, or the navigation asked for
  // before.
  void StartNavigation(const std::string& url);
  void WatchForWindowClosed(const std::string& session_id);
  // Windowed pages open at the size and place the window info asks for.
  void ApplyWindowBounds(const std::string& target_id);
  int64_t FrameId(const std::string& devtools_id);
  int64_t EnsureFrame(const std::string& devtools_id,
                      const std::string& parent_id);

  // --- Requests (chromium_page_requests.cc) ---
  // What the page's sessions pause: every request until the client names
  // the URLs it answers; then those, the bridge's calls and every document.
  std::vector<devtools::FetchPattern> InterceptPatterns() const;
  // A paused request whose wait at the gate is over.
  void OfferPaused(const std::string& session_id,
                   devtools::PausedRequest request);
  // A call of the page's bridge script; answered on TID_RENDERER.
  void OnBridgeRequest(const std::string& session_id,
                       const devtools::PausedRequest& request);
  void Offer(const std::string& session_id,
             int64_t frame_id,
             devtools::PausedRequest request,
             CefRefPtr<CefRequest> cef_request);
  // TID_IO: a handler's large answer goes to the page through the stream
  // route while the handler still produces it.
  void StreamAnswer(const std::string& session_id,
                    const std::string& request_id,
                    const ResourceResult& result,
                    std::shared_ptr<StreamedBody> body);
  void Answer(const std::string& session_id,
              int64_t frame_id,
              const devtools::PausedRequest& request,
              const ResourceResult& result);
  std::shared_ptr<devtools::FetchInterceptor> Interceptor(
      const std::string& session_id);
  // A new document of the main frame set up its bridge: its key, and where
  // its script sends large bodies. Null when uploads are off.
  nlohmann::json IssueUploadKey();
  // Connection thread of the upload server: a large body of the main
  // frame's current document, offered as the paused request would be.
  void OfferUpload(devtools::UploadRequest request,
                   devtools::UploadResponder respond);

  // --- The page's frames and events ---
  void OnFrameAttached(const nlohmann::json& params);
  void AttachFrame(const nlohmann::json& params);
  void OnFrameNavigated(const nlohmann::json& params);
  // Tells the browser of a frame's new document.
  void CommitFrame(const std::string& devtools_id, const nlohmann::json& frame);
  void OnFrameDetached(const nlohmann::json& params);
  void OnFrameStartedLoading(const nlohmann::json& params);
  void OnFrameStoppedLoading(const nlohmann::json& params);
  void OnConsole(const nlohmann::json& params);
  void OnWindowOpen(const nlohmann::json& params);
  void OnException(const nlohmann::json& params);

  const CefRefPtr<EngineBrowser> browser_;
  // The client of the process that holds the page; set before Attach (under
  // mu_) and not changed after.
  devtools::DevToolsClient* client_;
  devtools::LoopbackStreamServer* const streams_;
  const size_t stream_threshold_;
  const std::string bridge_url_;
  const int64_t frame_attach_delay_ms_;
  // Set by EnableUploads before Attach; read-only after.
  devtools::LoopbackUploadServer* uploads_ = nullptr;
  size_t upload_threshold_ = 0;
  // The page's keys in the upload server.
  const uint64_t upload_owner_;
  // Set by Create; holds the requests that must wait.
  std::shared_ptr<RequestGate> gate_;
  OffscreenCapture capture_;

  // --- Guarded by mu_ ---
  mutable std::mutex mu_;
  bool detached_ = false;
  bool gone_ = false;
  std::string target_id_;
  devtools::DevToolsSession session_;
  std::map<std::string, SessionObjects> sessions_;
  std::unique_ptr<devtools::ChildTargetAttacher> children_;
  // Protocol frame id -> browser frame id, and the session of each frame.
  std::map<std::string, int64_t> frame_ids_;
  std::map<std::string, std::string> frame_sessions_;
  // Frames whose navigation was refused or failed here; the browser's own
  // error page that follows is not a commit of theirs.
  std::map<std::string, bool> failed_;
  // Frames that committed a document since they started loading, and the
  // status of their document when a handler answered it.
  std::map<std::string, bool> committed_;
  std::map<std::string, int> document_status_;
  std::map<int64_t, cef_transition_type_t> transitions_;
  // The page's first navigation went out once its set-up was done. A
  // main-frame navigation asked for before that takes the start URL's place.
  bool started_ = false;
  std::optional<std::pair<std::string, cef_transition_type_t>>
      early_navigation_;
  devtools::SubscriptionId close_subscription_ = 0;
  bool watch_window_ = false;
  std::shared_ptr<ChromiumAppWindow> window_;
  devtools::SubscriptionId gone_subscription_ = 0;

  // --- Any thread ---
  std::atomic<double> zoom_factor_{1.0};
  // Guards the zoom's number, and orders the commands sent for each zoom.
  std::mutex zoom_mu_;
  uint64_t zoom_generation_ = 0;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_PAGE_H_
