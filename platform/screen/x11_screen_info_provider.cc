#include "platform/screen/x11_screen_info_provider.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <utility>

namespace tsq_platform::screen {

namespace {

// Closes the connection however the query ends.
class DisplayConnection {
 public:
  explicit DisplayConnection(const std::string& name)
      : display_(XOpenDisplay(name.c_str())) {}
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection() {
    if (display_)
      XCloseDisplay(display_);
  }

  Display* get() const { return display_; }

 private:
  Display* const display_;
};

// The whole X screen, from the core protocol. The server derives the
// millimetres from its resolution when it has no monitor to ask.
bool MeasureCoreScreen(Display* display, ScreenSize* size) {
  const int screen = DefaultScreen(display);
  size->width_pixels = DisplayWidth(display, screen);
  size->height_pixels = DisplayHeight(display, screen);
  size->width_mm = DisplayWidthMM(display, screen);
  size->height_mm = DisplayHeightMM(display, screen);
  return size->width_pixels > 0 && size->height_pixels > 0;
}

// The output that counts as the main screen: the primary one when it shows a
// picture, else the first connected output that does.
RROutput ChooseOutput(Display* display,
                      Window root,
                      XRRScreenResources* resources) {
  const RROutput primary = XRRGetOutputPrimary(display, root);
  RROutput chosen = None;
  for (int i = 0; i < resources->noutput && chosen == None; ++i) {
    const RROutput output = resources->outputs[i];
    if (primary != None && output != primary)
      continue;
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (info && info->connection == RR_Connected && info->crtc != None)
      chosen = output;
    if (info)
      XRRFreeOutputInfo(info);
  }
  if (chosen == None && primary != None) {
    // The primary output is switched off; fall back to any lit output.
    for (int i = 0; i < resources->noutput && chosen == None; ++i) {
      XRROutputInfo* info =
          XRRGetOutputInfo(display, resources, resources->outputs[i]);
      if (info && info->connection == RR_Connected && info->crtc != None)
        chosen = resources->outputs[i];
      if (info)
        XRRFreeOutputInfo(info);
    }
  }
  return chosen;
}

// Measures one output. Virtual servers report 0 mm for their outputs; the
// screen's own millimetres, scaled to the output's share of the screen, are
// then the best there is.
bool MeasureOutput(Display* display,
                   XRRScreenResources* resources,
                   RROutput output,
                   ScreenSize* size) {
  XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
  if (!info)
    return false;
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc);
  bool measured = false;
  if (crtc && crtc->width > 0 && crtc->height > 0) {
    size->width_pixels = static_cast<int>(crtc->width);
    size->height_pixels = static_cast<int>(crtc->height);
    size->width_mm = static_cast<double>(info->mm_width);
    size->height_mm = static_cast<double>(info->mm_height);
    if (size->width_mm <= 0.0 || size->height_mm <= 0.0) {
      ScreenSize whole;
      if (MeasureCoreScreen(display, &whole)) {
        size->width_mm = whole.width_mm * size->width_pixels /
                         static_cast<double>(whole.width_pixels);
        size->height_mm = whole.height_mm * size->height_pixels /
                          static_cast<double>(whole.height_pixels);
      }
    }
    measured = true;
  }
  if (crtc)
    XRRFreeCrtcInfo(crtc);
  XRRFreeOutputInfo(info);
  return measured;
}

bool MeasureWithRandR(Display* display, ScreenSize* size) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Asked through the core protocol first: the RandR library keeps state
  // for a display it has looked at, and never frees it when the server
  // lacks the extension.
  if (!XQueryExtension(display, "RANDR", &opcode, &event_base, &error_base))
    return false;
  // Current resources and the primary output need RandR 1.3.
  if (!XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 3) ||
      major < 1) {
    return false;
  }
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources)
    return false;
  const RROutput output = ChooseOutput(display, root, resources);
  const bool measured =
      output != None && MeasureOutput(display, resources, output, size);
  XRRFreeScreenResources(resources);
  return measured;
}

}  // namespace

// static
std::unique_ptr<X11ScreenInfoProvider> X11ScreenInfoProvider::Connect(
    const char* display_name) {
  if (!display_name)
    display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name)
    return nullptr;
  DisplayConnection probe(display_name);
  if (!probe.get())
    return nullptr;
  return std::unique_ptr<X11ScreenInfoProvider>(
      new X11ScreenInfoProvider(display_name));
}

X11ScreenInfoProvider::X11ScreenInfoProvider(std::string display_name)
    : display_name_(std::move(display_name)) {}

X11ScreenInfoProvider::~X11ScreenInfoProvider() = default;

bool X11ScreenInfoProvider::GetMainScreenSize(ScreenSize* size) {
  *size = ScreenSize();
  DisplayConnection connection(display_name_);
  if (!connection.get())
    return false;
  if (MeasureWithRandR(connection.get(), size))
    return true;
  *size = ScreenSize();
  if (MeasureCoreScreen(connection.get(), size))
    return true;
  *size = ScreenSize();
  return false;
}

}  // namespace tsq_platform::screen
