// The frames of an off-screen page under the Chromium engine. The page lives
// in a headless shell of its own, which draws a frame only when asked: a
// thread of the capture's own starts the shell at the view's size, takes
// over the page the shell opened at its start (or creates one), hands it to
// the page, asks for frames until the page has loaded, and then produces
// frames one interval apart. The next frame is asked for before the last one
// is decoded and handed to the render handler, so the browser draws while
// the shell decodes; frames still reach the handler in order.
//
// Each page gets its own shell: pages sharing one stalled there, and the
// drawing of separate shells runs side by side on separate processors.
//
// A view created with external begin frames (CefWindowInfo::
// external_begin_frame_enabled) is drawn only when its client asks
// (Invalidate): taking a frame's pixels costs the browser many times what
// drawing it does, and a client that stores frames needs only the paint that
// shows a frame complete. Between requests the page's frames still run, one
// interval apart and undrawn, so its timers, animations and animation-frame
// callbacks go on; a request wakes the capture thread at once.
//
// When painting stops without the page asking (a frame request failed, the
// shell died or its pipe closed), the log says why and the client hears
// OnRenderProcessTerminated.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_OFFSCREEN_CAPTURE_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_OFFSCREEN_CAPTURE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/engine/engine_browser.h"
#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/devtools_client.h"

namespace tsq_platform::cef_engine {

// Owned by its page, which must outlive the capture thread (Stop joins it).
// Start and Stop are called on any thread but the capture thread and the
// shell's reader thread; the other methods on any thread.
class OffscreenCapture {
 public:
  // Starts a headless shell for the page, whose start-up page is |width| x
  // |height|; null with |error| set when it cannot start. Blocks while it
  // starts.
  using Launch = std::function<std::unique_ptr<
      devtools::BrowserProcess>(int width, int height, std::string* error)>;
  // Capture thread: the page's target |target_id| exists in the browser of
  // |client|, attached as |session_id|; the page takes it over and loads.
  using Attach = std::function<void(devtools::DevToolsClient* client,
                                    const std::string& target_id,
                                    const std::string& session_id)>;

  explicit OffscreenCapture(CefRefPtr<EngineBrowser> browser);
  OffscreenCapture(const OffscreenCapture&) = delete;
  OffscreenCapture& operator=(const OffscreenCapture&) = delete;
  ~OffscreenCapture();

  // Starts the capture thread for a view of |rect| showing |url|. Once only.
  void Start(Launch launch, Attach attach, CefRect rect, std::string url);
  // Ends the capture thread and its shell and waits for both (the thread
  // unless called on it). The client of the shell stays valid, closed,
  // until the capture is destroyed.
  void Stop();

  // A hidden view gets no frames.
  void SetHidden(bool hidden) { hidden_ = hidden; }
  // The page's main frame has finished loading: frames come one interval
  // apart from now on.
  void SetMainLoaded() { main_loaded_ = true; }
  // The client wants the view drawn: the next frame is drawn and painted.
  void RequestPaint();
  // The view may have changed size.
  void ViewResized() { resized_ = true; }
  // Where the time of the frames so far went.
  devtools::BeginFrameCapturer::Timing timing() const;
  // The shell's process id while it runs; -1 before and after.
  pid_t pid() const;

 private:
  void Run(Launch launch, Attach attach, CefRect rect, const std::string& url);
  // Produces frames until Stop or a failure; false with |error| set then.
  bool Paint(devtools::BeginFrameCapturer& capturer,
             const devtools::DevToolsSession& session,
             CefRect rect,
             std::string* error);
  // Whether the next frame is drawn. Painting on request, waits at most
  // |pause| for a request when none is there yet (never while |pipelined|).
  bool NextFrameDrawn(bool on_request,
                      bool pipelined,
                      std::chrono::duration<double, std::milli> pause);
  // Waits until the UI thread has read the view rect (and so has handled
  // every paint before), and sizes the page to it when it is not
  // |width| x |height| any more.
  void FollowViewRect(const devtools::DevToolsSession& session,
                      int* width,
                      int* height);
  // Painting stopped unasked: logs why and tells the client.
  void ReportStopped(const std::string& error);

  const CefRefPtr<EngineBrowser> browser_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> main_loaded_{false};
  std::atomic<bool> hidden_{false};
  std::atomic<bool> resized_{false};

  // Pixel storage a paint left behind, for the next frame to be decoded
  // into: frames circulate through the same few buffers instead of each
  // being allocated, cleared and faulted in anew. Shared with the paints in
  // flight, which may outlive this object.
  struct SparePixels {
    std::mutex mu;
    std::vector<uint8_t> pixels;  // Guarded by mu.
  };
  const std::shared_ptr<SparePixels> spare_ = std::make_shared<SparePixels>();

  // --- Guarded by mu_ ---
  mutable std::mutex mu_;
  devtools::BeginFrameCapturer::Timing timing_;
  std::unique_ptr<devtools::BrowserProcess> process_;
  bool shut_down_ = false;
  // Why the shell's pipe closed, when it did unasked.
  std::string lost_reason_;
  // A paint was asked for and no frame has been drawn for it yet.
  bool paint_requested_ = false;
  std::condition_variable paint_requested_cv_;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_OFFSCREEN_CAPTURE_H_
