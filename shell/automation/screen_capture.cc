/*
 * Asks the browser host for the pixels of its view, encodes them as PNG in memory and hands the
 * result to the file service. SaveMainBrowserScreenshot() wraps one such capture in a
 * ScreenCapture of its own, from Initialize() to Shutdown(), and passes on whether the file was
 * saved. A step that fails ends the capture, so nothing is saved from a missing or short image.
 */
#include "shell/automation/screen_capture.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "shell/core/image_utils.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell {

bool ScreenCaptureBase::Initialize() {
  return true;
}

void ScreenCaptureBase::Shutdown() {}

ScreenCapture::ScreenCapture(scoped_refptr<file_io::FileIOManagerBase> file_io)
    : file_io_(std::move(file_io)) {}

bool ScreenCapture::TakeScreenshot(CefBrowserHost* view, const char* path) {
  if (!view || core::StringIsEmpty(path))
    return false;
  if (!file_io_) {
    TSQ_LOG(ERROR) << "TakeScreenshot failed for file: " << path;
    return false;
  }
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  // Four bytes per pixel are required: a 100 by 50 view needs at least 20000. The cast makes the
  // product a size_t, so large views do not overflow int.
  if (!view->CaptureViewBGRA(&pixels, &width, &height) || width <= 0 ||
      height <= 0 ||
      pixels.size() < static_cast<size_t>(width) * height * 4) {
    TSQ_LOG(ERROR) << "TakeScreenshot error getting image: the engine could "
                      "not capture the view";
    TSQ_LOG(ERROR) << "TakeScreenshot failed for file: " << path;
    return false;
  }
  std::string png;
  if (!core::ConvertBGRAImageToPng(pixels.data(), width, height, 8, width * 4,
                                   nullptr, &png) ||
      !file_io_->SaveFile(path, png.data(),
                          static_cast<uint32_t>(png.size()))) {
    TSQ_LOG(ERROR) << "Failed to write image: " << path;
    return false;
  }
  return true;
}

bool SaveMainBrowserScreenshot(CefRefPtr<CefBrowserHost> host,
                               scoped_refptr<file_io::FileIOManagerBase> file_io,
                               const char* path) {
  if (!host) {
    TSQ_LOG(ERROR) << "TakeScreenshot failed for file: "
                   << (path ? path : "") << " (no main browser)";
    return false;
  }
  CefRefPtr<ScreenCapture> capture = new ScreenCapture(std::move(file_io));
  bool saved = false;
  if (capture->Initialize())
    saved = capture->TakeScreenshot(host.get(), path);
  capture->Shutdown();
  return saved;
}

}  // namespace tsq_shell
