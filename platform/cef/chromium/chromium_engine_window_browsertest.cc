// Windows under the Chromium engine: pop-ups, a window under Xvfb and its
// close by the user, pictures of the view, and the debugging port.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/chromium/test/chromium_engine_test.h"
#include "platform/cef/engine/test/recording_client.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/targets.h"
#include "testing/file_contents.h"

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, PopUpsAskTheClientFirst) {
  Eval(
      "window.open('https://app.test/refused'); "
      "window.open('https://app.test/second'); 1");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  })) << ::testing::PrintToString(client_->notes());
  EXPECT_TRUE(
      client_->HasPrefix(std::string("OnBeforePopup ") + kAppUrl + "refused"));
  EXPECT_TRUE(
      client_->HasPrefix(std::string("OnBeforePopup ") + kAppUrl + "second"));
  EXPECT_FALSE(
      client_->HasPrefix(std::string("OnLoadStart ") + kAppUrl + "refused"));
  // The browser's own window for either pop-up goes as it appears (the
  // close is asked for without waiting); then only the API's pop-up shows
  // the allowed page.
  std::vector<std::string> urls;
  std::string error;
  auto count = [&](const std::string& url) {
    return std::count(urls.begin(), urls.end(), url);
  };
  PollUntil([&] {
    std::vector<devtools::TargetInfo> pages;
    urls.clear();
    if (!devtools::ListPageTargets(backend().process()->browser_session(),
                                   &pages, &error)) {
      return true;
    }
    for (const devtools::TargetInfo& page : pages)
      urls.push_back(page.url);
    return count(std::string(kAppUrl) + "second") <= 1 &&
           count(std::string(kAppUrl) + "refused") == 0;
  });
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(count(std::string(kAppUrl) + "second"), 1)
      << ::testing::PrintToString(urls);
  EXPECT_EQ(count(std::string(kAppUrl) + "refused"), 0)
      << ::testing::PrintToString(urls);
}

TEST_F(ChromiumEngineTest, AWindowUnderXvfbLoadsThePage) {
  EXPECT_TRUE(backend().process()->headed());
  EXPECT_EQ(Eval("[document.title, velkorShell.add(1, 2)]"),
            nlohmann::json::array({"engine test", 3}));
  // The page is the browser's application window, the only one: nothing of
  // a tabbed window (tab strip, address bar, menu) sits above the page.
  const nlohmann::json chrome =
      Eval("[outerWidth - innerWidth, outerHeight - innerHeight]");
  ASSERT_TRUE(chrome.is_array()) << chrome;
  EXPECT_LT(chrome[1].get<int>(), 40) << chrome;
  EXPECT_EQ(PageTargetCount(), 1u);
}

TEST_F(ChromiumEngineTest, RemoteDebuggingPortAnswersAlongsideThePipe) {
  // The server may come up a moment after the pipe answered.
  std::string status;
  PollUntil([&] {
    status = HttpStatusLine(debugging_port_, "/json/version");
    return !status.empty();
  });
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  // The port is the engine's endpoint, and the browser's own debugging
  // server, which any local user could drive, stays closed.
  const std::string command_line = tsq_testing::ReadFile(
      "/proc/" + std::to_string(backend().process()->pid()) + "/cmdline");
  EXPECT_EQ(command_line.find("--remote-debugging-port"), std::string::npos);
  const std::string url = backend().DevToolsUrl(browser_->GetIdentifier());
  EXPECT_EQ(url, "devtools://devtools/bundled/inspector.html?ws=127.0.0.1:" +
                     std::to_string(debugging_port_) + "/devtools/page/" +
                     backend().TargetId(browser_->GetIdentifier()));
  // The browser's built-in tools connect through the endpoint.
  ASSERT_TRUE(backend().devtools_endpoint());
  browser_->GetHost()->ShowDevTools(CefWindowInfo(), client_,
                                    CefBrowserSettings(), CefPoint(-1, -1));
  EXPECT_TRUE(PollUntil(
      [&] { return backend().devtools_endpoint()->open_sessions() > 0; }));
  // Our own pipe still drives the page.
  EXPECT_EQ(Eval("document.title"), "engine test");
}

TEST_F(ChromiumEngineTest, ViewPicturesHoldThePagesExactPixels) {
  // Distinct values in every channel, so a swapped or lossy channel shows.
  Eval(R"js(document.documentElement.style.background = 'rgb(12, 200, 34)';
    document.body.style.margin = '0';
    document.body.innerHTML =
      '<div style="position:fixed;left:0;top:0;width:40px;height:30px;' +
      'background:rgb(250, 5, 60)"></div>' +
      '<div style="position:fixed;left:40px;top:0;width:40px;height:30px;' +
      'background:rgb(7, 90, 240)"></div>';
    new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))js");
  const nlohmann::json view = Eval("[innerWidth, innerHeight]");
  ASSERT_TRUE(view.is_array()) << view;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(browser_->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
  EXPECT_EQ(width, view[0].get<int>());
  EXPECT_EQ(height, view[1].get<int>());
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 4);
  ASSERT_GT(width, 80);
  ASSERT_GT(height, 30);
  struct Probe {
    int x;
    int y;
    std::vector<uint8_t> bgra;
  };
  const Probe probes[] = {
      {0, 0, {60, 5, 250, 255}},
      {39, 29, {60, 5, 250, 255}},
      {40, 0, {240, 90, 7, 255}},
      {79, 29, {240, 90, 7, 255}},
      {80, 0, {34, 200, 12, 255}},
      {0, 30, {34, 200, 12, 255}},
      {width - 1, height - 1, {34, 200, 12, 255}},
  };
  for (const Probe& p : probes) {
    const size_t at = (static_cast<size_t>(p.y) * width + p.x) * 4;
    EXPECT_EQ(
        std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + 4),
        p.bgra)
        << "at " << p.x << "," << p.y;
  }
  // Closed browsers have nothing to show.
  browser_->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return !browser_->IsValid(); }));
  EXPECT_FALSE(browser_->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
}

TEST_F(ChromiumEngineTest, TheUserClosingTheWindowClosesTheBrowser) {
  ASSERT_TRUE(backend().process()->headed());
  // A second browser asks for a window of its own size and place.
  CefRefPtr<RecordingClient> second = AppClient(server_);
  CefWindowInfo window;
  window.SetAsChild(nullptr, CefRect(40, 30, 640, 480));
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      window, second, kAppUrl, CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(RunUntil([&] {
    return second->Has(std::string("OnLoadEnd ") + kAppUrl + " 200");
  })) << ::testing::PrintToString(second->notes());
  CefRefPtr<CefBrowser> browser = second->browser();
  ASSERT_TRUE(browser);
  const std::string target = backend().TargetId(browser->GetIdentifier());
  ASSERT_FALSE(target.empty());
  devtools::DevToolsSession root = backend().process()->browser_session();
  auto mu = std::make_shared<std::mutex>();
  auto bounds = std::make_shared<nlohmann::json>(nlohmann::json::object());
  auto replies = std::make_shared<int>(0);
  auto size_is = [&](int width, int height) {
    std::lock_guard<std::mutex> lock(*mu);
    return bounds->value("width", 0) == width &&
           bounds->value("height", 0) == height;
  };
  // The bounds are applied after the page is attached; ask until they show.
  int asked = 0;
  PollUntil([&] {
    ++asked;
    root.Send("Browser.getWindowForTarget", {{"targetId", target}},
              [mu, bounds, replies](devtools::Reply reply) {
                std::lock_guard<std::mutex> lock(*mu);
                ++*replies;
                const nlohmann::json* b =
                    devtools::FindField(reply.result, "bounds");
                if (b && b->is_object())
                  *bounds = *b;
              });
    RunUntil([&] {
      std::lock_guard<std::mutex> lock(*mu);
      return *replies >= asked;
    });
    return size_is(640, 480);
  });
  {
    std::lock_guard<std::mutex> lock(*mu);
    EXPECT_EQ(bounds->value("width", 0), 640) << bounds->dump();
    EXPECT_EQ(bounds->value("height", 0), 480) << bounds->dump();
    EXPECT_EQ(bounds->value("left", -1), 40) << bounds->dump();
    EXPECT_EQ(bounds->value("top", -1), 30) << bounds->dump();
  }
  // Closed from outside the API, as the window's close button does: the
  // client hears the close as after one it asked for.
  root.Send("Target.closeTarget", {{"targetId", target}});
  EXPECT_TRUE(RunUntil([&] { return second->HasPrefix("OnBeforeClose "); }))
      << ::testing::PrintToString(second->notes());
  EXPECT_FALSE(browser->IsValid());
  EXPECT_FALSE(client_->HasPrefix("OnBeforeClose "))
      << "the other browser stays open";
  EXPECT_TRUE(browser_->IsValid());
}

}  // namespace
}  // namespace tsq_platform::cef_engine
