/*
 * Drives an off-screen page from one thread, which Run occupies from start to finish. It opens a
 * target and session, pumps frames without pixels until the main frame has loaded, then loops:
 * draw a bitmap, paint it, wait for the render handler. Other threads steer the loop only through
 * the atomics stop_, main_loaded_ and hidden_, which it polls, and they read timing_ under mu_.
 */
#include "platform/cef/offscreen_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/devtools/targets.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;

OffscreenCapture::OffscreenCapture(CefRefPtr<EngineBrowser> browser)
    : browser_(std::move(browser)) {}

OffscreenCapture::~OffscreenCapture() {
  Stop();
}

void OffscreenCapture::Start(HeadlessProcess headless,
                             Attach attach,
                             CefRect rect,
                             std::string url) {
  thread_ = std::thread(
      [this, headless = std::move(headless), attach = std::move(attach), rect,
       url = std::move(url)] { Run(headless, attach, rect, url); });
}

void OffscreenCapture::Stop() {
  stop_ = true;
  // A thread cannot join itself, so a call on the capture thread only sets stop_. joinable() is
  // false before Start and after an earlier join, which lets the destructor call Stop again.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

dt::BeginFrameCapturer::Timing OffscreenCapture::timing() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timing_;
}

void OffscreenCapture::Run(HeadlessProcess headless,
                           Attach attach,
                           CefRect rect,
                           const std::string& url) {
  std::string error;
  dt::BrowserProcess* process = headless(&error);
  std::string target;
  std::string session_id;
  if (process) {
    dt::CreateTargetOptions options;
    options.width = std::max(rect.width, 1);
    options.height = std::max(rect.height, 1);
    options.enable_begin_frame_control = true;
    target = dt::CreatePageTarget(process->browser_session(), options, &error);
    if (!target.empty())
      session_id =
          dt::AttachToTarget(process->browser_session(), target, &error);
  }
  // A missing process, target or session each leaves session_id empty, so all three end here, and
  // the browser is told that its load failed.
  if (session_id.empty()) {
    fprintf(stderr, "The off-screen page did not start: %s\n", error.c_str());
    browser_->FailLoad(browser_->main_frame_id(), ERR_FAILED, "net::ERR_FAILED",
                       url);
    return;
  }
  dt::DevToolsSession session(process->client(), session_id);
  dt::BeginFrameCapturer capturer(session);
  if (!capturer.Enable(&error)) {
    fprintf(stderr, "Frame control failed: %s\n", error.c_str());
    return;
  }
  // Must come before the pumping: the page begins its load once it has the session, and the
  // pumping waits for that load.
  attach(process->client(), target, session_id);
  const int rate = std::max(browser_->GetWindowlessFrameRate(), 1);
  // Milliseconds per frame: a rate of 50 gives 20. The floor of 1 above rules out division by
  // zero.
  const double interval = 1000.0 / rate;
  // The page needs frames to get through its load at all.
  capturer.PumpUntil([this] { return stop_ || main_loaded_; },
                     std::chrono::seconds(30), interval, &error);
  // The size the page was last given, starting with that of its target.
  int width = std::max(rect.width, 1);
  int height = std::max(rect.height, 1);
  while (!stop_) {
    // No frame is requested while hidden, so the page's frame clock stands still too.
    if (hidden_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    dt::Bitmap bitmap;
    if (!capturer.BeginFrame(interval, &bitmap, &error))
      break;
    {
      std::lock_guard<std::mutex> lock(mu_);
      timing_ = capturer.timing();
    }
    // Until the renderer has delivered a first picture, a drawn frame can come back empty; a later
    // one brings it.
    if (bitmap.width <= 0 || bitmap.height <= 0)
      continue;
    // The next frame is drawn only once this one has reached the render
    // handler, so paints never pile up; the view rect read on the way says
    // whether the view changed size.
    struct Fence {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      CefRect rect;
    };
    // Shared with the callback, which may still run after a stop has ended the wait and this
    // iteration.
    auto fence = std::make_shared<Fence>();
    const int w = bitmap.width;
    const int h = bitmap.height;
    browser_->Paint(PET_VIEW, {CefRect(0, 0, w, h)}, std::move(bitmap.bgra), w,
                    h);
    browser_->QueryViewRect(base::BindOnce(
        [](std::shared_ptr<Fence> f, CefRect r) {
          std::lock_guard<std::mutex> lock(f->mu);
          f->done = true;
          f->rect = r;
          f->cv.notify_all();
        },
        fence));
    std::unique_lock<std::mutex> lock(fence->mu);
    // Stop does not notify cv, so the wait wakes every 50 ms to look at stop_; otherwise the join
    // could hang on a callback that never comes.
    while (!fence->done && !stop_)
      fence->cv.wait_for(lock, std::chrono::milliseconds(50));
    // An empty rect is ignored. A change from 800x600 to 1024x600 sends one override, since the
    // stored size then matches.
    if (fence->done && fence->rect.width > 0 && fence->rect.height > 0 &&
        (fence->rect.width != width || fence->rect.height != height)) {
      width = fence->rect.width;
      height = fence->rect.height;
      session.Send("Emulation.setDeviceMetricsOverride",
                   {{"width", width},
                    {"height", height},
                    {"deviceScaleFactor", 1},
                    {"mobile", false}});
    }
  }
}

}  // namespace tsq_platform::cef_engine
