#include "platform/cef/chromium/offscreen_capture.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <utility>
#include <vector>

#include "platform/devtools/targets.h"
#include "platform/log.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;

namespace {

// How long a stopped page's shell may take to close before it is ended.
constexpr std::chrono::milliseconds kShutdownGrace{2000};

cef_termination_status_t TerminationStatus(int wait_status) {
  if (wait_status != -1 && WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    return signal == SIGKILL || signal == SIGTERM ? TS_PROCESS_WAS_KILLED
                                                  : TS_PROCESS_CRASHED;
  }
  return TS_ABNORMAL_TERMINATION;
}

// The page the shell opened at its start, when it is its only one. The
// shell gives it begin-frame control, as it was started with it, and the
// view's size as its window's. Taking it over leaves the shell one page's
// renderer to start instead of two: with several shells starting at once,
// that start was the longest wait before the capture page could load, as
// the page's set-up and its first frame both wait for it.
std::string StartupPage(const dt::DevToolsSession& browser) {
  std::vector<dt::TargetInfo> pages;
  std::string ignored;
  if (!dt::ListPageTargets(browser, &pages, &ignored) || pages.size() != 1)
    return std::string();
  return pages.front().target_id;
}

}  // namespace

OffscreenCapture::OffscreenCapture(CefRefPtr<EngineBrowser> browser)
    : browser_(std::move(browser)) {}

OffscreenCapture::~OffscreenCapture() {
  Stop();
}

void OffscreenCapture::Start(Launch launch,
                             Attach attach,
                             CefRect rect,
                             std::string url) {
  thread_ = std::thread(
      [this, launch = std::move(launch), attach = std::move(attach), rect,
       url = std::move(url)] { Run(launch, attach, rect, url); });
}

void OffscreenCapture::Stop() {
  stop_ = true;
  dt::BrowserProcess* process = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_down_ = true;
    process = process_.get();
    paint_requested_cv_.notify_all();
  }
  // Ending the shell first fails any frame the thread waits for, so it
  // notices the stop at once; the process object itself stays.
  if (process)
    process->Shutdown(kShutdownGrace);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void OffscreenCapture::FollowViewRect(const dt::DevToolsSession& session,
                                      int* width,
                                      int* height) {
  struct Fence {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    CefRect rect;
  };
  auto fence = std::make_shared<Fence>();
  browser_->QueryViewRect(base::BindOnce(
      [](std::shared_ptr<Fence> f, CefRect r) {
        std::lock_guard<std::mutex> lock(f->mu);
        f->done = true;
        f->rect = r;
        f->cv.notify_all();
      },
      fence));
  std::unique_lock<std::mutex> lock(fence->mu);
  while (!fence->done && !stop_)
    fence->cv.wait_for(lock, std::chrono::milliseconds(50));
  if (fence->done && fence->rect.width > 0 && fence->rect.height > 0 &&
      (fence->rect.width != *width || fence->rect.height != *height)) {
    *width = fence->rect.width;
    *height = fence->rect.height;
    session.Send("Emulation.setDeviceMetricsOverride",
                 {{"width", *width},
                  {"height", *height},
                  {"deviceScaleFactor", 1},
                  {"mobile", false}});
  }
}

void OffscreenCapture::RequestPaint() {
  std::lock_guard<std::mutex> lock(mu_);
  paint_requested_ = true;
  paint_requested_cv_.notify_all();
}

bool OffscreenCapture::NextFrameDrawn(
    bool on_request,
    bool pipelined,
    std::chrono::duration<double, std::milli> pause) {
  if (!on_request)
    return true;
  std::unique_lock<std::mutex> lock(mu_);
  if (!pipelined) {
    paint_requested_cv_.wait_for(
        lock, pause, [this] { return paint_requested_ || shut_down_; });
  }
  const bool drawn = paint_requested_;
  paint_requested_ = false;
  return drawn;
}

dt::BeginFrameCapturer::Timing OffscreenCapture::timing() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timing_;
}

pid_t OffscreenCapture::pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return process_ && !shut_down_ ? process_->pid() : -1;
}

void OffscreenCapture::ReportStopped(const std::string& error) {
  std::string why = error;
  int status = -1;
  dt::BrowserProcess* process = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    process = process_.get();
    if (!lost_reason_.empty())
      why = lost_reason_;
  }
  if (process && !process->client()->IsConnected()) {
    // The pipe closes as the shell dies; its status follows at once. Reaped
    // here, it leaves no zombie behind.
    why += " (" + process->DescribeEnd(std::chrono::seconds(1)) + ")";
    process->HasExited(&status);
  }
  TSQ_PLATFORM_LOG(kWarning, "Off-screen painting stopped: " + why);
  browser_->RenderSideTerminated(TerminationStatus(status));
}

void OffscreenCapture::Run(Launch launch,
                           Attach attach,
                           CefRect rect,
                           const std::string& url) {
  std::string error;
  std::unique_ptr<dt::BrowserProcess> launched =
      launch(std::max(rect.width, 1), std::max(rect.height, 1), &error);
  dt::BrowserProcess* process = launched.get();
  if (process) {
    process->client()->SetDisconnectHandler([this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(mu_);
      lost_reason_ = reason;
    });
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      process_ = std::move(launched);
      stopped = shut_down_;
    }
    if (stopped) {
      // Stopped while the shell started.
      process->Shutdown(kShutdownGrace);
      return;
    }
  }
  std::string target;
  std::string session_id;
  if (process) {
    dt::CreateTargetOptions options;
    options.width = std::max(rect.width, 1);
    options.height = std::max(rect.height, 1);
    options.enable_begin_frame_control = true;
    target = StartupPage(process->browser_session());
    if (target.empty()) {
      target =
          dt::CreatePageTarget(process->browser_session(), options, &error);
    }
    if (!target.empty())
      session_id =
          dt::AttachToTarget(process->browser_session(), target, &error);
  }
  if (stop_)
    return;
  if (session_id.empty()) {
    TSQ_PLATFORM_LOG(kError, "The off-screen page did not start: " + error);
    browser_->FailLoad(browser_->main_frame_id(), ERR_FAILED, "net::ERR_FAILED",
                       url);
    return;
  }
  dt::DevToolsSession session(process->client(), session_id);
  dt::BeginFrameCapturer capturer(session);
  if (!capturer.Enable(&error)) {
    if (!stop_)
      ReportStopped(error);
    return;
  }
  attach(process->client(), target, session_id);
  const int rate = std::max(browser_->GetWindowlessFrameRate(), 1);
  const double interval = 1000.0 / rate;
  // The page needs frames to get through its load at all. A page that does
  // not finish loading still gets its frames afterwards.
  if (!capturer.PumpUntil([this] { return stop_ || main_loaded_; },
                          std::chrono::seconds(30), interval, &error) &&
      !process->client()->IsConnected()) {
    if (!stop_)
      ReportStopped(error);
    return;
  }
  if (!Paint(capturer, session, rect, &error) && !stop_)
    ReportStopped(error);
}

bool OffscreenCapture::Paint(dt::BeginFrameCapturer& capturer,
                             const dt::DevToolsSession& session,
                             CefRect rect,
                             std::string* error) {
  const int rate = std::max(browser_->GetWindowlessFrameRate(), 1);
  const double interval = 1000.0 / rate;
  int width = std::max(rect.width, 1);
  int height = std::max(rect.height, 1);
  const bool on_request = browser_->window_info().external_begin_frame_enabled;
  const std::chrono::duration<double, std::milli> pause(interval);
  dt::BeginFrameCapturer::FrameRequest pending;
  bool drawn = false;
  while (!stop_) {
    if (!pending.pending()) {
      if (hidden_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      drawn = NextFrameDrawn(on_request, /*pipelined=*/false, pause);
      if (stop_)
        break;
      // Painted only when asked, the view learns of a new size before the
      // frame that is to show it, not from the paint after it.
      if (drawn && on_request && resized_.exchange(false))
        FollowViewRect(session, &width, &height);
      pending = capturer.RequestFrame(interval, drawn);
    }
    // The browser draws the next frame while this one is decoded and
    // delivered.
    dt::BeginFrameCapturer::FrameRequest next;
    bool next_drawn = false;
    dt::Bitmap bitmap;
    {
      std::lock_guard<std::mutex> lock(spare_->mu);
      bitmap.bgra.swap(spare_->pixels);
    }
    if (!capturer.CollectFrame(&pending, &bitmap, error, [&] {
          if (hidden_ || stop_)
            return;
          // Undrawn frames keep their pace; only a paint asked for already
          // goes ahead at once.
          next_drawn = NextFrameDrawn(on_request, /*pipelined=*/true, pause);
          if (next_drawn || !on_request)
            next = capturer.RequestFrame(interval, /*draw=*/true);
        })) {
      return false;
    }
    // A drawn frame that brought no image yet (the renderer had no content
    // ready) leaves the request standing for the next one.
    if (on_request && drawn && (bitmap.width <= 0 || bitmap.height <= 0))
      RequestPaint();
    pending = std::move(next);
    drawn = next_drawn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      timing_ = capturer.timing();
    }
    if (bitmap.width <= 0 || bitmap.height <= 0) {
      // An undrawn frame leaves the storage for the next drawn one.
      std::lock_guard<std::mutex> lock(spare_->mu);
      bitmap.bgra.swap(spare_->pixels);
      continue;
    }
    const int w = bitmap.width;
    const int h = bitmap.height;
    browser_->Paint(PET_VIEW, {CefRect(0, 0, w, h)}, std::move(bitmap.bgra), w,
                    h,
                    base::BindOnce(
                        [](std::shared_ptr<SparePixels> spare,
                           std::vector<uint8_t> pixels) {
                          std::lock_guard<std::mutex> lock(spare->mu);
                          spare->pixels.swap(pixels);
                        },
                        spare_));
    // Painted every interval, a frame is delivered only once the one before
    // it has reached the render handler, so paints never pile up; the view
    // rect read on the way says whether the view changed size. Painted only
    // when asked, paints come no faster than the requests for them, and the
    // view is read only once marked resized: a read waits for the UI thread,
    // which every view and the main window share, once a frame per view.
    if (!on_request || resized_.exchange(false))
      FollowViewRect(session, &width, &height);
  }
  return true;
}

}  // namespace tsq_platform::cef_engine
