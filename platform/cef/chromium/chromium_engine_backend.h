// The engine that drives a real Chromium over its debugging pipe. Each
// windowed browser of the API is one page target of a shared browser
// process, each off-screen browser a page of a headless shell of its own; its
// requests are paused by the Fetch domain and offered to the client's
// resource handlers on TID_IO exactly as the in-process engine offers them,
// and the page's navigation, load and console activity comes back as the
// usual handler calls. Cross-origin iframes are separate targets and get the
// same interception as the page that holds them.
//
// This is the engine CefInitialize starts once UseChromiumEngine()
// (engine_selection.h) chose it, with the engine's options.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_BACKEND_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_BACKEND_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/chromium/chromium_engine_options.h"
#include "platform/cef/engine/engine_backend.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/devtools_endpoint.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/loopback_upload_server.h"

namespace tsq_platform::cef_engine {

class ChromiumPage;

// Owned by the engine context. Thread-safe; mu_ guards the tables and is
// never held while the browser, a handler or an API object runs.
class ChromiumEngineBackend : public EngineBackend {
 public:
  explicit ChromiumEngineBackend(ChromiumEngineOptions options);
  ChromiumEngineBackend(const ChromiumEngineBackend&) = delete;
  ChromiumEngineBackend& operator=(const ChromiumEngineBackend&) = delete;
  ~ChromiumEngineBackend() override;

  // The browser process while the engine runs (for tests and automation).
  devtools::BrowserProcess* process() const { return process_.get(); }
  // The developer-tools endpoint while the engine runs with one (for
  // tests).
  devtools::DevToolsEndpoint* devtools_endpoint() const {
    return devtools_endpoint_.get();
  }
  // The page session of a browser; invalid when the browser has none yet.
  devtools::DevToolsSession PageSession(int browser_id);
  // Where the frames of an off-screen browser spent their time so far
  // (waiting for the browser, decoding); false for an unknown browser.
  bool CaptureTiming(int browser_id,
                     devtools::BeginFrameCapturer::Timing* timing);
  // The page target of a browser; empty when it has none yet.
  std::string TargetId(int browser_id);
  // The developer-tools page of a browser, connected through the debugging
  // port (the engine's endpoint unless the port is open to all users);
  // empty without a remote-debugging port or a page.
  std::string DevToolsUrl(int browser_id);
  // Starts a headless shell for an off-screen browser (each has its own);
  // null with |error| set when it cannot start. Blocks while it starts.
  std::unique_ptr<devtools::BrowserProcess> LaunchHeadless(std::string* error);
  // The process id of an off-screen browser's headless shell; -1 when it
  // has none (yet).
  pid_t CapturePid(int browser_id);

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
  void RunUnloadHandlers(CefRefPtr<EngineBrowser> browser) override;
  void ClosePage(CefRefPtr<EngineBrowser> browser) override;
  CefWindowHandle GetWindowHandle(CefRefPtr<EngineBrowser> browser) override;
  void SetFocus(CefRefPtr<EngineBrowser> browser, bool focus) override;
  void SetZoomLevel(CefRefPtr<EngineBrowser> browser, double level) override;
  void WasResized(CefRefPtr<EngineBrowser> browser) override;
  void WasHidden(CefRefPtr<EngineBrowser> browser, bool hidden) override;
  void InterceptionChanged(CefRefPtr<EngineBrowser> browser) override;
  void Invalidate(CefRefPtr<EngineBrowser> browser,
                  cef_paint_element_type_t type) override;
  void SendKeyEvent(CefRefPtr<EngineBrowser> browser,
                    const CefKeyEvent& event) override;
  void InsertText(CefRefPtr<EngineBrowser> browser,
                  const CefString& text) override;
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
  // A lossless screenshot of a windowed page; false off-screen.
  bool CaptureViewBGRA(CefRefPtr<EngineBrowser> browser,
                       std::vector<uint8_t>* pixels,
                       int* width,
                       int* height) override;
  void ShowDevTools(CefRefPtr<EngineBrowser> browser) override;
  void CloseDevTools(CefRefPtr<EngineBrowser> browser) override;
  // Windowed pages only: an isolated world of the main frame reports the
  // user's input through a binding of its own.
  int AddInputObserver(CefRefPtr<EngineBrowser> browser,
                       CefInputObserver observer) override;
  // Hands the observer what the page reported before the call first.
  void RemoveInputObserver(int id) override;

 private:
  struct BlobStoreSizing;
  struct InputObserver {
    devtools::DevToolsSession session;
    devtools::SubscriptionId subscription = 0;
    std::string binding;
    std::string script_id;
  };

  std::shared_ptr<ChromiumPage> page(int browser_id);
  // Ends an input observer at once, dropping reports still on their way.
  void ForgetInputObserver(int id);
  // Reader thread: the browser's pipe closed without the engine asking. It
  // was lost unless it quit after its last window had closed; either way
  // its windows went with it.
  void OnBrowserGone(devtools::BrowserProcess* process,
                     const std::string& reason);
  // Every windowed browser closes as after a forced close. Any thread.
  void CloseWindowedBrowsers();
  void CreateOffscreenPage(CefRefPtr<EngineBrowser> browser,
                           const std::string& url);
  // Opens an application window of the browser's own for the page, which
  // loads |url| in it; false when the window cannot be asked for.
  bool OpenAppWindow(const devtools::DevToolsSession& root,
                     std::weak_ptr<ChromiumPage> page,
                     const std::string& url);
  // Creates a page target for the page, which loads |url| in it.
  static void CreateTarget(const devtools::DevToolsSession& root,
                           std::weak_ptr<ChromiumPage> page,
                           const std::string& url);
  // Attaches to |target| and hands it to the page, which loads |url|.
  static void AttachPage(const devtools::DevToolsSession& root,
                         std::weak_ptr<ChromiumPage> page,
                         const std::string& target,
                         const std::string& url);

  const ChromiumEngineOptions options_;
  // Set by Start; 0 when the browser has no debugging server of its own.
  int remote_debugging_port_ = 0;
  std::unique_ptr<devtools::BrowserProcess> process_;
  std::unique_ptr<devtools::LoopbackStreamServer> stream_server_;
  std::unique_ptr<devtools::LoopbackUploadServer> upload_server_;
  // Serves the debugging port for this user alone; null without a port or
  // when the port is the browser's own.
  std::unique_ptr<devtools::DevToolsEndpoint> devtools_endpoint_;

  // --- Guarded by mu_ ---
  std::mutex mu_;
  std::map<int, std::shared_ptr<ChromiumPage>> pages_;
  // Where the pages' bridge scripts send their calls; secret for the run.
  std::string bridge_url_;
  bool stopped_ = true;
  // The browser process has gone; later windowed browsers close at once.
  bool lost_ = false;
  // A windowed browser was created since the start.
  bool had_windowed_page_ = false;
  std::map<int, InputObserver> input_observers_;
  int next_input_observer_id_ = 1;
  // The page the browser started with, until a browser takes it over.
  std::string initial_target_;
  // The browser's Blob store being sized on that page; its first browser
  // takes the page over once that is done.
  std::shared_ptr<BlobStoreSizing> blob_store_sizing_;
  // Application windows asked for so far; names each one's first page.
  std::atomic<int> app_windows_opened_{0};
  // How long a later window may take to appear before its page goes to a
  // tab instead; a browser start on a busy machine takes seconds.
  static constexpr int64_t kAppWindowWaitMs = 30000;
  // How long a removed input observer waits for the page's last reports.
  static constexpr std::chrono::milliseconds kInputObserverDrainTimeout{5000};
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_BACKEND_H_
