// A private X server for a test, and what a test does to the windows on it
// as a user or a window manager would: find a window by its title, ask it to
// close, click and type into it, take a picture of the screen.
#ifndef TSQ_TESTING_X11_DISPLAY_H_
#define TSQ_TESTING_X11_DISPLAY_H_

#include <sys/types.h>

#include <string>

#include "gtest/gtest.h"

// Skips the running test, from its body or its fixture's SetUp, on a machine
// without Xvfb. Where Xvfb is installed a server that does not start is a
// fault, for the test to report through its own assertion on Start.
#define TSQ_SKIP_WITHOUT_XVFB()                    \
  if (::tsq_testing::XvfbDisplay::IsInstalled()) { \
  } else                                           \
    GTEST_SKIP() << "Xvfb is not available"

namespace tsq_testing {

// How a test's X server is set up.
struct XvfbOptions {
  int width = 1280;
  int height = 800;
  // The resolution the server reports, from which it derives the screen's
  // size in millimetres; 0 keeps the server's own.
  int dpi = 0;
  // False leaves out the RANDR extension, as some servers do.
  bool randr = true;
  // A black root window instead of the server's grey pattern, for tests
  // that read colours off the screen.
  bool black_root = false;
};

// Starts Xvfb on a display number of the server's own choosing (so tests in
// parallel never collide) and stops it when destroyed. Threads: one.
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();

  // Whether this machine has the Xvfb program.
  static bool IsInstalled();

  // False when Xvfb is missing or did not come up.
  bool Start(const XvfbOptions& options);
  // Ends the server; clients still connected lose it.
  void Stop();
  // ":N"; empty before Start.
  const std::string& name() const { return name_; }

  // The first top-level window whose title contains |title|; 0 when none.
  unsigned long FindWindow(const std::string& title) const;
  // Sends |window| the close request a window manager sends for its close
  // button (WM_DELETE_WINDOW). False when the server cannot be reached.
  bool AskToClose(unsigned long window) const;
  // Moves the pointer to (x, y) inside |window| and clicks the first
  // button, through the XTEST extension as a user's mouse does. False when
  // the server cannot be reached or lacks the extension.
  bool ClickAt(unsigned long window, int x, int y) const;
  // Types |text| key by key through XTEST, holding Shift where the server's
  // keyboard needs it, into the window that has the keyboard (without a
  // window manager, the one under the pointer). Printable US-ASCII only;
  // false for other text or when the server cannot be reached.
  bool TypeText(const std::string& text) const;
  // Whether |window| still exists and is mapped.
  bool IsShown(unsigned long window) const;
  // The size of |window|; false when it does not exist.
  bool WindowSize(unsigned long window, int* width, int* height) const;
  // The colour of the screen at (x, y) as 0xRRGGBB; false off the screen.
  bool PixelAt(int x, int y, unsigned long* rgb) const;
  // Writes the whole screen to |path| as a PNG.
  bool SaveScreenshot(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_X11_DISPLAY_H_
