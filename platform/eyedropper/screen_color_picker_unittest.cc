#include "platform/eyedropper/screen_color_picker.h"

// Before Xlib, whose macros (None, Bool, Status) break GoogleTest's names.
#include "gtest/gtest.h"
#include "testing/scoped_environment.h"
#include "testing/wait_until.h"
#include "testing/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace tsq_platform::eyedropper {
namespace {

using std::chrono::milliseconds;

// Bounds every wait for the server or the picker's thread, so that a broken
// test fails instead of hanging; it is not a measure of speed.
constexpr std::chrono::seconds kWaitLimit{20};

// The test's own client: shows windows of known colours and plays the user
// through XTest.
class ScreenColorPickerTest : public testing::Test {
 protected:
  void SetUp() override {
    TSQ_SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(
        server_.Start({.width = 320, .height = 240, .black_root = true}));
    display_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(nullptr, display_);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major,
                                    &minor));
  }

  void TearDown() override {
    if (display_)
      XCloseDisplay(display_);
  }

  // Maps a window of the colour at the given place and waits until the
  // server shows it.
  void ShowWindow(int x, int y, int width, int height, int r, int g, int b) {
    XColor color = {};
    color.red = static_cast<unsigned short>(r * 257);
    color.green = static_cast<unsigned short>(g * 257);
    color.blue = static_cast<unsigned short>(b * 257);
    const int screen = DefaultScreen(display_);
    ASSERT_TRUE(
        XAllocColor(display_, DefaultColormap(display_, screen), &color));
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = color.pixel;
    attributes.override_redirect = True;
    Window window = XCreateWindow(
        display_, RootWindow(display_, screen), x, y,
        static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    XWindowAttributes state = {};
    tsq_testing::WaitUntil(
        [&] {
          XGetWindowAttributes(display_, window, &state);
          return state.map_state == IsViewable;
        },
        kWaitLimit);
    ASSERT_EQ(IsViewable, state.map_state);
  }

  // Starts a pick on another thread and returns once it holds the pointer,
  // which the test sees as its own grab being refused.
  std::future<PickResult> StartPick(PickedColor* color) {
    std::future<PickResult> pick = std::async(
        std::launch::async,
        [this, color] { return PickScreenColor(server_.name().c_str(), color); });
    Window root = DefaultRootWindow(display_);
    tsq_testing::WaitUntil(
        [&] {
          int status = XGrabPointer(display_, root, False, ButtonPressMask,
                                    GrabModeAsync, GrabModeAsync, None, None,
                                    CurrentTime);
          if (status == GrabSuccess) {
            XUngrabPointer(display_, CurrentTime);
            XSync(display_, False);
          }
          return status == AlreadyGrabbed ||
                 pick.wait_for(milliseconds(0)) == std::future_status::ready;
        },
        kWaitLimit, milliseconds(10));
    return pick;
  }

  void Click(int x, int y, unsigned button) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, 0);
    XTestFakeButtonEvent(display_, button, True, 0);
    XTestFakeButtonEvent(display_, button, False, 0);
    XSync(display_, False);
  }

  void PressKey(KeySym key) {
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

  // Presses Escape until the pick ends. The picker takes the keyboard just
  // after the pointer, which is all StartPick can see; a key pressed in
  // between goes elsewhere, so one press alone could be lost.
  void PressEscapeUntilDone(std::future<PickResult>& pick) {
    tsq_testing::WaitUntil(
        [&] {
          PressKey(XK_Escape);
          return pick.wait_for(milliseconds(0)) == std::future_status::ready;
        },
        kWaitLimit, milliseconds(50));
  }

  static PickResult Finish(std::future<PickResult>& pick) {
    if (pick.wait_for(kWaitLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the pick never ended";
      std::abort();  // a thread blocked in Xlib cannot be joined
    }
    return pick.get();
  }

  tsq_testing::XvfbDisplay server_;
  Display* display_ = nullptr;
};

TEST_F(ScreenColorPickerTest, LeftClickPicksThePixelUnderThePointer) {
  ShowWindow(10, 10, 100, 100, 255, 255, 255);
  ShowWindow(150, 20, 60, 60, 12, 200, 99);
  ShowWindow(30, 150, 40, 40, 255, 0, 0);
  struct Case {
    int x;
    int y;
    PickedColor expected;
  } cases[] = {
      {50, 50, {255, 255, 255}},
      {180, 50, {12, 200, 99}},
      {31, 189, {255, 0, 0}},
      // Xvfb's root window is black with -br.
      {300, 230, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    PickedColor color = {-1, -1, -1};
    std::future<PickResult> pick = StartPick(&color);
    Click(c.x, c.y, Button1);
    ASSERT_EQ(PickResult::kPicked, Finish(pick));
    EXPECT_EQ(c.expected.red, color.red);
    EXPECT_EQ(c.expected.green, color.green);
    EXPECT_EQ(c.expected.blue, color.blue);
  }
}

// The other buttons go over a colour of their own: had one of them ended
// the pick, the result would be that colour or a cancel, since the server
// hands the picker its events in order.
TEST_F(ScreenColorPickerTest, OtherButtonsAreIgnoredUntilALeftClick) {
  ShowWindow(0, 0, 160, 240, 200, 10, 10);
  ShowWindow(160, 0, 160, 240, 40, 50, 60);
  PickedColor color;
  std::future<PickResult> pick = StartPick(&color);
  Click(80, 100, Button2);
  Click(80, 100, 4);  // wheel
  Click(240, 100, Button1);
  ASSERT_EQ(PickResult::kPicked, Finish(pick));
  EXPECT_EQ(40, color.red);
  EXPECT_EQ(50, color.green);
  EXPECT_EQ(60, color.blue);
}

TEST_F(ScreenColorPickerTest, EscapeAndRightButtonCancelWithoutAColour) {
  ShowWindow(0, 0, 320, 240, 1, 2, 3);
  for (bool by_key : {true, false}) {
    SCOPED_TRACE(by_key ? "Escape" : "right button");
    PickedColor color = {7, 8, 9};
    std::future<PickResult> pick = StartPick(&color);
    if (by_key)
      PressEscapeUntilDone(pick);
    else
      Click(10, 10, Button3);
    EXPECT_EQ(PickResult::kCancelled, Finish(pick));
    EXPECT_EQ(7, color.red);
    EXPECT_EQ(8, color.green);
    EXPECT_EQ(9, color.blue);
  }
  // The pointer is free again afterwards.
  EXPECT_EQ(GrabSuccess, XGrabPointer(display_, DefaultRootWindow(display_),
                                      False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime));
}

TEST_F(ScreenColorPickerTest, PointerHeldElsewhereMakesThePickUnavailable) {
  ASSERT_EQ(GrabSuccess, XGrabPointer(display_, DefaultRootWindow(display_),
                                      False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime));
  XSync(display_, False);
  PickedColor color = {7, 8, 9};
  EXPECT_EQ(PickResult::kUnavailable, PickScreenColor(server_.name().c_str(), &color));
  EXPECT_EQ(7, color.red);
}

TEST(ScreenColorPickerWithoutDisplayTest, AnswersUnavailable) {
  tsq_testing::ScopedEnvironment no_display("DISPLAY", nullptr);
  PickedColor color = {7, 8, 9};
  EXPECT_EQ(PickResult::kUnavailable, PickScreenColor(nullptr, &color));
  EXPECT_EQ(PickResult::kUnavailable, PickScreenColor(":65000", &color));
  EXPECT_EQ(PickResult::kUnavailable, PickScreenColor(nullptr, nullptr));
  EXPECT_EQ(7, color.red);
}

}  // namespace
}  // namespace tsq_platform::eyedropper
