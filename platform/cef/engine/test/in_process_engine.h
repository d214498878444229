// The in-process engine as a test harness. One InProcessEngine per test
// starts the engine in the test's process (the test's thread is TID_UI; the
// IO, file and render threads run for real; delayed tasks follow a manual
// clock), creates browsers for the shell's real clients, and lets the test
// act as the page: issue requests to any URL and read the answer as the
// resource handlers produced it, call functions of the objects the
// render-process handler installed (window.velkorShell) and see the thrown
// text, read the events and scripts the shell sent to the page, navigate,
// open pop-ups, add sub-frames, drag files, open context menus and paint
// off-screen views.
//
//   InProcessEngine engine({.app = app});
//   CefRefPtr<CefBrowser> browser = engine.CreateBrowser(client, url);
//   TestPage page = engine.page(browser);
//   FetchResponse r = page.Fetch(
//       "https://velkor-shell/api/file?method=exists&file=%2Ftmp%2Fa", "GET");
//   EXPECT_EQ(r.status, 200);
//   CallResult c = page.Call("velkorShell.log", {"info", "hello"});
//   EXPECT_FALSE(c.threw);
//
// Every waiting method runs the UI thread's tasks while it waits, so
// handlers that post to TID_UI and wait for an answer (dialogs) work from the
// test's thread. Waits give up after a real-time limit (the test then fails
// on the result instead of hanging).
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_ENGINE_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_drag_data.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/test/in_process_backend.h"
#include "platform/cef/engine/test/in_process_page.h"
#include "platform/cef/engine/test/page_script.h"
#include "platform/cef/engine/v8_model.h"

namespace tsq_platform::cef_engine {

class InProcessEngine;
class ManualClock;

constexpr int64_t kHarnessTimeoutMs = 20000;

// A request as a page makes it.
struct FetchRequest {
  std::string url;
  std::string method = "GET";
  // In order; a name may repeat.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as one bytes element when not empty.
  std::string body;
  // Further file elements (paths) after the bytes element.
  std::vector<std::string> file_elements;
  // The frame that makes the request; 0 for the main frame.
  int64_t frame_id = 0;
  // The "Origin" header a browser adds: unless |headers| name one, a request
  // whose origin differs from its frame document's, or that is not a GET or
  // HEAD, gets the document's origin.
  bool add_origin = true;
};

// The answer as the page receives it.
struct FetchResponse {
  // False when the wait ran out.
  bool completed = false;
  // A resource handler of the client answered.
  bool handled = false;
  cef_errorcode_t error = ERR_NONE;
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::string charset;
  CefResponse::HeaderMap headers;
  std::string redirect_url;
  int64_t response_length = -1;
  std::string body;

  // The first value of a header (name compared ignoring case); empty when
  // absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// A request on its way; see TestPage::StartFetch.
class PendingFetch {
 public:
  PendingFetch() = default;
  bool done() const;
  // Cancels the request as a page that goes away would.
  void Cancel();
  // Runs UI tasks until the answer is there (or the time runs out).
  FetchResponse Wait(int64_t timeout_ms = kHarnessTimeoutMs);

 private:
  friend class TestPage;
  struct State;
  std::shared_ptr<State> state_;
  InProcessEngine* engine_ = nullptr;
};

// The outcome of calling a page function.
using CallResult = ScriptCallResult;

// The page of one browser. A cheap handle; copies refer to the same page.
// Methods are called on the test's thread.
class TestPage {
 public:
  TestPage() = default;

  CefRefPtr<CefBrowser> browser() const;
  bool valid() const { return browser_ != nullptr; }
  int64_t main_frame_id() const;

  // --- Requests ---
  FetchResponse Fetch(const std::string& url,
                      const std::string& method = "GET",
                      const std::string& body = std::string());
  FetchResponse Fetch(const FetchRequest& request);
  PendingFetch StartFetch(const FetchRequest& request);

  // --- Script ---
  // Calls window.<path> (e.g. "velkorShell.log") of the main frame with
  // |args| from the main frame's script.
  CallResult Call(const std::string& path,
                  std::vector<nlohmann::ordered_json> args = {});
  // As Call, for the function of |owner_frame|'s window, called from the
  // script of |caller_frame| (e.g. a sub-frame calling window.top's object),
  // with the script stack the call comes from (innermost first).
  CallResult CallFrom(int64_t owner_frame,
                      int64_t caller_frame,
                      const std::string& path,
                      std::vector<nlohmann::ordered_json> args,
                      std::vector<ScriptFrame> stack = {});
  // Runs script (see page_script.h for the part of JavaScript the page
  // model speaks) in a frame (0 for the main frame).
  CallResult Eval(const std::string& code, int64_t frame_id = 0);
  // The value of window.<path>; null when absent.
  nlohmann::ordered_json Get(const std::string& path, int64_t frame_id = 0);
  // typeof window.<path>: "undefined", "object", "boolean", "number",
  // "string" or "function".
  std::string TypeOf(const std::string& path, int64_t frame_id = 0);
  // Whether window.<path> exists.
  bool Has(const std::string& path, int64_t frame_id = 0);

  // --- What the shell did to the page (after RunUntilIdle) ---
  std::vector<DispatchedEvent> events() const;
  // The events of |type| only.
  std::vector<DispatchedEvent> events(const std::string& type) const;
  std::vector<ExecutedScript> scripts() const;
  // Process messages both ways, in order.
  std::vector<RecordedMessage> messages() const;
  // The messages sent to |target| only.
  std::vector<RecordedMessage> messages(CefProcessId target) const;
  std::vector<HostCall> host_calls() const;
  // The body of the frame's current document.
  std::string document(int64_t frame_id = 0) const;
  void ClearRecords();

  // --- Page activity ---
  // Navigates the main frame as a link would.
  void Navigate(const std::string& url, bool user_gesture = true);
  // A new sub-frame of |parent| (0: main) named |name| that loads |url|.
  // Returns its id.
  int64_t AddFrame(const std::string& name,
                   const std::string& url,
                   int64_t parent = 0);
  void RemoveFrame(int64_t frame_id);
  // Navigates a frame as its own script would.
  void NavigateFrame(int64_t frame_id, const std::string& url);
  // window.open from |frame_id| (0: main). Returns the pop-up's browser, or
  // null when the client refused it.
  CefRefPtr<CefBrowser> OpenPopup(
      const std::string& url,
      const std::string& target_name = "_blank",
      bool user_gesture = true,
      cef_window_open_disposition_t disposition = WOD_NEW_FOREGROUND_TAB,
      int64_t frame_id = 0);
  void Console(cef_log_severity_t level,
               const std::string& message,
               const std::string& source,
               int line);
  // An exception no script of the frame caught.
  void ThrowUncaught(const std::string& message,
                     const std::string& script_url,
                     int line,
                     std::vector<ScriptFrame> stack = {},
                     int64_t frame_id = 0);
  // Drags files (full paths) over the view; returns whether the client let
  // the drag in.
  bool DragFiles(const std::vector<std::string>& paths,
                 cef_drag_operations_mask_t mask = DRAG_OPERATION_COPY);
  bool DragText(const std::string& text);
  // Opens the context menu; returns the items as shown.
  CefRefPtr<CefMenuModel> ContextMenu(bool editable = false,
                                      int64_t frame_id = 0);
  // Chooses a menu item; returns whether the client handled it.
  bool ContextMenuCommand(int command_id, int64_t frame_id = 0);
  // A key event reached the view; returns whether the client consumed it.
  bool KeyEvent(const CefKeyEvent& event);
  void CrashRenderer(cef_termination_status_t status = TS_PROCESS_CRASHED);

  // --- Off-screen pages ---
  // The colour of the next paints, as 0xAARRGGBB.
  void SetFillColor(uint32_t argb);
  // Draws the next paints instead (on TID_UI): |pixels| holds width *
  // height BGRA pixels, top row first. Null goes back to the fill colour.
  void SetPainter(
      std::function<void(uint8_t* pixels, int width, int height)> painter);
  // Paints the view once (GetViewRect, then OnPaint).
  void Paint();
  int paints() const;

  // --- Closing ---
  // While held, a close without force waits in the page's unload handlers.
  void HoldUnload();
  void ReleaseUnload();
  // The user closes the browser's window, without the API asking (see
  // InProcessBackend::CloseWindowByUser); runs until idle.
  void CloseWindowByUser();
  // The user asks to close the window the engine draws for the browser (its
  // close button, the window manager): the window's owner decides first
  // (EngineBrowser::WindowCloseRequested); runs until idle.
  void AskToCloseWindow();
  // The browser's window becomes the active window; runs until idle.
  void ActivateWindow();

 private:
  friend class InProcessEngine;
  TestPage(InProcessEngine* engine,
           CefRefPtr<EngineBrowser> browser,
           std::shared_ptr<PageRecord> record);

  int64_t Frame(int64_t frame_id) const;
  // Runs |fn| with the frame's global object on TID_RENDERER and waits;
  // nothing when the frame has no document.
  void WithGlobal(int64_t frame_id,
                  const std::function<void(CefRefPtr<CefV8Value>)>& fn);
  bool Drag(CefRefPtr<CefDragData> data, cef_drag_operations_mask_t mask);

  InProcessEngine* engine_ = nullptr;
  CefRefPtr<EngineBrowser> browser_;
  std::shared_ptr<PageRecord> record_;
};

// Owned by the test, on the test's thread (one per test; a second engine in
// the same process fails to start while the first runs).
class InProcessEngine {
 public:
  struct Options {
    // Delayed tasks follow a manual clock unless this is set.
    bool real_clock = false;
    CefRefPtr<CefApp> app;
    CefSettings settings;
  };

  InProcessEngine();
  explicit InProcessEngine(Options options);
  InProcessEngine(const InProcessEngine&) = delete;
  InProcessEngine& operator=(const InProcessEngine&) = delete;
  // Shuts the engine down as CefShutdown does: open browsers are closed by
  // force (their handlers run), queued tasks are dropped.
  ~InProcessEngine();

  bool started() const { return started_; }

  // --- Time and threads ---
  void AdvanceClock(int64_t ms);
  int64_t NowMs() const;
  bool RunUntilIdle(int64_t timeout_ms = kHarnessTimeoutMs);
  bool RunUntil(const std::function<bool()>& done,
                int64_t timeout_ms = kHarnessTimeoutMs);
  // Runs |fn| on |thread| and waits for it.
  bool RunOn(CefThreadId thread,
             std::function<void()> fn,
             int64_t timeout_ms = kHarnessTimeoutMs);

  // --- Browsers ---
  // CefBrowserHost::CreateBrowser, then runs until the engine is idle (the
  // browser exists, OnAfterCreated ran and the first load finished). Null
  // when the engine refused.
  CefRefPtr<CefBrowser> CreateBrowser(
      CefRefPtr<CefClient> client,
      const std::string& url,
      const CefBrowserSettings& settings = CefBrowserSettings(),
      const CefWindowInfo& window_info = CefWindowInfo());
  // An off-screen browser (window info set windowless).
  CefRefPtr<CefBrowser> CreateOffscreenBrowser(CefRefPtr<CefClient> client,
                                               const std::string& url);
  // The open browsers, oldest first.
  std::vector<CefRefPtr<CefBrowser>> browsers();
  TestPage page(CefRefPtr<CefBrowser> browser);
  TestPage page(int browser_id);

  // Canned answers for requests that no resource handler takes.
  void SetNetworkResponse(const std::string& url, NetworkResponse response);
  void SetNetworkResponse(const std::string& url,
                          int status,
                          const std::string& mime_type,
                          const std::string& body);

  InProcessBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<EngineContext> context_;
  InProcessBackend* backend_ = nullptr;  // Owned by context_.
  ManualClock* manual_clock_ = nullptr;  // Owned by context_; null if real.
  bool started_ = false;
};

// While alive, CefInitialize starts the in-process engine, for tests that
// drive the engine through the API's own start-up rather than through
// InProcessEngine; the engine chosen before comes back when it goes. Owned by
// the test, on the thread that calls CefInitialize.
class ScopedInProcessEngineForTesting {
 public:
  ScopedInProcessEngineForTesting();
  ScopedInProcessEngineForTesting(const ScopedInProcessEngineForTesting&) =
      delete;
  ScopedInProcessEngineForTesting& operator=(
      const ScopedInProcessEngineForTesting&) = delete;
  ~ScopedInProcessEngineForTesting();

 private:
  const BackendFactory previous_;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_ENGINE_H_
