// One off-screen browser of a capture process: it renders the web app's
// capture page and turns the page's painted views into frames and stills.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_BROWSER_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_BROWSER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/cef_settings.h"
#include "shell/audio_video/capture/capture_api.h"
#include "shell/audio_video/capture/capture_app_api.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::core {
class PlatformUtilsBase;
}

namespace tsq_shell::audio_video {

// The virtual host the capture page is loaded from; its paths are files of
// the page's own folder.
inline constexpr char kCapturePageHost[] = "tsq-video-capture2020.tsq";
// The pseudo-host the capture page calls the shell through.
inline constexpr char kCaptureAppHost[] = "capture-app";

// A windowless browser that loads the capture page from the virtual host,
// serves the page's own files from its folder, answers the page's
// "capture-app" calls with a CaptureAppHandler, and keeps the last painted
// view in a BGRA frame buffer. The view is one row taller than the frames it
// hands on: the page paints that bottom (detection) row in a frame colour
// once the frame's content is in place, and StoreFrame and CaptureImage wait
// for that colour before they take the frame.
//
// Only the capture page's own main frame may call "capture-app" (an
// exported document may embed third-party content, which gets 403), and only
// files inside the page's folder are served on the virtual host.
//
// Ownership: reference counted. The capture process holds its browsers; the
// engine holds the client while the browser lives, and every capture-app
// handler holds the browser through CaptureAppApi. The browser holds its
// capture process through CaptureApi and keeps a reference of its own to the
// file manager; the platform utilities are borrowed and must outlive it. The
// constructor does not touch the engine, so a test can subclass it and
// replace the engine-facing operations.
//
// Threads: the capture process calls CreateOffscreenBrowser, LoadCaptureApp
// and Close on request worker threads; the capture-app handlers call the
// CaptureAppApi operations on their own workers. The engine calls the
// render, load and life-span callbacks on its UI thread, which the main
// browser shares, and the request routing on its IO thread.
//
// Locks: the browser lock (engine browser, page folder, flags), the status
// lock (status text, image state), the window lock (view size), the frame
// lock (frame buffer; held while a frame is waited for and handed to the
// capture process, which may block on its encoder for a whole export) and
// the paint lock (the paint slot). A paint is copied into the paint slot
// under the window and paint locks, never the frame lock, so a browser
// blocked on its capture process never stalls the UI thread; the frame
// buffer takes the slot's paint when a frame is next waited for. Order:
// window before paint, frame before paint, frame before browser; no other
// lock is taken while one is held.
class CaptureBrowser : public CaptureAppApi,
                       public CefClient,
                       public CefDisplayHandler,
                       public CefLifeSpanHandler,
                       public CefLoadHandler,
                       public CefRenderHandler,
                       public CefRequestHandler,
                       public CefResourceRequestHandler {
 public:
  enum ImageCaptureState {
    kImageCaptureNotStarted = 0,
    kImageCaptureRunning = 1,
    kImageCaptureFailed = 2,
    kImageCaptureComplete = 3,
  };

  // The view starts at `size`; `index` is the browser's place in its
  // capture process (0 to n-1).
  CaptureBrowser(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                 core::PlatformUtilsBase* platform_utilities,
                 scoped_refptr<CaptureApi> capture_api,
                 const geometry::Size& size,
                 int index);
  CaptureBrowser(const CaptureBrowser&) = delete;
  CaptureBrowser& operator=(const CaptureBrowser&) = delete;

  // --- CaptureAppApi ---
  int StartVideoCapture(H264VideoEncoderOptions& options,
                        const char* audio_mix,
                        bool dump_frames) override;
  int StartGifCapture(GifEncoderOptions& options, bool dump_frames) override;
  int StoreFrame(int video_id, int frame, int frame_color) override;
  bool CaptureImage(const char* path,
                    ImageFormat format,
                    int quality,
                    int frame_color,
                    const char* metadata) override;
  void SetStatus(const char* status) override;
  bool VideoOrGifCaptureFinished(int video_id, bool completed) override;
  void ImageCaptureFinished() override;
  void CaptureFailed() override;
  bool set_window_size(const geometry::Size& size) override;

  // Creates the off-screen browser and waits for the engine to report it,
  // at most the creation time-out. A browser that arrives after the wait
  // gave up is closed at once.
  virtual bool CreateOffscreenBrowser();
  // Navigates the browser to the capture page at `path` (a file), served
  // from the virtual host with this browser's index in the query.
  virtual bool LoadCaptureApp(const std::string& path);
  // Asks the engine to close the browser, once.
  virtual void Close();
  virtual ImageCaptureState image_capture_state();
  virtual bool browser_close_requested();

  // The last status text the page posted, or "[]" when it posted none.
  std::string status();
  // Applies `state` only as a still capture may move: 0 to 1, anything to
  // 2 (failed), and anything but 2 to 3 (complete).
  void set_image_capture_state(ImageCaptureState state);
  // The page's main frame finished loading with status 200.
  bool capture_app_loaded();
  bool browser_has_closed();
  // The view, detection row included; x and y are always 0.
  CefRect window_rect();
  int index() const { return index_; }
  void set_browser_creation_timeout_ms(int ms);
  void set_max_store_frame_time(int ms);

  // --- CefClient ---
  CefRefPtr<CefRenderHandler> GetRenderHandler() override;
  // --- CefRenderHandler (UI thread) ---
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                         CefRect& rect) override;
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser,
                      int view_x,
                      int view_y,
                      int& screen_x,
                      int& screen_y) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser,
                     CefScreenInfo& screen_info) override;
  // Keeps a paint of the view's exact size; other sizes are dropped.
  void OnPaint(CefRefPtr<CefBrowser> browser,
               cef_paint_element_type_t type,
               const RectList& dirty_rects,
               const void* buffer,
               int width,
               int height) override;
  // The same, taking the engine's pixels over instead of copying them: the
  // UI thread, which every view and the main window share, copies nothing.
  void OnPaintTakingPixels(CefRefPtr<CefBrowser> browser,
                           cef_paint_element_type_t type,
                           const RectList& dirty_rects,
                           std::vector<uint8_t>* pixels,
                           int width,
                           int height) override;
  // --- CefClient / CefLoadHandler (UI thread) ---
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t error_code,
                   const CefString& error_text,
                   const CefString& failed_url) override;
  // --- CefClient / CefLifeSpanHandler (UI thread) ---
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // --- CefClient / CefRequestHandler / CefResourceRequestHandler (IO) ---
  CefRefPtr<CefRequestHandler> GetRequestHandler() override;
  // UI thread: the engine stopped painting the view.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override;
  // "capture-app" for the capture page's own main frame and origin, the
  // page's own files on the virtual host, nothing else.
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override;

 protected:
  ~CaptureBrowser() override;

  // Seams over the image writers and the engine, for tests.
  virtual bool ConvertToPngWrapper(const void* pixels,
                                   int width,
                                   int height,
                                   const char* metadata,
                                   std::string* png);
  virtual bool ConvertToJpgWrapper(const void* pixels,
                                   int width,
                                   int height,
                                   int quality,
                                   const char* metadata,
                                   std::string* jpeg);
  // Creates the browser's own request context (kept) and asks the engine
  // for the browser; the engine's answer.
  virtual bool CreateBrowserWrapper(
      const CefWindowInfo& window_info,
      CefRefPtr<CefClient> client,
      const CefString& url,
      const CefBrowserSettings& settings,
      CefRefPtr<CefDictionaryValue> extra_info,
      const CefRequestContextSettings& context_settings);

 private:
  // Frame lock held: waits until the frame buffer holds a paint of `view`
  // whose detection row starts with a blue byte of `frame_color`, or, for
  // -1, until either that or no paint of that size is at hand. False after
  // the maximum store-frame wait, or when painting stopped.
  bool WaitPaintComplete(int frame_color, const geometry::Size& view);
  // Asks the engine to draw the view (its frames are drawn only when asked).
  void RequestPaint();
  // Frame lock held: the frame buffer, when it holds a paint of `view`.
  const uint8_t* FrameFor(const geometry::Size& view) const;
  // Frame lock held: writes the frame buffer (`view`, detection row
  // included) as frame `frame` of the dump folder of `page_folder`.
  void SaveBuffer(const std::string& page_folder,
                  int frame,
                  const geometry::Size& view);
  bool SaveBufferAsImage(const void* pixels,
                         const char* path,
                         ImageFormat format,
                         int quality,
                         int width,
                         int height,
                         const char* metadata);
  void CloseBrowser();
  geometry::Size window_size();
  std::string capture_page_folder();

  // --- Fixed at construction ---
  core::PlatformUtilsBase* const platform_utilities_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  const scoped_refptr<CaptureApi> capture_api_;
  const int index_;

  // --- Guarded by browser_lock_ ---
  core::Mutex browser_lock_;
  core::ConditionVariable browser_created_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefRequestContext> request_context_;
  // Folder of the capture page; set by LoadCaptureApp.
  std::string capture_page_folder_;
  bool capture_app_loaded_ = false;
  bool browser_close_requested_ = false;
  bool browser_has_closed_ = false;
  int browser_creation_timeout_ms_ = 5000;

  // Keeps a paint of the view's exact size in the paint slot: the bytes at
  // buffer are copied, or, with pixels, that vector's storage is swapped in.
  void KeepPaint(const void* buffer,
                 std::vector<uint8_t>* pixels,
                 int width,
                 int height);

  // --- Guarded by status_lock_ ---
  core::Mutex status_lock_;
  std::string status_;
  ImageCaptureState image_capture_state_ = kImageCaptureNotStarted;

  // --- Guarded by window_lock_ ---
  core::Mutex window_lock_;
  CefRect window_rect_;

  // --- Guarded by frame_lock_ ---
  core::Mutex frame_lock_;
  // The paint frames are taken from, with its own size, which may lag the
  // view's after a resize; such a paint matches no frame.
  std::vector<uint8_t> frame_buffer_;
  geometry::Size frame_size_;
  // The frame queue took the frame buffer's pixels; until the next paint it
  // holds whatever memory the queue gave back.
  bool frame_taken_ = false;
  bool dump_frames_ = false;
  int max_store_frame_time_ms_ = 5000;

  // --- Guarded by paint_lock_ ---
  core::Mutex paint_lock_;
  // Signalled at every paint (a paint of another size makes a frame wait ask
  // for the next) and when painting stops.
  core::ConditionVariable paint_signal_;
  // The latest accepted paint that the frame buffer has not taken yet.
  std::vector<uint8_t> paint_slot_;
  geometry::Size paint_slot_size_;
  bool paint_pending_ = false;
  // The engine stopped painting this browser; frame waits fail at once.
  bool painting_stopped_ = false;

  IMPLEMENT_REFCOUNTING(CaptureBrowser);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_BROWSER_H_
