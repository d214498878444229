// Pictures of the main browser's view as PNG files, for the screenshot
// command and the picture taken when a script fails.
#ifndef TSQ_SHELL_AUTOMATION_SCREEN_CAPTURE_H_
#define TSQ_SHELL_AUTOMATION_SCREEN_CAPTURE_H_

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"

class CefBrowserHost;

namespace tsq_shell {

// Used through reference counting: callers take a reference, Initialize(),
// TakeScreenshot() when that succeeded, Shutdown(), release.
class ScreenCaptureBase : public CefBaseRefCounted {
 public:
  virtual bool Initialize();
  // Writes the picture of `view` (the browser host whose view is meant) to
  // `path`; true when the file was written. Blocks the calling thread until
  // the engine has answered.
  virtual bool TakeScreenshot(CefBrowserHost* view, const char* path) = 0;
  virtual void Shutdown();

 protected:
  ~ScreenCaptureBase() override = default;
};

// The engine renders the view and hands its pixels over; they are written as
// PNG, at device pixels, through the file service, which replaces the file
// whole or leaves the old one.
//
// Threads: any but the engine's UI thread, which answers the capture. No
// state is kept between captures.
class ScreenCapture : public ScreenCaptureBase {
 public:
  explicit ScreenCapture(scoped_refptr<file_io::FileIOManagerBase> file_io);
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  bool TakeScreenshot(CefBrowserHost* view, const char* path) override;

 private:
  ~ScreenCapture() override = default;

  scoped_refptr<file_io::FileIOManagerBase> file_io_;

  IMPLEMENT_REFCOUNTING(ScreenCapture);
};

// Captures the client's main browser into `path` with a new ScreenCapture;
// false, with an error line, when there is no browser or the capture failed.
bool SaveMainBrowserScreenshot(CefRefPtr<CefBrowserHost> host,
                               scoped_refptr<file_io::FileIOManagerBase> file_io,
                               const char* path);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_SCREEN_CAPTURE_H_
