#include "platform/eyedropper/screen_color_picker.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace tsq_platform::eyedropper {

namespace {

// A menu or another picker may hold the pointer for a moment; try for about
// a second before giving up.
constexpr int kGrabAttempts = 20;
constexpr useconds_t kGrabRetryMicroseconds = 50 * 1000;

// The pointer grab, with the crosshair, for the length of a scope.
class PointerGrab {
 public:
  PointerGrab(Display* display, Window root)
      : display_(display), cursor_(XCreateFontCursor(display, XC_crosshair)) {
    for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
      int status = XGrabPointer(
          display_, root, False, ButtonPressMask | ButtonReleaseMask,
          GrabModeAsync, GrabModeAsync, None, cursor_, CurrentTime);
      if (status == GrabSuccess) {
        pointer_ = true;
        break;
      }
      usleep(kGrabRetryMicroseconds);
    }
    // Escape cancels only while the keyboard is ours; without it the right
    // button still does.
    keyboard_ =
        pointer_ && XGrabKeyboard(display_, root, False, GrabModeAsync,
                                  GrabModeAsync, CurrentTime) == GrabSuccess;
  }
  PointerGrab(const PointerGrab&) = delete;
  PointerGrab& operator=(const PointerGrab&) = delete;
  ~PointerGrab() {
    if (keyboard_)
      XUngrabKeyboard(display_, CurrentTime);
    if (pointer_)
      XUngrabPointer(display_, CurrentTime);
    XFreeCursor(display_, cursor_);
    XSync(display_, False);
  }

  bool held() const { return pointer_; }

 private:
  Display* const display_;
  const Cursor cursor_;
  bool pointer_ = false;
  bool keyboard_ = false;
};

// The colour of the screen pixel at (x, y) of the root window.
bool ReadPixel(Display* display, Window root, int x, int y, PickedColor* out) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes) || x < 0 || y < 0 ||
      x >= attributes.width || y >= attributes.height) {
    return false;
  }
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return false;
  XColor color = {};
  color.pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  XQueryColor(display, attributes.colormap, &color);
  // 16-bit components to 0..255, cut toward zero as the colour's fraction
  // times 255.
  out->red = static_cast<int>(color.red * 255u / 65535u);
  out->green = static_cast<int>(color.green * 255u / 65535u);
  out->blue = static_cast<int>(color.blue * 255u / 65535u);
  return true;
}

}  // namespace

PickResult PickScreenColor(const char* display_name, PickedColor* color) {
  if (!color)
    return PickResult::kUnavailable;
  Display* display = XOpenDisplay(display_name);
  if (!display)
    return PickResult::kUnavailable;
  const Window root = DefaultRootWindow(display);
  PickResult result = PickResult::kUnavailable;
  {
    PointerGrab grab(display, root);
    while (grab.held()) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress) {
        if (event.xbutton.button == Button3) {
          result = PickResult::kCancelled;
          break;
        }
        if (event.xbutton.button != Button1)
          continue;
        PickedColor picked;
        result = ReadPixel(display, root, event.xbutton.x_root,
                           event.xbutton.y_root, &picked)
                     ? PickResult::kPicked
                     : PickResult::kUnavailable;
        if (result == PickResult::kPicked)
          *color = picked;
        break;
      }
      if (event.type == KeyPress &&
          XLookupKeysym(&event.xkey, 0) == XK_Escape) {
        result = PickResult::kCancelled;
        break;
      }
    }
  }
  XCloseDisplay(display);
  return result;
}

}  // namespace tsq_platform::eyedropper
