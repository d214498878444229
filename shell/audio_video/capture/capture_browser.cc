#include "shell/audio_video/capture/capture_browser.h"

#include <utility>

#include "shell/audio_video/encoding/encoding_frame_queue.h"

namespace tsq_shell::audio_video {

CaptureBrowser::CaptureBrowser(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    core::PlatformUtilsBase* platform_utilities,
    scoped_refptr<CaptureApi> capture_api,
    const geometry::Size& size,
    int index)
    : platform_utilities_(platform_utilities),
      file_io_manager_(std::move(file_io_manager)),
      capture_api_(std::move(capture_api)),
      index_(index),
      window_rect_(0, 0, size.width, size.height) {}

CaptureBrowser::~CaptureBrowser() = default;

int CaptureBrowser::StartVideoCapture(H264VideoEncoderOptions&,
                                      const char*,
                                      bool) {
  return -1;
}

int CaptureBrowser::StartGifCapture(GifEncoderOptions&, bool) {
  return -1;
}

int CaptureBrowser::StoreFrame(int, int, int) {
  return kFrameEncoderFailed;
}

bool CaptureBrowser::CaptureImage(const char*,
                                  ImageFormat,
                                  int,
                                  int,
                                  const char*) {
  return false;
}

void CaptureBrowser::SetStatus(const char* status) {
  if (status == nullptr || *status == '\0')
    return;
  core::MutexLock lock(&status_lock_);
  status_ = status;
}

bool CaptureBrowser::VideoOrGifCaptureFinished(int video_id, bool completed) {
  return capture_api_ && capture_api_->VideoOrGifCaptureFinished(video_id,
                                                                  completed);
}

void CaptureBrowser::ImageCaptureFinished() {
  set_image_capture_state(kImageCaptureComplete);
}

void CaptureBrowser::CaptureFailed() {
  if (capture_api_)
    capture_api_->CaptureFailed();
}

bool CaptureBrowser::set_window_size(const geometry::Size&) {
  return false;
}

bool CaptureBrowser::CreateOffscreenBrowser() {
  return false;
}

bool CaptureBrowser::LoadCaptureApp(const std::string&) {
  return false;
}

void CaptureBrowser::Close() {}

CaptureBrowser::ImageCaptureState CaptureBrowser::image_capture_state() {
  core::MutexLock lock(&status_lock_);
  return image_capture_state_;
}

bool CaptureBrowser::browser_close_requested() {
  core::MutexLock lock(&browser_lock_);
  return browser_close_requested_;
}

std::string CaptureBrowser::status() {
  core::MutexLock lock(&status_lock_);
  return status_.empty() ? std::string("[]") : status_;
}

void CaptureBrowser::set_image_capture_state(ImageCaptureState state) {
  core::MutexLock lock(&status_lock_);
  if ((image_capture_state_ == kImageCaptureNotStarted &&
       state == kImageCaptureRunning) ||
      state == kImageCaptureFailed ||
      (image_capture_state_ != kImageCaptureFailed &&
       state == kImageCaptureComplete)) {
    image_capture_state_ = state;
  }
}

bool CaptureBrowser::capture_app_loaded() {
  core::MutexLock lock(&browser_lock_);
  return capture_app_loaded_;
}

bool CaptureBrowser::browser_has_closed() {
  core::MutexLock lock(&browser_lock_);
  return browser_has_closed_;
}

CefRect CaptureBrowser::window_rect() {
  core::MutexLock lock(&window_lock_);
  return window_rect_;
}

void CaptureBrowser::set_browser_creation_timeout_ms(int ms) {
  core::MutexLock lock(&browser_lock_);
  browser_creation_timeout_ms_ = ms;
}

void CaptureBrowser::set_max_store_frame_time(int ms) {
  core::MutexLock lock(&frame_lock_);
  max_store_frame_time_ms_ = ms;
}

CefRefPtr<CefRenderHandler> CaptureBrowser::GetRenderHandler() {
  return this;
}

bool CaptureBrowser::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  rect = window_rect();
  return true;
}

void CaptureBrowser::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  rect = window_rect();
}

bool CaptureBrowser::GetScreenPoint(CefRefPtr<CefBrowser>,
                                    int view_x,
                                    int view_y,
                                    int& screen_x,
                                    int& screen_y) {
  screen_x = view_x;
  screen_y = view_y;
  return true;
}

bool CaptureBrowser::GetScreenInfo(CefRefPtr<CefBrowser>,
                                   CefScreenInfo& screen_info) {
  const CefRect rect = window_rect();
  screen_info.device_scale_factor = 1.0f;
  screen_info.rect = rect;
  screen_info.available_rect = rect;
  return true;
}

void CaptureBrowser::OnPaint(CefRefPtr<CefBrowser>,
                             cef_paint_element_type_t,
                             const RectList&,
                             const void*,
                             int,
                             int) {}

CefRefPtr<CefLoadHandler> CaptureBrowser::GetLoadHandler() {
  return this;
}

void CaptureBrowser::OnLoadStart(CefRefPtr<CefBrowser>,
                                 CefRefPtr<CefFrame>,
                                 cef_transition_type_t) {}

void CaptureBrowser::OnLoadEnd(CefRefPtr<CefBrowser>,
                               CefRefPtr<CefFrame>,
                               int) {}

void CaptureBrowser::OnLoadError(CefRefPtr<CefBrowser>,
                                 CefRefPtr<CefFrame>,
                                 cef_errorcode_t,
                                 const CefString&,
                                 const CefString&) {}

CefRefPtr<CefLifeSpanHandler> CaptureBrowser::GetLifeSpanHandler() {
  return this;
}

void CaptureBrowser::OnAfterCreated(CefRefPtr<CefBrowser>) {}

void CaptureBrowser::OnBeforeClose(CefRefPtr<CefBrowser>) {}

CefRefPtr<CefRequestHandler> CaptureBrowser::GetRequestHandler() {
  return this;
}

CefRefPtr<CefResourceRequestHandler> CaptureBrowser::GetResourceRequestHandler(
    CefRefPtr<CefBrowser>,
    CefRefPtr<CefFrame>,
    CefRefPtr<CefRequest>,
    bool,
    bool,
    const CefString&,
    bool&) {
  return this;
}

CefRefPtr<CefResourceHandler> CaptureBrowser::GetResourceHandler(
    CefRefPtr<CefBrowser>,
    CefRefPtr<CefFrame>,
    CefRefPtr<CefRequest>) {
  return nullptr;
}

bool CaptureBrowser::ConvertToPngWrapper(const void*,
                                         int,
                                         int,
                                         const char*,
                                         std::string*) {
  return false;
}

bool CaptureBrowser::ConvertToJpgWrapper(const void*,
                                         int,
                                         int,
                                         int,
                                         const char*,
                                         std::string*) {
  return false;
}

bool CaptureBrowser::CreateBrowserWrapper(const CefWindowInfo&,
                                          CefRefPtr<CefClient>,
                                          const CefString&,
                                          const CefBrowserSettings&,
                                          CefRefPtr<CefDictionaryValue>,
                                          const CefRequestContextSettings&) {
  return false;
}

}  // namespace tsq_shell::audio_video
