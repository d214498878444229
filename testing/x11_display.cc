/*
 * Drives a virtual X server for tests: it starts the server as a child process, finds windows by
 * title, sends close requests, clicks and keys, and reads pixels back. Start has to succeed first,
 * because it records the display name the other calls connect to. Each call that talks to the
 * server opens its own connection and closes it on return, so none is held in between. Stop, which
 * the destructor also runs, ends the server.
 */
#include "testing/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

extern char** environ;

namespace tsq_testing {

namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// The deleter runs only for a non-null pointer, so a failed connection can be returned and tested
// like any other.
DisplayPtr Open(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.c_str()), XCloseDisplay);
}

// Depth-first through the window tree; |visit| returns true to stop.
bool Walk(Display* display,
          Window window,
          const std::function<bool(Window)>& visit) {
  // The window itself is visited before its children, so an outer window wins over a matching one
  // inside it.
  if (visit(window))
    return true;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count))
    return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i)
    found = Walk(display, children[i], visit);
  // Xlib allocates the child list, so it is freed here whether or not the search ended early.
  if (children)
    XFree(children);
  return found;
}

std::string Title(Display* display, Window window) {
  // The UTF-8 title first (_NET_WM_NAME), as browsers set it.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is counted in 32-bit units, so at most 4096 bytes are read and a longer title is
  // cut there.
  if (XGetWindowProperty(display, window,
                         XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  // Falls back to the older WM_NAME property for windows that set no UTF-8 title.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// The server when it has the XTEST extension, which makes input as a user's
// mouse and keyboard do; null otherwise.
DisplayPtr OpenWithXTest(const std::string& name) {
  DisplayPtr display = Open(name);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (display && !XTestQueryExtension(display.get(), &event_base, &error_base,
                                      &major, &minor)) {
    display.reset();
  }
  return display;
}

// Xlib's default handler ends the process on a protocol error, so a window that closes while it is
// being examined would take the test down. With this handler the failed query returns zero to its
// caller instead. The handler applies to the whole process and stays installed after the method
// that set it.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// |rgb| holds |height| rows of |width| pixels, three bytes each.
bool WritePng(FILE* file, int width, int height, const unsigned char* rgb) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports a failure in any later call by jumping back to this point, where setjmp then
  // returns nonzero; the structures are freed and the result is false.
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

XvfbDisplay::~XvfbDisplay() {
  Stop();
}

void XvfbDisplay::Stop() {
  // The guard matters because kill gives zero and negative ids a wider meaning: -1 would signal
  // every process the user may signal. Resetting the id below makes a second Stop do nothing.
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  // Reaps the child, so that no zombie is left and the server is really gone on return.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool XvfbDisplay::IsInstalled() {
  return access(kXvfb, X_OK) == 0;
}

bool XvfbDisplay::Start(const XvfbOptions& options) {
  if (!IsInstalled())
    return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to descriptor 3, as -displayfd asks. The copy made here
  // survives the exec, while the pipe's own descriptors are close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string geometry = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x24";
  // Without -noreset the server resets whenever its last client leaves, and
  // refuses connections for that moment.
  std::vector<std::string> args = {kXvfb,     "-noreset",  "-displayfd",
                                   "3",       "-nolisten", "tcp",
                                   "-screen", "0",         geometry};
  if (options.dpi > 0)
    args.insert(args.end(), {"-dpi", std::to_string(options.dpi)});
  if (!options.randr)
    args.insert(args.end(), {"-extension", "RANDR"});
  if (options.black_root)
    args.push_back("-br");
  // These pointers refer into the strings of args, so args must not change from here on.
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early gives end of file below instead
  // of a wait for the full timeout.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    return false;
  }
  std::string number;
  pollfd waiter = {fds[0], POLLIN, 0};
  char c = 0;
  // Reads up to the newline, allowing 30 seconds for each byte. The server picks a free number
  // itself, so "99" and a newline give the name ":99".
  while (poll(&waiter, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 &&
         c != '\n') {
    number.push_back(c);
  }
  close(fds[0]);
  // Nothing arrived, so Start fails, but pid_ still holds the child and Stop will end it.
  if (number.empty())
    return false;
  name_ = ":" + number;
  return true;
}

// Returns the first viewable window whose title contains the given text, or 0 when there is none
// or the server can't be reached. An empty text matches the first viewable window, and the root is
// tried first.
unsigned long XvfbDisplay::FindWindow(const std::string& title) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return 0;
  XSetErrorHandler(IgnoreErrors);
  Window found = 0;
  Walk(display.get(), DefaultRootWindow(display.get()), [&](Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable) {
      return false;
    }
    if (Title(display.get(), window).find(title) == std::string::npos)
      return false;
    found = window;
    return true;
  });
  return found;
}

// Sends the message a window manager sends when the user presses the close button, so the program
// may still ask or refuse. True means the request was sent, not that the window closed.
bool XvfbDisplay::AskToClose(unsigned long window) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type =
      XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display.get(), window, False, NoEventMask, &event);
  // Waits until the server has processed the request before the connection closes.
  XSync(display.get(), False);
  return true;
}

bool XvfbDisplay::ClickAt(unsigned long window, int x, int y) const {
  DisplayPtr display = OpenWithXTest(name_);
  if (!display)
    return false;
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display.get());
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  // XTEST moves the pointer in screen coordinates, so the point inside the window is translated
  // first. In a window whose origin is at (100, 50), the point (10, 5) becomes (110, 55).
  if (!XTranslateCoordinates(display.get(), window, root, x, y, &root_x,
                             &root_y, &child)) {
    return false;
  }
  XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), root_x,
                       root_y, CurrentTime);
  XTestFakeButtonEvent(display.get(), Button1, True, CurrentTime);
  XTestFakeButtonEvent(display.get(), Button1, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

// Types into whichever window has the keyboard focus. A character that is outside printable ASCII
// or has no key stops it with false, after the earlier characters have been sent.
bool XvfbDisplay::TypeText(const std::string& text) const {
  DisplayPtr display = OpenWithXTest(name_);
  if (!display)
    return false;
  const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
  for (const char c : text) {
    // Printable US-ASCII characters are their own keysyms.
    if (c < 0x20 || c > 0x7e)
      return false;
    const KeySym wanted = static_cast<KeySym>(c);
    const KeyCode code = XKeysymToKeycode(display.get(), wanted);
    if (code == 0)
      return false;
    // Shift is needed when the key alone gives another character: "A" shares a key whose plain
    // symbol is "a", so it is shifted, while "a" is not.
    const bool shifted =
        XkbKeycodeToKeysym(display.get(), code, 0, 0) != wanted;
    if (shifted)
      XTestFakeKeyEvent(display.get(), shift, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    if (shifted)
      XTestFakeKeyEvent(display.get(), shift, False, CurrentTime);
  }
  XSync(display.get(), False);
  return true;
}

bool XvfbDisplay::IsShown(unsigned long window) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return false;
  XSetErrorHandler(IgnoreErrors);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display.get(), window, &attributes) &&
         attributes.map_state == IsViewable;
}

bool XvfbDisplay::WindowSize(unsigned long window,
                             int* width,
                             int* height) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return false;
  XSetErrorHandler(IgnoreErrors);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display.get(), window, &attributes))
    return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

bool XvfbDisplay::PixelAt(int x, int y, unsigned long* rgb) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return false;
  XSetErrorHandler(IgnoreErrors);
  // Reading from the root window gives what the screen shows at that point, whichever window drew
  // it.
  XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x,
                            y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return false;
  *rgb = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return true;
}

bool XvfbDisplay::SaveScreenshot(const std::string& path) const {
  DisplayPtr display = Open(name_);
  if (!display)
    return false;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display.get(), root, &attributes))
    return false;
  const int width = attributes.width;
  const int height = attributes.height;
  XImage* image = XGetImage(display.get(), root, 0, 0, width, height,
                            AllPlanes, ZPixmap);
  if (!image)
    return false;
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Three bytes per pixel, rows packed without padding: at width 640, the pixel x=2, y=1
      // starts at byte (640 + 2) * 3 = 1926. Widening before the multiplication keeps the product
      // out of int range limits.
      unsigned char* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x102030 is stored as
      // 0x10, 0x20, 0x30.
      out[0] = static_cast<unsigned char>((pixel >> 16) & 0xff);
      out[1] = static_cast<unsigned char>((pixel >> 8) & 0xff);
      out[2] = static_cast<unsigned char>(pixel & 0xff);
    }
  }
  XDestroyImage(image);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return false;
  const bool written = WritePng(file, width, height, rgb.data());
  // The file is closed even when writing the image failed, and buffered data that can't be flushed
  // at the close also counts as failure.
  return fclose(file) == 0 && written;
}

}  // namespace tsq_testing
