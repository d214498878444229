/*
 * Runs an off-screen browser that draws a capture page and turns its paints into video frames or
 * stills. The UI thread leaves the newest paint in a slot; a capture call swaps it into the frame
 * buffer, checks the colour in the bottom row, and hands the pixels to the encoder queue or an
 * image file. That bottom row, the detection row, belongs to the view but not to the picture. The
 * page's files and its control requests are answered here too, on the IO thread.
 * CreateOffscreenBrowser must succeed before LoadCaptureApp, and the browser has to be closed
 * before this object goes away.
 */
#include "shell/audio_video/capture/capture_browser.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_parser.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine/intercepted_urls.h"
#include "shell/audio_video/capture/capture_app_handler.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/folder_confinement.h"
#include "shell/core/image_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/path_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/thread_check.h"
#include "shell/core/time_utils.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/forbidden_resource_handler.h"

namespace tsq_shell::audio_video {
namespace {

// Compared as text with the origin of the frame's URL, so it must match the address LoadCaptureApp
// builds from kCapturePageHost. Otherwise the page's own control requests would be answered as
// forbidden.
constexpr char kCapturePageOrigin[] = "https://tsq-video-capture2020.tsq";

// Whether a request of `frame` comes from the capture page itself: its main
// frame showing a document of the page's origin, and, when the request
// names an origin, that same origin.
bool FromCapturePage(CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request) {
  if (!frame || !frame->IsMain())
    return false;
  if (core::GetUrlOrigin(frame->GetURL().ToString().c_str()) !=
      kCapturePageOrigin) {
    return false;
  }
  // Browsers leave this header out of some requests, so its absence is no reason to refuse. The
  // frame's address has been checked by then.
  const std::string origin = request->GetHeaderByName("Origin").ToString();
  return origin.empty() || origin == kCapturePageOrigin;
}

}  // namespace

// Creates no browser yet. The given size includes the detection row and answers GetViewRect from
// the first callback on. platform_utilities is kept as a plain pointer and must still be alive
// when CreateOffscreenBrowser runs.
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

CaptureBrowser::~CaptureBrowser() {
  // OnBeforeClose clears browser_, so this reports a browser whose close never completed. It does
  // not close it.
  if (browser_ && !browser_has_closed_) {
    TSQ_LOG(ERROR)
        << "Capture browser's off-screen browser was not properly closed.";
  }
}

// --- CaptureAppApi ---

int CaptureBrowser::StartVideoCapture(H264VideoEncoderOptions& options,
                                      const char* audio_mix,
                                      bool dump_frames) {
  {
    // StoreFrame reads the flag under the same lock. The lock is dropped before the resize, which
    // takes other locks and calls into the engine.
    core::MutexLock lock(&frame_lock_);
    dump_frames_ = dump_frames;
  }
  // The handler turns -1 into a 500. The size is tried first, so the window has its new size even
  // when there is no capture API.
  if (!set_window_size(options.size) || !capture_api_)
    return -1;
  // The encoder never sees the detection row.
  H264VideoEncoderOptions encoded = options;
  // Works on a copy, so the caller's options keep their height: a 640x361 view is encoded as
  // 640x360.
  encoded.size.height -= 1;
  return capture_api_->StartVideoCapture(encoded, audio_mix ? audio_mix : "");
}

int CaptureBrowser::StartGifCapture(GifEncoderOptions& options,
                                    bool dump_frames) {
  {
    core::MutexLock lock(&frame_lock_);
    dump_frames_ = dump_frames;
  }
  if (!set_window_size(options.size) || !capture_api_)
    return -1;
  GifEncoderOptions encoded = options;
  // Same rule as for video: the picture is one row shorter than the view.
  encoded.size.height -= 1;
  return capture_api_->StartGifCapture(encoded);
}

// Waits for the paint that shows frame_color, dumps it if asked, and passes it to the queue. The
// view size is read once at the start, so the wait, the length and the dump agree even if the
// window is resized meanwhile. The frame lock is held to the end, so one capture at a time uses
// the frame buffer.
int CaptureBrowser::StoreFrame(int video_id, int frame, int frame_color) {
  const geometry::Size view = window_size();
  const std::string page_folder = capture_page_folder();
  core::MutexLock lock(&frame_lock_);
  // Time ran out or the page's process is gone. The handler answers this result with 500 and fails
  // the capture.
  if (!WaitPaintComplete(frame_color, view))
    return kFrameEncoderFailed;
  // Null after a successful wait means frame_color was -1 and no paint of this size had come.
  const uint8_t* pixels = FrameFor(view);
  // Every row but the detection row, counted in 64 bits: a frame that does
  // not fit the int lengths of the queue is refused, never cut short.
  const int length = BgraFrameLength({view.width, view.height - 1});
  if (pixels && length < 0) {
    TSQ_LOG(ERROR) << "Capture frame of this size cannot be stored: "
                   << view.width << "x" << view.height - 1;
    return kFrameRejected;
  }
  // Has to come before the hand-over below, after which the buffer may no longer hold the frame.
  if (pixels && dump_frames_)
    SaveBuffer(page_folder, frame, view);
  if (!capture_api_)
    return kFrameRejected;
  if (!pixels)
    return capture_api_->StoreFrame(video_id, frame, nullptr, 0);
  // The queue takes the frame buffer's memory rather than copying it; what
  // it gives back in exchange holds no frame.
  const uint8_t* memory = frame_buffer_.data();
  // Pointer and size are noted so that an exchange of the buffer can be recognised afterwards.
  const size_t size = frame_buffer_.size();
  const int result = capture_api_->StoreFrameTakingPixels(
      video_id, frame, &frame_buffer_, length);
  // An unchanged buffer means the queue did not take the frame, for instance because it was busy.
  // The paint then stays usable, and a repeated request for the same colour succeeds without a new
  // one. After an exchange the flag hides the foreign memory from FrameFor until the next paint is
  // swapped in.
  if (frame_buffer_.data() != memory || frame_buffer_.size() != size)
    frame_taken_ = true;
  return result;
}

// Takes one still. A capture that has failed or completed refuses further stills, while one that
// is running accepts more, so a page can write several before it reports ImageCaptureFinished.
bool CaptureBrowser::CaptureImage(const char* path,
                                  ImageFormat format,
                                  int quality,
                                  int frame_color,
                                  const char* metadata) {
  const ImageCaptureState state = image_capture_state();
  if (state == kImageCaptureFailed || state == kImageCaptureComplete)
    return false;
  set_image_capture_state(kImageCaptureRunning);
  const geometry::Size view = window_size();
  bool written = false;
  {
    core::MutexLock lock(&frame_lock_);
    if (WaitPaintComplete(frame_color, view)) {
      // With no paint available FrameFor gives null, which SaveBufferAsImage answers with false.
      // The height leaves out the detection row.
      written = SaveBufferAsImage(FrameFor(view), path, format, quality,
                                  view.width, view.height - 1, metadata);
    }
  }
  // Failure is final: set_image_capture_state lets nothing replace it, and later stills are
  // refused at the top.
  if (!written)
    set_image_capture_state(kImageCaptureFailed);
  return written;
}

void CaptureBrowser::SetStatus(const char* status) {
  // An empty status leaves the previous one in place rather than erasing it.
  if (status == nullptr || *status == '\0')
    return;
  core::MutexLock lock(&status_lock_);
  status_ = status;
}

// Without a capture API this is false, which the handler answers with 404.
bool CaptureBrowser::VideoOrGifCaptureFinished(int video_id, bool completed) {
  return capture_api_ &&
         capture_api_->VideoOrGifCaptureFinished(video_id, completed);
}

void CaptureBrowser::ImageCaptureFinished() {
  set_image_capture_state(kImageCaptureComplete);
}

void CaptureBrowser::CaptureFailed() {
  if (capture_api_)
    capture_api_->CaptureFailed();
}

// Sets the view size, detection row included, which is why a height below 2 is refused. Setting
// the current size again returns early and keeps a paint that is already waiting.
bool CaptureBrowser::set_window_size(const geometry::Size& size) {
  if (size.width <= 0 || size.height < 2) {
    TSQ_LOG(ERROR) << "Invalid size passed to set the browser window.";
    return false;
  }
  {
    // The window lock is taken before the paint lock, as in KeepPaint. Taking them the other way
    // round in one place could deadlock the two.
    core::MutexLock window(&window_lock_);
    if (window_rect_.width == size.width &&
        window_rect_.height == size.height) {
      return true;
    }
    window_rect_.Set(0, 0, size.width, size.height);
    // A paint of the old size is no frame any more. The frame buffer may be
    // in use by a frame wait; its size says it no longer matches.
    core::MutexLock paint(&paint_lock_);
    paint_pending_ = false;
    paint_slot_.clear();
    // clear() alone would keep the memory of the old size allocated.
    paint_slot_.shrink_to_fit();
  }
  // The reference is copied under the lock and used after it is released, because the engine may
  // answer WasResized by asking for the view rectangle, which needs the window lock.
  CefRefPtr<CefBrowser> browser;
  {
    core::MutexLock lock(&browser_lock_);
    browser = browser_;
  }
  if (browser) {
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
      host->WasResized();
  }
  return true;
}

// --- Driven by the capture process ---

bool CaptureBrowser::CreateOffscreenBrowser() {
  // Asks the engine for a browser, then blocks until OnAfterCreated has stored it. That callback
  // arrives on the UI thread, so calling this from there would wait until the time-out.
  if (!platform_utilities_) {
    TSQ_LOG(ERROR) << "CreateOffscreenBrowser called with null platform "
                      "utilities";
    return false;
  }
  CefWindowInfo window_info;
  window_info.SetAsWindowless(nullptr);
  // Paints then arrive as pixels in memory, which is what KeepPaint needs, instead of as shared
  // textures.
  window_info.shared_texture_enabled = 0;
  // Drawn only when a frame or still is waited for: taking the pixels of a
  // paint costs the browser many times its drawing, and only the paint that
  // shows the frame's detection colour is kept.
  window_info.external_begin_frame_enabled = 1;

  CefBrowserSettings settings;
  settings.windowless_frame_rate = 60;
  settings.remote_fonts = STATE_ENABLED;
  settings.javascript = STATE_ENABLED;
  settings.javascript_close_windows = STATE_DISABLED;
  settings.javascript_access_clipboard = STATE_DISABLED;
  settings.javascript_dom_paste = STATE_DISABLED;
  settings.image_loading = STATE_ENABLED;
  settings.tab_to_links = STATE_DISABLED;
  settings.local_storage = STATE_DISABLED;
  settings.databases = STATE_DISABLED;
  settings.webgl = STATE_DISABLED;
  // Opaque white, alpha first; it shows wherever the page paints nothing.
  settings.background_color = 0xFFFFFFFF;

  CefRequestContextSettings context_settings;
  char cache_folder[1024] = {};
  if (platform_utilities_->GetBrowserCacheFolder(cache_folder,
                                                 sizeof(cache_folder))) {
    // The index keeps browsers that run side by side out of one another's cache: index 2 uses the
    // folder ending in /video_browser_2.
    context_settings.cache_path = std::string(cache_folder) +
                                  "/video_browser_" + std::to_string(index_);
  } else {
    // Not fatal. The cache path stays empty, and CEF then keeps the cache in memory.
    TSQ_LOG(ERROR)
        << "GetBrowserCacheFolder failed when creating an off-screen browser";
  }

  if (!CreateBrowserWrapper(window_info, this, "about:blank", settings,
                            nullptr, context_settings)) {
    return false;
  }
  core::MutexLock lock(&browser_lock_);
  const int64_t start = core::GetTimeInMilliseconds();
  // The condition is tested before the first wait, so a browser that arrived before the lock was
  // taken is not missed. After an early wake-up the loop waits for the remainder: with a limit of
  // 5000 ms and 1200 gone, another 3800.
  while (!browser_) {
    const int64_t left =
        browser_creation_timeout_ms_ - (core::GetTimeInMilliseconds() - start);
    if (left <= 0)
      break;
    browser_created_.WaitWithTimeout(&browser_lock_, static_cast<int>(left));
  }
  if (!browser_) {
    TSQ_LOG(ERROR) << "Timed out waiting for off-screen browser creation";
    // The engine may still create it; OnAfterCreated then closes it at once
    // instead of leaving a browser no capture process holds.
    browser_close_requested_ = true;
    return false;
  }
  return true;
}

// Starts loading the page at path. True means that the load was asked for; capture_app_loaded()
// tells when it has ended well.
bool CaptureBrowser::LoadCaptureApp(const std::string& path) {
  CefRefPtr<CefBrowser> browser;
  {
    core::MutexLock lock(&browser_lock_);
    browser = browser_;
  }
  if (!browser) {
    TSQ_LOG(ERROR) << "LoadCaptureApp called with null off-screen browser";
    return false;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    TSQ_LOG(ERROR) << "LoadCaptureApp called with null main frame";
    return false;
  }
  if (!file_io_manager_) {
    TSQ_LOG(ERROR) << "LoadCaptureApp called with null file manager";
    return false;
  }
  if (!file_io_manager_->FileExists(path.c_str())) {
    TSQ_LOG(ERROR) << "Capture app file path does not exist in LoadCaptureApp";
    return false;
  }
  // "/app/page/index.html" gives the folder "/app/page", from which the page's requests are
  // served, and the name "index.html" for the URL.
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? path : path.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  {
    // Must be set before LoadURL, since GetResourceHandler reads it on the IO thread as soon as
    // the page is requested.
    core::MutexLock lock(&browser_lock_);
    capture_page_folder_ = folder;
  }
  frame->LoadURL(std::string("https://") + kCapturePageHost + "/" + name +
                 "?index=" + std::to_string(index_));
  return true;
}

void CaptureBrowser::Close() {
  CloseBrowser();
}

// May be called repeatedly: the first call asks the engine to close and later ones return at once.
// OnBeforeClose reports the end.
void CaptureBrowser::CloseBrowser() {
  CefRefPtr<CefBrowserHost> host;
  {
    core::MutexLock lock(&browser_lock_);
    if (!browser_ || browser_has_closed_ || browser_close_requested_)
      return;
    // From here on KeepPaint drops incoming paints.
    browser_close_requested_ = true;
    host = browser_->GetHost();
  }
  // Outside the lock: the engine may call back into this object.
  if (host)
    host->CloseBrowser(false);
}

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
  // A page that has reported nothing reads as an empty JSON array, so callers always get a
  // non-empty string.
  return status_.empty() ? std::string("[]") : status_;
}

// Silently ignores moves that are not allowed. Running follows NotStarted alone, Failed may follow
// any state, and Complete may follow any state but Failed. A late ImageCaptureFinished therefore
// cannot hide a failure.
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

geometry::Size CaptureBrowser::window_size() {
  core::MutexLock lock(&window_lock_);
  return {window_rect_.width, window_rect_.height};
}

std::string CaptureBrowser::capture_page_folder() {
  core::MutexLock lock(&browser_lock_);
  return capture_page_folder_;
}

void CaptureBrowser::set_browser_creation_timeout_ms(int ms) {
  core::MutexLock lock(&browser_lock_);
  browser_creation_timeout_ms_ = ms;
}

// Shares the lock a frame wait holds throughout, so during a wait this call blocks and the new
// limit applies to the next one.
void CaptureBrowser::set_max_store_frame_time(int ms) {
  core::MutexLock lock(&frame_lock_);
  max_store_frame_time_ms_ = ms;
}

// --- Frames ---

bool CaptureBrowser::WaitPaintComplete(int frame_color,
                                       const geometry::Size& view) {
  // Both callers hold the frame lock. Each round takes the newest paint, checks the time, compares
  // the detection colour, and otherwise asks for another paint and sleeps until one is signalled.
  // True means the frame buffer shows the wanted frame, or that there is no paint and the caller
  // asked for none.
  const int64_t start = core::GetTimeInMilliseconds();
  while (true) {
    {
      core::MutexLock paint(&paint_lock_);
      // Checked in every round, so a lost page ends the wait even when a last paint is pending.
      if (painting_stopped_)
        return false;
      if (paint_pending_) {
        // The frame buffer takes the latest paint; the slot keeps the old
        // storage for the next one.
        frame_buffer_.swap(paint_slot_);
        frame_size_ = paint_slot_size_;
        frame_taken_ = false;
        paint_pending_ = false;
      }
    }
    const int64_t elapsed = core::GetTimeInMilliseconds() - start;
    // The last wait is one millisecond longer than the time left. With a limit of 5000 and 4990
    // gone it lasts 11, so a wait that runs out ends here at 5001 instead of looping again.
    if (elapsed > max_store_frame_time_ms_)
      return false;
    if (const uint8_t* pixels = FrameFor(view)) {
      // The blue byte of the detection row's first pixel.
      const size_t offset = (static_cast<size_t>(view.height) - 1) *
                            static_cast<size_t>(view.width) * 4;
      // For a 640x361 view the offset is 360 * 640 * 4 = 921600, the first byte after the picture
      // rows. A byte can match colours from 0 to 255.
      if (pixels[offset] == frame_color)
        return true;
    } else if (frame_color == -1 && !(frame_taken_ && frame_size_ == view)) {
      // Without any paint of the view's size there is nothing to wait for.
      // A paint whose pixels the queue took still counts as one.
      return true;
    }
    // The view is drawn only when asked; each paint that does not show the
    // frame yet asks for the next.
    RequestPaint();
    core::MutexLock paint(&paint_lock_);
    // Tested again under the lock, because a paint may have arrived since the request. Its signal
    // has passed, and waiting for another would waste the time left.
    if (!paint_pending_ && !painting_stopped_) {
      paint_signal_.WaitWithTimeout(
          &paint_lock_,
          static_cast<int>(max_store_frame_time_ms_ - elapsed + 1));
    }
  }
}

// Runs with neither the browser lock nor the paint lock held during the engine call, since a paint
// delivered meanwhile takes both in KeepPaint.
void CaptureBrowser::RequestPaint() {
  CefRefPtr<CefBrowser> browser;
  {
    core::MutexLock lock(&browser_lock_);
    browser = browser_;
  }
  // The wait that asked then simply runs into its time-out.
  if (!browser)
    return;
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->Invalidate(PET_VIEW);
}

// Returns the frame if it is present and has exactly the view's size, else null. The caller must
// hold the frame lock; the pointer is good until the next swap or hand-over.
const uint8_t* CaptureBrowser::FrameFor(const geometry::Size& view) const {
  if (frame_taken_ || frame_buffer_.empty() || frame_size_ != view)
    return nullptr;
  return frame_buffer_.data();
}

void CaptureBrowser::SaveBuffer(const std::string& page_folder,
                                int frame,
                                const geometry::Size& view) {
  // Dumps go next to the page's folder, not into it: "/app/page" gives "/app/page_Frames".
  const std::string folder = page_folder + "_Frames";
  if (!file_io_manager_->DirectoryExists(folder.c_str()) &&
      !file_io_manager_->CreateDirectory(folder.c_str())) {
    TSQ_LOG(ERROR) << "Failed to create folder for dumping capture frames. "
                   << folder;
    return;
  }
  char name[32];
  // Frame 12 becomes "/frame_000012.png". Even the longest int needs 23 bytes with the terminator,
  // so 32 are enough.
  snprintf(name, sizeof(name), "/frame_%06d.png", frame);
  // Uses the full view height, so the dump shows the detection row that the encoder never gets.
  // The result is not used: a dump that fails does not stop the frame from being stored.
  SaveBufferAsImage(FrameFor(view), (folder + name).c_str(), kImageFormatPng,
                    100, view.width, view.height, "");
}

bool CaptureBrowser::SaveBufferAsImage(const void* pixels,
                                       const char* path,
                                       ImageFormat format,
                                       int quality,
                                       int width,
                                       int height,
                                       const char* metadata) {
  // A negative length marks a size whose bytes do not fit an int; refusing it also protects the
  // int arithmetic on the row length further on.
  if (!pixels || !file_io_manager_ ||
      BgraFrameLength({width, height}) < 0) {
    return false;
  }
  std::string image;
  // Whatever is not JPEG is written as PNG, for which the quality has no effect.
  const bool converted =
      format == kImageFormatJpeg
          ? ConvertToJpgWrapper(pixels, width, height, quality, metadata,
                                &image)
          : ConvertToPngWrapper(pixels, width, height, metadata, &image);
  // The file calls take a 32-bit length, so a larger image would be cut short by the cast below.
  if (!converted || image.size() > UINT32_MAX)
    return false;
  const auto length = static_cast<uint32_t>(image.size());
  // Replacing a file and creating one are separate calls of the file manager, so the path is
  // looked up first.
  return file_io_manager_->FileExists(path)
             ? file_io_manager_->SaveFile(path, image.data(), length)
             : file_io_manager_->CreateNewFile(path, image.data(), length);
}

bool CaptureBrowser::ConvertToPngWrapper(const void* pixels,
                                         int width,
                                         int height,
                                         const char* metadata,
                                         std::string* png) {
  // Rows follow each other without padding, so one takes width * 4 bytes: 2560 for a width of 640.
  return core::ConvertBGRAImageToPng(pixels, width, height, 8, width * 4,
                                     metadata, png);
}

bool CaptureBrowser::ConvertToJpgWrapper(const void* pixels,
                                         int width,
                                         int height,
                                         int quality,
                                         const char* metadata,
                                         std::string* jpeg) {
  return core::ConvertRawImageToJpeg(
      pixels, static_cast<unsigned>(width), static_cast<unsigned>(height),
      core::kColorModeBGRA, quality, metadata, *jpeg);
}

// --- Render handler ---

CefRefPtr<CefRenderHandler> CaptureBrowser::GetRenderHandler() {
  return this;
}

bool CaptureBrowser::GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/,
                                       CefRect& rect) {
  if (!core::OnCallbackThread(TID_UI))
    return false;
  rect = window_rect();
  return true;
}

// Gives the engine the size to draw at. After set_window_size this is where the new size reaches
// it.
void CaptureBrowser::GetViewRect(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRect& rect) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  rect = window_rect();
}

bool CaptureBrowser::GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/,
                                    int view_x,
                                    int view_y,
                                    int& screen_x,
                                    int& screen_y) {
  if (!core::OnCallbackThread(TID_UI))
    return false;
  // The view sits at 0,0 with a scale of 1, so view and screen coordinates are the same.
  screen_x = view_x;
  screen_y = view_y;
  return true;
}

bool CaptureBrowser::GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/,
                                   CefScreenInfo& screen_info) {
  if (!core::OnCallbackThread(TID_UI))
    return false;
  const CefRect rect = window_rect();
  // One page pixel per buffer pixel. At a scale of 2 a 640x361 view would be painted as 1280x722,
  // which KeepPaint drops as the wrong size.
  screen_info.device_scale_factor = 1.0f;
  screen_info.rect = rect;
  screen_info.available_rect = rect;
  return true;
}

// The engine's buffer is valid during this call and no longer, so KeepPaint copies it.
void CaptureBrowser::OnPaint(CefRefPtr<CefBrowser> /*browser*/,
                             cef_paint_element_type_t /*type*/,
                             const RectList& /*dirty_rects*/,
                             const void* buffer,
                             int width,
                             int height) {
  KeepPaint(buffer, nullptr, width, height);
}

// Spares that copy: KeepPaint swaps the vector's memory into the slot, and the vector comes back
// holding the slot's old storage.
void CaptureBrowser::OnPaintTakingPixels(CefRefPtr<CefBrowser> /*browser*/,
                                         cef_paint_element_type_t /*type*/,
                                         const RectList& /*dirty_rects*/,
                                         std::vector<uint8_t>* pixels,
                                         int width,
                                         int height) {
  KeepPaint(pixels ? pixels->data() : nullptr, pixels, width, height);
}

void CaptureBrowser::KeepPaint(const void* buffer,
                               std::vector<uint8_t>* pixels,
                               int width,
                               int height) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  // Once closing has been asked for, no capture should receive another frame.
  if (!buffer || width <= 0 || height <= 0 || browser_close_requested())
    return;
  // The size check and the hand-over happen under the window lock, so a
  // resize cannot come between them; only the paint slot is written, never
  // the frame buffer a capture may be holding.
  core::MutexLock window(&window_lock_);
  if (width != window_rect_.width || height != window_rect_.height) {
    // A frame wait asks for another paint, which the engine draws at the
    // view's new size.
    core::MutexLock paint(&paint_lock_);
    // Wakes a waiting capture without leaving it a paint, so its next round requests one again.
    paint_signal_.SignalAll();
    return;
  }
  // Widened before multiplying, as an int product could overflow for large views.
  const size_t bytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  core::MutexLock paint(&paint_lock_);
  if (pixels && pixels->size() >= bytes) {
    // The slot's old storage goes back to the engine, which frees it after
    // this call, outside the locks.
    paint_slot_.swap(*pixels);
    // Trims a vector that is longer than the picture, so the slot holds exactly the bytes of this
    // paint.
    paint_slot_.resize(bytes);
  } else {
    const auto* bgra = static_cast<const uint8_t*>(buffer);
    paint_slot_.assign(bgra, bgra + bytes);
  }
  paint_slot_size_ = {width, height};
  // A paint nobody fetched has just been overwritten. The slot keeps the newest one and forms no
  // queue.
  paint_pending_ = true;
  paint_signal_.SignalAll();
}

// --- Load handler ---

CefRefPtr<CefLoadHandler> CaptureBrowser::GetLoadHandler() {
  return this;
}

// A new load of the main frame makes the page count as not loaded until OnLoadEnd. Loads of inner
// frames change nothing.
void CaptureBrowser::OnLoadStart(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefFrame> frame,
                                 cef_transition_type_t /*transition_type*/) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  if (!frame || !frame->IsMain())
    return;
  core::MutexLock lock(&browser_lock_);
  capture_app_loaded_ = false;
}

void CaptureBrowser::OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/,
                               CefRefPtr<CefFrame> frame,
                               int http_status_code) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  // An error page also ends its load, so just status 200 counts as loaded.
  if (!frame || !frame->IsMain() || http_status_code != 200)
    return;
  core::MutexLock lock(&browser_lock_);
  capture_app_loaded_ = true;
}

void CaptureBrowser::OnLoadError(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefFrame> frame,
                                 cef_errorcode_t error_code,
                                 const CefString& error_text,
                                 const CefString& /*failed_url*/) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  if (!frame || !frame->IsMain())
    return;
  TSQ_LOG(ERROR) << "Off-screen browser failed to load HTML content. "
                    "ErrorCode: "
                 << static_cast<int>(error_code)
                 << "Error text: " << error_text.ToString();
}

// --- Life-span handler ---

CefRefPtr<CefLifeSpanHandler> CaptureBrowser::GetLifeSpanHandler() {
  return this;
}

// Runs on the UI thread while CreateOffscreenBrowser waits. The intercepted addresses are set
// before browser_ is published, so the page cannot be loaded before its requests are caught.
void CaptureBrowser::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  // The engine pauses only what this browser answers itself; every other
  // request of the page goes to the network directly.
  tsq_platform::cef_engine::SetInterceptedUrls(
      browser, {std::string("*://") + kCaptureAppHost + "/*",
                std::string("*://") + kCapturePageHost + "/*"});
  bool abandoned = false;
  {
    core::MutexLock lock(&browser_lock_);
    browser_ = browser;
    // Read under the same lock as the store above. Either the creator sees the browser in time, or
    // this callback sees that the creator gave up.
    abandoned = browser_close_requested_;
    browser_created_.SignalAll();
  }
  if (abandoned) {
    // Its creation timed out and the capture process went on without it.
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
      host->CloseBrowser(true);
  }
}

void CaptureBrowser::OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  core::MutexLock lock(&browser_lock_);
  browser_has_closed_ = true;
  // CEF expects references to be released here. It also makes later calls of CloseBrowser and
  // RequestPaint do nothing.
  browser_ = nullptr;
}

// --- Request handler ---

CefRefPtr<CefRequestHandler> CaptureBrowser::GetRequestHandler() {
  return this;
}

void CaptureBrowser::OnRenderProcessTerminated(
    CefRefPtr<CefBrowser> /*browser*/,
    cef_termination_status_t /*status*/) {
  if (!core::OnCallbackThread(TID_UI))
    return;
  {
    // A frame wait would otherwise sit out its whole time-out.
    core::MutexLock lock(&paint_lock_);
    // Makes the running frame wait, and those that start later, return false at once.
    painting_stopped_ = true;
    paint_signal_.SignalAll();
  }
  // A page that is gone paints no further frame, so its capture can never
  // end by itself: it fails now, and its partial files go. Failing finishes
  // the encoders, which is no work for the UI thread.
  TSQ_LOG(ERROR) << "The capture page's browser was lost; its capture fails";
  // set_image_capture_state would let a failure replace Complete, so stills that are already
  // finished are spared here.
  if (image_capture_state() != kImageCaptureComplete)
    set_image_capture_state(kImageCaptureFailed);
  if (capture_api_) {
    // The task holds its own reference to the capture API, which stays alive until the task has
    // run even if this browser is gone by then.
    CefPostTask(TID_FILE_USER_BLOCKING,
                base::BindOnce([](scoped_refptr<CaptureApi> api) {
                  api->CaptureFailed();
                }, capture_api_));
  }
}

// Claims every request for this object; GetResourceHandler then decides by host what is answered
// here.
CefRefPtr<CefResourceRequestHandler> CaptureBrowser::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefRequest> /*request*/,
    bool /*is_navigation*/,
    bool /*is_download*/,
    const CefString& /*request_initiator*/,
    bool& /*disable_default_handling*/) {
  if (!core::OnCallbackThread(TID_IO))
    return nullptr;
  return this;
}

// Null leaves the request to the engine. The control host leads to CaptureAppHandler when the
// capture page itself asks, and to a refusal otherwise; the page host leads to files below the
// page's folder.
CefRefPtr<CefResourceHandler> CaptureBrowser::GetResourceHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  if (!core::OnCallbackThread(TID_IO))
    return nullptr;
  if (!request)
    return nullptr;
  CefURLParts parts;
  if (!CefParseURL(request->GetURL(), parts))
    return nullptr;
  const std::string host = parts.host.ToString();
  if (host == kCaptureAppHost) {
    if (!FromCapturePage(frame, request))
      return new ForbiddenResourceHandler();
    return new CaptureAppHandler(this, file_io_manager_);
  }
  if (host != kCapturePageHost)
    return nullptr;
  // Decoded before the check for parent segments, so that an encoded ".." is recognised too.
  std::string path = core::DecodeString(parts.path.ToString());
  core::FormatPathForPlatform(&path);
  if (file::HasParentSegment(path))
    return nullptr;
  const std::string folder = file::CleanPath(capture_page_folder());
  const std::string file = file::CleanPath(folder + "/" + path);
  std::string real;
  // For a file inside the folder the resolved path is served, not the requested one, so what is
  // opened is what was checked. A missing file goes to the same kind of handler, which then gives
  // the answer.
  switch (core::FindInsideFolder(folder, file, &real)) {
    case core::ConfinedFile::kInside:
      return new FileReadResourceHandler(file_io_manager_, real.c_str(),
                                         core::FinalLink::kRefuse);
    case core::ConfinedFile::kMissing:
      return new FileReadResourceHandler(file_io_manager_, file.c_str());
    case core::ConfinedFile::kOutside:
      break;
  }
  // Third-party content of the page may plant links; one that leads out
  // answers as a missing file, telling nothing of what lies there.
  return new FileReadResourceHandler(file_io_manager_, "");
}

bool CaptureBrowser::CreateBrowserWrapper(
    const CefWindowInfo& window_info,
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    const CefRequestContextSettings& context_settings) {
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(context_settings, nullptr);
  {
    // Keeps the context in a member as well, so that it is held beyond this call.
    core::MutexLock lock(&browser_lock_);
    request_context_ = context;
  }
  // True means the request was accepted. The browser itself arrives later through OnAfterCreated.
  return CefBrowserHost::CreateBrowser(window_info, client, url, settings,
                                       extra_info, context);
}

}  // namespace tsq_shell::audio_video
