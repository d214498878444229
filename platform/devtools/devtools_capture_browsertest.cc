// Frame-exact off-screen rendering in the headless shell: each frame
// advances the page's clock by exactly one interval, and the image decoded
// from it shows that frame's state to the pixel.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/targets.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kInterval = 40;
// The box moves 0.4 px per ms: 16 px per frame.
constexpr int kStep = 16;
constexpr int kBoxRow = 120;

constexpr char kAnimation[] = R"(<!doctype html><style>
  html, body { margin: 0; background: rgb(0, 0, 255); overflow: hidden; }
  #box { position: absolute; top: 100px; left: 0; width: 40px; height: 40px;
         background: rgb(255, 0, 0); animation: move 1600ms linear infinite; }
  @keyframes move { from { left: 0px; } to { left: 640px; } }
  canvas { position: absolute; top: 0; left: 0; }
</style>
<canvas id="marker" width="64" height="8"></canvas><div id="box"></div>
<script>
  // A marker row that counts animation frames, as a capture protocol would.
  const ctx = document.getElementById('marker').getContext('2d');
  window.stamps = [];
  let count = 0;
  function paint(time) {
    ++count;
    stamps.push(time);
    ctx.fillStyle = `rgb(${count & 255}, ${(count >> 8) & 255}, 7)`;
    ctx.fillRect(0, 0, 64, 8);
    requestAnimationFrame(paint);
  }
  requestAnimationFrame(paint);
</script>)";

bool IsColor(const Bitmap& bitmap, int x, int y, int r, int g, int b) {
  const uint8_t* p = bitmap.Pixel(x, y);
  return p[2] == r && p[1] == g && p[0] == b && p[3] == 255;
}

// The x of the box's left edge in the box's row, or -1.
int BoxLeft(const Bitmap& bitmap) {
  for (int x = 0; x < bitmap.width; ++x) {
    if (!IsColor(bitmap, x, kBoxRow, 0, 0, 255))
      return x;
  }
  return -1;
}

TEST(CaptureBrowserTest, AnimationFramesAreExactToThePixel) {
  LaunchOptions options;
  options.kind = BrowserKind::kHeadlessShell;
  options.begin_frame_control = true;
  options.window_width = kWidth;
  options.window_height = kHeight;
  std::string error;
  auto browser = BrowserProcess::Launch(options, &error);
  ASSERT_TRUE(browser) << error;

  CreateTargetOptions target;
  target.width = kWidth;
  target.height = kHeight;
  target.enable_begin_frame_control = true;
  std::string target_id =
      CreatePageTarget(browser->browser_session(), target, &error);
  ASSERT_FALSE(target_id.empty()) << error;
  std::string session_id =
      AttachToTarget(browser->browser_session(), target_id, &error);
  ASSERT_FALSE(session_id.empty()) << error;
  DevToolsSession page(browser->client(), session_id);

  FetchInterceptor interceptor(page, [&](PausedRequest request) {
    interceptor.Fulfill(request.request_id, 200,
                        {{"Content-Type", "text/html"}}, kAnimation);
  });
  for (const Command& command :
       {FetchInterceptor::EnableCommand(
            {{"https://capture.example/*", "", "Request"}}),
        Command{"Page.enable"}, Command{"Runtime.enable"}}) {
    ASSERT_TRUE(page.Call(command.method, command.params).ok())
        << command.method;
  }
  BeginFrameCapturer capturer(page);
  ASSERT_TRUE(capturer.Enable(&error)) << error;

  // Loading needs frames, so the navigation is not waited for here.
  EventWaiter loaded(page, "Page.loadEventFired");
  page.Send("Page.navigate", {{"url", "https://capture.example/"}});
  ASSERT_TRUE(capturer.PumpUntil([&] { return loaded.queued() > 0; },
                                 std::chrono::seconds(30), kInterval, &error))
      << error;

  const int kFrames = 12;
  std::vector<Bitmap> frames(kFrames);
  // A busy renderer may hand over the loaded page's content a frame or more
  // after the load; the frames counted start with the first one drawn.
  // Each frame waits for the browser, so no pause is needed between them.
  bool began = true;
  tsq_testing::WaitUntil(
      [&] {
        began = capturer.BeginFrame(kInterval, &frames[0], &error);
        return !began || frames[0].width != 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(0));
  ASSERT_TRUE(began) << error;
  for (int i = 1; i < kFrames; ++i)
    ASSERT_TRUE(capturer.BeginFrame(kInterval, &frames[i], &error)) << error;

  std::vector<int> lefts;
  std::vector<int> markers;
  for (int i = 0; i < kFrames; ++i) {
    const Bitmap& frame = frames[i];
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    // Untouched areas keep their exact colour.
    EXPECT_TRUE(IsColor(frame, kWidth - 1, kHeight - 1, 0, 0, 255))
        << "frame " << i;
    int left = BoxLeft(frame);
    ASSERT_GE(left, 0) << "frame " << i;
    // A whole-pixel edge: no blended pixels, the box fully red.
    for (int x = left; x < left + 40 && x < kWidth; ++x)
      ASSERT_TRUE(IsColor(frame, x, kBoxRow, 255, 0, 0))
          << "frame " << i << " x " << x;
    lefts.push_back(left);
    const uint8_t* marker = frame.Pixel(10, 4);
    EXPECT_EQ(marker[0], 7) << "frame " << i;
    markers.push_back(marker[2] + 256 * marker[1]);
    // The whole marker row has the same value.
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(std::memcmp(frame.Pixel(x, 4), marker, 4), 0) << x;
  }
  for (int i = 1; i < kFrames; ++i) {
    if (lefts[i] > lefts[i - 1]) {
      EXPECT_EQ(lefts[i] - lefts[i - 1], kStep) << "frame " << i;
    }
    EXPECT_EQ(markers[i], markers[i - 1] + 1) << "frame " << i;
  }

  // requestAnimationFrame saw the frame times, one interval apart, give or
  // take the 0.1 ms to which the browser coarsens every clock pages see.
  Reply stamps = page.Call(
      "Runtime.evaluate",
      {{"expression", "window.stamps.slice(-6)"}, {"returnByValue", true}});
  ASSERT_TRUE(stamps.ok());
  const nlohmann::json& values = stamps.result["result"]["value"];
  ASSERT_EQ(values.size(), 6u) << stamps.result.dump();
  for (size_t i = 1; i < values.size(); ++i) {
    EXPECT_NEAR(values[i].get<double>() - values[i - 1].get<double>(),
                kInterval, 0.1001);
  }
}

}  // namespace
}  // namespace tsq_platform::devtools
