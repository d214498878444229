// Off-screen browsers under the Chromium engine: the frames they paint, one
// page's time each, and browsers that paint side by side or lose their
// headless shell.

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/chromium/test/chromium_engine_test.h"
#include "platform/cef/engine/test/recording_client.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/targets.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::HasSubstr;

// A bar that grows by exactly 10 pixels every 40 ms of page time. Its steps
// fall half-way between frames, so a frame time exact to the millisecond
// always lands on one step.
constexpr char kAnimation[] = R"(<!doctype html><style>
html, body { margin: 0; background: #fff; }
#bar { position: absolute; left: 0; top: 0; height: 20px; width: 0;

       background: #f00; animation: grow 2000ms steps(50) -20ms forwards; }
@keyframes grow { from { width: 0 } to { width: 500px } }
</style><div id=bar></div>)";
// The red run of row 10 of every paint of a 600 x 60 view, and the paints
// that were not exactly that size or had other colours than red and white.
// Written on TID_UI, read by the test.
class PaintRuns {
 public:
  void Add(const uint8_t* pixels, int width, int height) {
    int red = 0;
    bool exact = true;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixels + (10 * width + x) * 4;
      if (p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255)
        ++red;
      else if (!(p[0] == 255 && p[1] == 255 && p[2] == 255))
        exact = false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (width != 600 || height != 60 || !exact)
      bad_paints_++;
    runs_.push_back(red);
  }
  std::vector<int> runs() {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_;
  }
  int bad_paints() {
    std::lock_guard<std::mutex> lock(mu_);
    return bad_paints_;
  }

 private:
  std::mutex mu_;
  std::vector<int> runs_;
  int bad_paints_ = 0;
};

// Threads that keep processors busy while they exist.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop_)
          spin = spin + 1;
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_)
      thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Frames are asked for ahead of their delivery; each still shows its own
// time, in order, however busy the machine is.
TEST_F(ChromiumEngineTest, OffScreenFramesStepExactlyOneIntervalEach) {
  BusyThreads load(4);
  // An off-screen view of 600 x 60 that shows the animation page.
  auto paints = std::make_shared<PaintRuns>();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->SetViewRect(CefRect(0, 0, 600, 60));
  client->SetHandlers([](CefRefPtr<CefFrame>, CefRefPtr<CefRequest>) {
    Answer answer;
    answer.mime = "text/html";
    answer.body = kAnimation;
    return CefRefPtr<CefResourceHandler>(new FixedHandler(answer));
  });
  client->SetPaintHook([paints](const uint8_t* pixels, int width, int height) {
    paints->Add(pixels, width, height);
  });
  CefWindowInfo window;
  window.windowless_rendering_enabled = 1;
  CefBrowserSettings settings;
  settings.windowless_frame_rate = 25;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      window, client, "https://capture.test/", settings, nullptr, nullptr));
  // Frames of the loaded page: the bar is drawn from its first frame on.
  ASSERT_TRUE(RunUntil([&] {
    std::vector<int> runs = paints->runs();
    return std::count_if(runs.begin(), runs.end(),
                         [](int r) { return r > 0; }) >= 30;
  })) << ::testing::PrintToString(paints->runs());
  std::vector<int> runs = paints->runs();
  auto first =
      std::find_if(runs.begin(), runs.end(), [](int r) { return r > 0; });
  std::vector<int> steps;
  // Thirty frames from the first drawn one, all before the animation ends.
  for (auto it = first; it + 1 != runs.end() && it + 1 != first + 30; ++it)
    steps.push_back(*(it + 1) - *it);
  EXPECT_THAT(steps, ::testing::Each(10)) << ::testing::PrintToString(runs);
  EXPECT_EQ(paints->bad_paints(), 0);
}

// Off-screen browsers whose pages are each one colour of their own, and the
// paints each view received: of its own colour, or of another's.
class ColourViews {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;
  // Creates |count| off-screen browsers at once, without waiting for any;
  // with |on_request|, each is drawn only when invalidated.
  void Create(int count, bool on_request = false) {
    for (int i = 0; i < count; ++i) {
      auto view = std::make_shared<View>();
      view->colour = Colour(i);
      view->client = new RecordingClient();
      view->client->SetViewRect(CefRect(0, 0, kWidth, kHeight));
      const std::string page = "<!doctype html><style>html { background: rgb(" +
                               std::to_string(view->colour[2]) + "," +
                               std::to_string(view->colour[1]) + "," +
                               std::to_string(view->colour[0]) + ") }</style>";
      view->client->SetHandlers(
          [page](CefRefPtr<CefFrame>, CefRefPtr<CefRequest>) {
            Answer answer;
            answer.mime = "text/html";
            answer.body = page;
            return CefRefPtr<CefResourceHandler>(new FixedHandler(answer));
          });
      std::weak_ptr<View> weak = view;
      view->client->SetPaintHook(
          [weak](const uint8_t* pixels, int width, int height) {
            if (auto v = weak.lock()) {
              ++v->all;
              v->last_width = width;
              v->last_height = height;
              Count(*v, pixels, width, height);
            }
          });
      CefWindowInfo window;
      window.windowless_rendering_enabled = 1;
      window.external_begin_frame_enabled = on_request ? 1 : 0;
      CefBrowserSettings settings;
      settings.windowless_frame_rate = 30;
      EXPECT_TRUE(CefBrowserHost::CreateBrowser(
          window, view->client, "https://view" + std::to_string(i) + ".test/",
          settings, nullptr, nullptr));
      views_.push_back(view);
    }
  }
  int own_paints(size_t i) { return views_[i]->own; }
  // Paints of any size or colour.
  int all_paints(size_t i) { return views_[i]->all; }
  // The size of view |i|'s last paint; 0 x 0 before its first.
  std::pair<int, int> last_size(size_t i) {
    return {views_[i]->last_width, views_[i]->last_height};
  }
  int foreign_paints() {
    int foreign = 0;
    for (auto& view : views_)
      foreign += view->foreign;
    return foreign;
  }
  CefRefPtr<RecordingClient> client(size_t i) { return views_[i]->client; }
  // Whether view |i| has finished loading its page.
  bool loaded(size_t i) {
    return client(i)->HasPrefix("OnLoadEnd https://view" + std::to_string(i));
  }
  std::string Describe() {
    std::string text;
    for (auto& view : views_) {
      text +=
          std::to_string(view->own) + "/" + std::to_string(view->foreign) + " ";
    }
    return text;
  }

 private:
  struct View {
    std::array<uint8_t, 3> colour;  // b, g, r
    CefRefPtr<RecordingClient> client;
    std::atomic<int> own{0};
    std::atomic<int> foreign{0};
    std::atomic<int> all{0};
    std::atomic<int> last_width{0};
    std::atomic<int> last_height{0};
  };
  static std::array<uint8_t, 3> Colour(int i) {
    return {static_cast<uint8_t>(40 + 50 * i),
            static_cast<uint8_t>(200 - 30 * i),
            static_cast<uint8_t>(90 + 20 * i)};
  }
  static void Count(View& view, const uint8_t* pixels, int width, int height) {
    if (width != kWidth || height != kHeight)
      return;
    const uint8_t* centre = pixels + ((height / 2) * width + width / 2) * 4;
    const std::array<uint8_t, 3> seen = {centre[0], centre[1], centre[2]};
    if (seen == view.colour) {
      ++view.own;
      return;
    }
    for (int i = 0; i < 8; ++i) {
      if (seen == Colour(i))
        ++view.foreign;
    }
  }
  std::vector<std::shared_ptr<View>> views_;
};

TEST_F(ChromiumEngineTest, OffScreenBrowsersCreatedAtOnceEachPaintTheirPage) {
  ColourViews views;
  views.Create(4);
  EXPECT_TRUE(RunUntil([&] {
    for (size_t i = 0; i < 4; ++i) {
      if (views.own_paints(i) < 10)
        return false;
    }
    return true;
  })) << views.Describe();
  EXPECT_EQ(views.foreign_paints(), 0) << views.Describe();
}

// A view with external begin frames loads on undrawn frames and is painted
// once for each time its client asks, with the page's content. It takes over
// the page its shell opened at its start, sized to the view, rather than
// starting a renderer for a second page.
TEST_F(ChromiumEngineTest,
       AnOffScreenViewPaintsOnlyWhenAskedWithExternalFrames) {
  ColourViews views;
  views.Create(1, /*on_request=*/true);
  CefRefPtr<RecordingClient> client = views.client(0);
  ASSERT_TRUE(RunUntil([&] { return views.loaded(0); }))
      << ::testing::PrintToString(client->notes());
  EXPECT_EQ(views.all_paints(0), 0);
  const int id = client->browser()->GetIdentifier();
  const devtools::DevToolsSession page = backend().PageSession(id);
  ASSERT_TRUE(page.is_valid());
  std::vector<devtools::TargetInfo> pages;
  std::string error;
  ASSERT_TRUE(devtools::ListPageTargets(
      devtools::DevToolsSession(page.client(), ""), &pages, &error))
      << error;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].target_id, backend().TargetId(id));
  // Only a paint of the view's size and its page's colour is its own.
  for (int asked = 1; asked <= 3; ++asked) {
    client->browser()->GetHost()->Invalidate(PET_VIEW);
    ASSERT_TRUE(RunUntil([&] { return views.all_paints(0) >= asked; }));
    EXPECT_EQ(views.all_paints(0), asked);
  }
  EXPECT_GE(views.own_paints(0), 1) << views.Describe();
  EXPECT_EQ(views.foreign_paints(), 0) << views.Describe();
}

// Painted on request, a view reads its size only once told it changed:
// frames of an unchanged view wait for no round trip to the UI thread, and a
// new size still reaches the frames asked for after it.
TEST_F(ChromiumEngineTest,
       AnOffScreenViewPaintedOnRequestReadsItsSizeOnResize) {
  ColourViews views;
  views.Create(1, /*on_request=*/true);
  CefRefPtr<RecordingClient> client = views.client(0);
  ASSERT_TRUE(RunUntil([&] { return views.loaded(0); }))
      << ::testing::PrintToString(client->notes());
  CefRefPtr<CefBrowserHost> host = client->browser()->GetHost();
  host->Invalidate(PET_VIEW);
  ASSERT_TRUE(RunUntil([&] { return views.all_paints(0) >= 1; }));
  const size_t reads = client->With("GetViewRect").size();
  for (int asked = 2; asked <= 6; ++asked) {
    host->Invalidate(PET_VIEW);
    ASSERT_TRUE(RunUntil([&] { return views.all_paints(0) >= asked; }));
  }
  EXPECT_EQ(client->With("GetViewRect").size(), reads);
  EXPECT_EQ(views.last_size(0),
            std::make_pair(ColourViews::kWidth, ColourViews::kHeight));

  // The paints asked for next may still be of the old size while the page
  // lays out anew, more of them on a busy machine (five were not always
  // enough on two cores); a client that waits for the new size asks again
  // after each until it comes.
  client->SetViewRect(CefRect(0, 0, 200, 100));
  host->WasResized();
  int asked = views.all_paints(0) + 1;
  host->Invalidate(PET_VIEW);
  EXPECT_TRUE(RunUntil([&] {
    if (views.last_size(0) == std::make_pair(200, 100))
      return true;
    if (views.all_paints(0) >= asked) {
      ++asked;
      host->Invalidate(PET_VIEW);
    }
    return false;
  })) << views.all_paints(0) << " paints, the last of "
      << ::testing::PrintToString(views.last_size(0));
  EXPECT_GT(client->With("GetViewRect").size(), reads);
}

TEST_F(ChromiumEngineTest, AKilledOffScreenBrowserStopsPaintingAndSaysSo) {
  ColourViews views;
  views.Create(2);
  ASSERT_TRUE(RunUntil([&] {
    return views.own_paints(0) >= 3 && views.own_paints(1) >= 3;
  })) << views.Describe();
  const pid_t shell =
      backend().CapturePid(views.client(0)->browser()->GetIdentifier());
  ASSERT_GT(shell, 0);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(kill(shell, SIGKILL), 0);
  const bool told = RunUntil([&] {
    return views.client(0)->Has("OnRenderProcessTerminated " +
                                std::to_string(TS_PROCESS_WAS_KILLED));
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(told) << ::testing::PrintToString(
      views.client(0)->With("OnRender"));
  EXPECT_THAT(log, ::testing::AllOf(HasSubstr("Off-screen painting stopped: "),
                                    HasSubstr("signal 9")));
  // The other browser's shell is its own, and it goes on painting.
  const int before = views.own_paints(1);
  EXPECT_TRUE(RunUntil([&] { return views.own_paints(1) >= before + 5; }))
      << views.Describe();
  EXPECT_FALSE(views.client(1)->HasPrefix("OnRenderProcessTerminated "));
}

}  // namespace
}  // namespace tsq_platform::cef_engine
