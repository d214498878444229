// The frames of an off-screen page under the Chromium engine. The page lives
// in the headless shell, which draws a frame only when asked: a thread of the
// capture's own creates the page's target, hands it to the page, asks for
// frames until the page has loaded, and then produces frames one interval
// apart, each handed to the render handler before the next is drawn.
#ifndef TSQ_PLATFORM_CEF_OFFSCREEN_CAPTURE_H_
#define TSQ_PLATFORM_CEF_OFFSCREEN_CAPTURE_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cef/engine_browser.h"
#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/devtools_client.h"

namespace tsq_platform::cef_engine {

// Owned by its page, which must outlive the capture thread (Stop joins it).
// Start and Stop are called on any thread but the capture thread; the other
// methods on any thread.
class OffscreenCapture {
 public:
  // The headless shell, started on first use; null with |error| set when it
  // cannot start. May block while it starts.
  using HeadlessProcess =
      std::function<devtools::BrowserProcess*(std::string* error)>;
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
  void Start(HeadlessProcess headless,
             Attach attach,
             CefRect rect,
             std::string url);
  // Ends the capture thread and waits for it (unless called on it).
  void Stop();

  // A hidden view gets no frames.
  void SetHidden(bool hidden) { hidden_ = hidden; }
  // The page's main frame has finished loading: frames come one interval
  // apart from now on.
  void SetMainLoaded() { main_loaded_ = true; }
  // Where the time of the frames so far went.
  devtools::BeginFrameCapturer::Timing timing() const;

 private:
  void Run(HeadlessProcess headless,
           Attach attach,
           CefRect rect,
           const std::string& url);

  const CefRefPtr<EngineBrowser> browser_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> main_loaded_{false};
  std::atomic<bool> hidden_{false};

  // --- Guarded by mu_ ---
  mutable std::mutex mu_;
  devtools::BeginFrameCapturer::Timing timing_;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_OFFSCREEN_CAPTURE_H_
