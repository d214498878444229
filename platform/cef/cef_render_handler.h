// Off-screen browsers: the client supplies the view geometry and receives
// the painted pixels.
#ifndef TSQ_PLATFORM_CEF_CEF_RENDER_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_RENDER_HANDLER_H_

#include <cstdint>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_types.h"

// The screen an off-screen view is shown on.
struct CefScreenInfo {
  float device_scale_factor = 1.0f;
  int depth = 24;
  int depth_per_component = 8;
  bool is_monochrome = false;
  CefRect rect;
  CefRect available_rect;
};

// Called on TID_UI.
class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  using RectList = std::vector<CefRect>;

  // The root window in screen coordinates; false to use the view rect.
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRect& /*rect*/) {
    return false;
  }
  // The view in screen coordinates; its size is the size of every paint.
  // A width or height below 1 is taken as 1.
  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/,
                              int /*view_x*/,
                              int /*view_y*/,
                              int& /*screen_x*/,
                              int& /*screen_y*/) {
    return false;
  }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/,
                             CefScreenInfo& /*screen_info*/) {
    return false;
  }
  virtual void OnPopupShow(CefRefPtr<CefBrowser> /*browser*/, bool /*show*/) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser> /*browser*/,
                           const CefRect& /*rect*/) {}
  // A paint of |type|: |buffer| holds width * height * 4 bytes, BGRA, top
  // row first, valid only during the call. |dirty_rects| name the changed
  // areas.
  virtual void OnPaint(CefRefPtr<CefBrowser> browser,
                       cef_paint_element_type_t type,
                       const RectList& dirty_rects,
                       const void* buffer,
                       int width,
                       int height) = 0;
  // The same paint from an engine that hands its pixels over: a handler that
  // keeps them may take |*pixels| (at least width * height * 4 bytes, BGRA)
  // by swapping, instead of copying them out of OnPaint's buffer. By default
  // the paint goes to OnPaint.
  virtual void OnPaintTakingPixels(CefRefPtr<CefBrowser> browser,
                                   cef_paint_element_type_t type,
                                   const RectList& dirty_rects,
                                   std::vector<uint8_t>* pixels,
                                   int width,
                                   int height) {
    OnPaint(browser, type, dirty_rects, pixels->data(), width, height);
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_RENDER_HANDLER_H_
