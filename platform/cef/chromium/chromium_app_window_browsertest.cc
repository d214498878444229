// The window a headed Chromium draws for a browser, under a private X
// server: the user's close goes to the window's owner, which keeps the
// window open or lets it go; navigations and the engine's own closes are
// not taken for the user's; the window keeps its smallest size.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/chromium/chromium_engine_backend.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/test/recording_client.h"
#include "platform/devtools/json_fields.h"
#include "testing/temporary_folder.h"
#include "testing/x11_display.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::PrintToString;

constexpr int64_t kWaitMs = 30000;
constexpr char kTitle[] = "tsq-app-window";

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSQ_SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(display_.Start({.width = 1280, .height = 800}));
    const char* old = getenv("DISPLAY");
    had_display_ = old != nullptr;
    old_display_ = old ? old : "";
    setenv("DISPLAY", display_.name().c_str(), 1);
    // The page and a second document, both titled so that the window can
    // be found by its title.
    Write("page.html", "<title>" + std::string(kTitle) + "</title>page");
    Write("next.html", "<title>" + std::string(kTitle) + "</title>next");
    ChromiumEngineOptions options;
    options.headed = true;
    UseChromiumEngine(options);
    CefSettings settings;
    settings.cache_path = folder_.path() + "/cache";
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr))
        << ChromiumEngineStartError();
  }

  void TearDown() override {
    browser_ = nullptr;
    if (EngineContext::Get())
      CefShutdown();
    UseChromiumEngine();
    if (had_display_)
      setenv("DISPLAY", old_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() + "/" + name) << text;
  }
  std::string Url(const std::string& name) {
    return "file://" + folder_.path() + "/" + name;
  }

  bool RunUntil(const std::function<bool()>& done, int64_t wait_ms = kWaitMs) {
    auto context = EngineContext::Get();
    return context && context->runtime().RunUntil(done, wait_ms);
  }

  ChromiumEngineBackend& backend() {
    return static_cast<ChromiumEngineBackend&>(EngineContext::Get()->backend());
  }

  // A browser in a window whose owner answers the user's close with
  // |agree_|, and its window on the display.
  void OpenWindow() {
    CefWindowInfo window;
    window.SetAsChild(nullptr, CefRect(0, 0, 900, 700));
    window.min_width = 800;
    window.min_height = 600;
    window.should_close = [this] {
      ++asks_;
      return agree_.load();
    };
    window.did_become_key = [this] { ++activations_; };
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(window, client_, Url("page.html"),
                                              CefBrowserSettings(), nullptr,
                                              nullptr));
    ASSERT_TRUE(RunUntil([&] {
      return client_->Has("OnLoadEnd " + Url("page.html") + " 200");
    })) << PrintToString(client_->notes());
    browser_ = client_->browser();
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(RunUntil([&] {
      window_ = display_.FindWindow(kTitle);
      return window_ != 0;
    })) << "no window titled " << kTitle;
  }

  // Runs |expression| in the main world of a browser's page (the first
  // window's by default); its value, or null.
  nlohmann::json Eval(const std::string& expression,
                      CefRefPtr<CefBrowser> browser = nullptr) {
    devtools::DevToolsSession session = backend().PageSession(
        (browser ? browser : browser_)->GetIdentifier());
    const devtools::Reply reply =
        session.Call("Runtime.evaluate",
                     {{"expression", expression}, {"returnByValue", true}});
    const nlohmann::json* result = devtools::FindField(reply.result, "result");
    const nlohmann::json* value =
        result ? devtools::FindField(*result, "value") : nullptr;
    return value ? *value : nlohmann::json();
  }

  bool Closed() { return client_->HasPrefix("OnBeforeClose "); }

  tsq_testing::TemporaryFolder folder_;
  tsq_testing::XvfbDisplay display_;
  bool had_display_ = false;
  std::string old_display_;
  CefRefPtr<RecordingClient> client_ = new RecordingClient();
  CefRefPtr<CefBrowser> browser_;
  unsigned long window_ = 0;
  std::atomic<int> asks_{0};
  std::atomic<int> activations_{0};
  std::atomic<bool> agree_{false};
};

TEST_F(AppWindowTest, TheUsersCloseWaitsForTheWindowsOwner) {
  OpenWindow();
  // The window became active as it opened.
  EXPECT_TRUE(RunUntil([&] { return activations_ > 0; }));

  // The owner keeps the window: it stays, and the page runs on (no question
  // is left waiting on it).
  ASSERT_TRUE(display_.AskToClose(window_));
  ASSERT_TRUE(RunUntil([&] { return asks_ == 1; }));
  EXPECT_EQ(Eval("6 * 7"), 42);
  EXPECT_TRUE(display_.IsShown(window_));
  EXPECT_TRUE(browser_->IsValid());
  EXPECT_FALSE(Closed());

  // Asked again, the owner lets it go: the browser closes as after a close
  // of the API's own.
  agree_ = true;
  ASSERT_TRUE(display_.AskToClose(window_));
  EXPECT_TRUE(RunUntil([&] { return Closed(); }))
      << PrintToString(client_->notes());
  EXPECT_EQ(asks_, 2);
  EXPECT_TRUE(RunUntil([&] { return !display_.IsShown(window_); }));
}

TEST_F(AppWindowTest, NavigationsAndTheEnginesClosesAreNotTheUsers) {
  OpenWindow();
  // A navigation of the page's own, then a reload of the browser's.
  Eval("location.href = 'next.html'");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("OnLoadEnd " + Url("next.html") + " 200");
  })) << PrintToString(client_->notes());
  client_->Clear();
  browser_->Reload();
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("OnLoadEnd " + Url("next.html") + " 200");
  })) << PrintToString(client_->notes());
  EXPECT_EQ(asks_, 0);

  // The page's own unload handlers are asked at the engine's close.
  Eval("addEventListener('beforeunload', () => console.log('asked the page'))");
  browser_->GetHost()->CloseBrowser(false);
  EXPECT_TRUE(RunUntil([&] { return Closed(); }))
      << PrintToString(client_->notes());
  EXPECT_TRUE(client_->HasPrefix("OnConsoleMessage asked the page "))
      << PrintToString(client_->notes());
  EXPECT_EQ(asks_, 0);
}

TEST_F(AppWindowTest, ThePagesOwnQuestionIsTheUsersToAnswer) {
  OpenWindow();
  // The page asks the user to stay. The test plays the user, answering the
  // browser's dialog at the engine's closes with each answer in turn; the
  // engine answers its own handler's question at the user's close.
  devtools::DevToolsSession page =
      backend().PageSession(browser_->GetIdentifier());
  std::atomic<int> questions{0};
  std::atomic<bool> user_answers{true};
  std::atomic<bool> leave{false};
  page.Subscribe("Page.javascriptDialogOpening",
                 [&, page](const devtools::Event& event) {
                   if (!user_answers ||
                       devtools::StringField(event.params, "type") !=
                           "beforeunload") {
                     return;
                   }
                   ++questions;
                   page.Send("Page.handleJavaScriptDialog",
                             {{"accept", leave.load()}});
                 });
  Eval("addEventListener('beforeunload', (e) => e.preventDefault())");

  // The user stays: the browser is open again, and the user's close still
  // goes to the window's owner.
  browser_->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return questions == 1; }));
  EXPECT_TRUE(browser_->IsValid());
  // Once the answer has reached the page, which then runs again.
  EXPECT_EQ(Eval("6 * 7"), 42);
  user_answers = false;
  ASSERT_TRUE(display_.AskToClose(window_));
  ASSERT_TRUE(RunUntil([&] { return asks_ == 1; }));
  EXPECT_EQ(Eval("6 * 7"), 42) << "no question is left open";
  EXPECT_FALSE(Closed());

  // The user leaves.
  user_answers = true;
  leave = true;
  browser_->GetHost()->CloseBrowser(false);
  EXPECT_TRUE(RunUntil([&] { return Closed(); }))
      << PrintToString(client_->notes());
  EXPECT_EQ(questions, 2);
}

TEST_F(AppWindowTest, LaterBrowsersOpenInApplicationWindowsToo) {
  OpenWindow();
  CefRefPtr<RecordingClient> later = new RecordingClient();
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), later,
                                            Url("next.html"),
                                            CefBrowserSettings(), nullptr,
                                            nullptr));
  ASSERT_TRUE(RunUntil([&] {
    return later->Has("OnLoadEnd " + Url("next.html") + " 200");
  })) << PrintToString(later->notes());
  // No tab strip, address bar or menu takes height from the page: the
  // window is the page's view, as the first one is.
  for (CefRefPtr<CefBrowser> browser : {browser_, later->browser()}) {
    const nlohmann::json chrome = Eval("outerHeight - innerHeight", browser);
    ASSERT_TRUE(chrome.is_number()) << chrome.dump();
    EXPECT_LT(chrome.get<int>(), 40) << chrome.dump();
  }
}

TEST_F(AppWindowTest, AWindowWhosePageCrashedClosesAtOnce) {
  OpenWindow();
  backend().PageSession(browser_->GetIdentifier()).Send("Page.crash", {});
  ASSERT_TRUE(RunUntil([&] {
    return client_->HasPrefix("OnRenderProcessTerminated ");
  })) << PrintToString(client_->notes());
  // Nothing is left to keep the window: it goes without asking its owner.
  ASSERT_TRUE(display_.AskToClose(window_));
  EXPECT_TRUE(RunUntil([&] { return Closed(); }))
      << PrintToString(client_->notes());
  EXPECT_EQ(asks_, 0);
}

TEST_F(AppWindowTest, TheWindowKeepsItsSmallestSize) {
  OpenWindow();
  int width = 0;
  int height = 0;
  devtools::DevToolsSession root = backend().process()->browser_session();
  const devtools::Reply window = root.Call(
      "Browser.getWindowForTarget",
      {{"targetId", backend().TargetId(browser_->GetIdentifier())}});
  ASSERT_TRUE(window.ok()) << window.error_message;
  Eval("window.widths = []; "
       "addEventListener('resize', () => widths.push(innerWidth))");
  root.Call("Browser.setWindowBounds",
            {{"windowId", window.result["windowId"]},
             {"bounds", {{"width", 500}, {"height", 400}}}});
  // The page saw the window made smaller, and then large enough again.
  EXPECT_TRUE(RunUntil([&] {
    return Eval("widths.some((w) => w < 800) && innerWidth >= 800 && "
                "innerHeight >= 600") == true;
  })) << Eval("[widths, innerWidth, innerHeight]").dump();
  EXPECT_TRUE(display_.WindowSize(window_, &width, &height));
  EXPECT_GE(width, 800);
  EXPECT_GE(height, 600);
}

}  // namespace
}  // namespace tsq_platform::cef_engine
