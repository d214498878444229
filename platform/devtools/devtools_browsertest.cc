// Browser processes, pages and their events against a real Chromium:
// launch and shutdown, the pipe's closure, navigation and its veto, input,
// screenshots, unload handlers, renderer crashes and a window under Xvfb.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/browser_process.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/input_events.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/targets.h"
#include "platform/devtools/test/browser_test_page.h"
#include "testing/wait_until.h"
#include "testing/x11_display.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An upper limit for each wait; an event that arrives sooner ends the wait at once.
constexpr auto kEventTimeout = std::chrono::seconds(30);

// The window is off by default in these tests; the one that needs a window builds its own options.
LaunchOptions Headless(BrowserKind kind = BrowserKind::kChromium) {
  LaunchOptions options;
  options.kind = kind;
  options.headed = false;
  return options;
}

// Waits until `pid` (not our child) no longer exists.
bool WaitUntilGone(BrowserProcess* browser) {
  // Polls for the exit instead of asking for it, so a browser that quits by itself can be told
  // from one that was shut down.
  return tsq_testing::WaitUntil([browser] { return browser->HasExited(); });
}

TEST(BrowserLaunchTest, BothKindsRunSideBySideAndShutDownCleanly) {
  std::string error;
  auto chromium = BrowserProcess::Launch(Headless(), &error);
  ASSERT_TRUE(chromium) << error;
  // The second browser starts while the first is still running, which is what makes the separate
  // profile directories below matter.
  auto shell =
      BrowserProcess::Launch(Headless(BrowserKind::kHeadlessShell), &error);
  ASSERT_TRUE(shell) << error;
  EXPECT_THAT(chromium->product(), HasSubstr("Chrome/"));
  EXPECT_THAT(shell->product(), HasSubstr("Chrome/"));
  EXPECT_NE(chromium->user_data_dir(), shell->user_data_dir());

  std::vector<TargetInfo> pages;
  // A fresh browser has exactly one page target, its start-up tab. The tab bar test further down
  // relies on the same count.
  ASSERT_TRUE(ListPageTargets(chromium->browser_session(), &pages, &error));
  EXPECT_EQ(pages.size(), 1u);

  // Copied now, because the check after the shutdown needs the path to see that the directory was
  // removed.
  std::string profile = chromium->user_data_dir();
  int status = chromium->Shutdown();
  // True for a process that ended by exiting, with whatever code, and false for one ended by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(std::filesystem::exists(profile));
  // The other browser is untouched by the first one's end.
  EXPECT_TRUE(shell->browser_session().Call("Browser.getVersion").ok());
  status = shell->Shutdown();
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

// If the shell dies, the only thing the browser notices is its pipe
// closing; it must quit by itself then.
TEST(BrowserLaunchTest, TheBrowserQuitsWhenItsPipeCloses) {
  std::string error;
  auto browser = BrowserProcess::Launch(Headless(), &error);
  ASSERT_TRUE(browser) << error;
  // Closes only the connection and sends no request to quit, so the exit awaited next is the
  // browser's own doing.
  browser->client()->Close();
  EXPECT_TRUE(WaitUntilGone(browser.get()));
}

// Start-up hangs a bar over the tab active at that moment when the browser
// runs without the sandbox (as under root). On a slow machine that can be
// a page created and loaded already, whose view then shrinks under its
// script, so no tab may get one: the start-up tab and a page created later
// have the same view.
TEST(BrowserLaunchTest, NoTabLosesHeightToAStartUpBar) {
  LaunchOptions options = Headless();
  // The bar appears only without the sandbox, so the test has to run in that mode to mean
  // anything.
  options.no_sandbox = true;
  std::string error;
  auto browser = BrowserProcess::Launch(options, &error);
  ASSERT_TRUE(browser) << error;
  DevToolsSession root = browser->browser_session();
  std::vector<TargetInfo> pages;
  ASSERT_TRUE(ListPageTargets(root, &pages, &error)) << error;
  // With more than one tab, the front entry might not be the start-up tab that is compared below.
  ASSERT_EQ(pages.size(), 1u);
  const std::string created = CreatePageTarget(root, {}, &error);
  ASSERT_FALSE(created.empty()) << error;
  std::vector<nlohmann::json> views;
  // The start-up tab last, giving start-up the most time to show its bar.
  for (const std::string& target : {created, pages.front().target_id}) {
    // Each tab needs a session of its own, since an expression is evaluated in the target its
    // session belongs to.
    const std::string session = AttachToTarget(root, target, &error);
    ASSERT_FALSE(session.empty()) << error;
    Reply view = DevToolsSession(browser->client(), session)
                     .Call("Runtime.evaluate",
                           {{"expression", "[innerWidth, innerHeight]"},
                            {"returnByValue", true}});
    ASSERT_TRUE(view.ok()) << view.error_message;
    views.push_back(view.result["result"]["value"]);
  }
  // Index 0 is the created page and index 1 the start-up tab. A bar over either would make its
  // innerHeight smaller and the two pairs unequal.
  EXPECT_EQ(views[0], views[1]);
}

// Gives each test its own headless browser and page, so handlers, bindings and crashes in one test
// do not reach the next.
class PageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(page_.Start(Headless(), &error)) << error;
  }

  BrowserTestPage page_;
};

TEST_F(PageBrowserTest, NavigationEventsAndAVetoedNavigation) {
  page_.ServeHtml(std::string(kAppOrigin) + "/one.html",
                  "<title>one</title><a id=link href='/two.html'>two</a>");
  page_.ServeHtml(std::string(kAppOrigin) + "/two.html", "<title>two</title>");
  // Returns true only for the request it has failed itself. For the others it returns false, and
  // they go on to the pages served above.
  page_.SetHandler(
      [](const PausedRequest& request, const FetchInterceptor& interceptor) {
        if (request.url != std::string(kAppOrigin) + "/forbidden.html")
          return false;
        interceptor.Fail(request.request_id, "BlockedByClient");
        return true;
      });
  DevToolsSession page = page_.page();
  // Both waiters are made before the load, because the events may be over by the time Load
  // returns.
  EventWaiter started(page, "Page.frameStartedLoading");
  EventWaiter navigated(page, "Page.frameNavigated");
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/one.html", &error))
      << error;
  ASSERT_TRUE(started.Wait(kEventTimeout));
  std::optional<nlohmann::json> frame = navigated.Wait(kEventTimeout);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["frame"]["url"], std::string(kAppOrigin) + "/one.html");
  EXPECT_EQ((*frame)["frame"]["id"], page_.target_id());
  // Only a child frame has a parent id, so its absence marks this as the main frame.
  EXPECT_FALSE((*frame)["frame"].contains("parentId"));

  // A navigation the page starts itself.
  EventWaiter loaded(page, "Page.loadEventFired");
  page_.Eval("document.getElementById('link').click()");
  // The same waiter is used again: its first wait took the event of one.html, so this one takes
  // the next, that of two.html.
  frame = navigated.Wait(kEventTimeout);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["frame"]["url"], std::string(kAppOrigin) + "/two.html");
  ASSERT_TRUE(loaded.Wait(kEventTimeout));
  EXPECT_EQ(page_.Eval("document.title"), "two");

  // Within the document: the address changes without a load.
  EventWaiter within(page, "Page.navigatedWithinDocument");
  // A pushState call changes the address without fetching a document, so it is reported by its own
  // event and not as a frame navigation.
  page_.Eval("history.pushState({}, '', '/two.html#part')");
  std::optional<nlohmann::json> changed = within.Wait(kEventTimeout);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["url"], std::string(kAppOrigin) + "/two.html#part");

  // A vetoed document request fails the navigation, and the page stays.
  NavigationResult result;
  // The handler's reason "BlockedByClient" comes back as the network error name compared below.
  EXPECT_FALSE(Navigate(page, std::string(kAppOrigin) + "/forbidden.html",
                        &result, &error));
  EXPECT_EQ(error, "net::ERR_BLOCKED_BY_CLIENT");
}

// Sends input through the protocol and reads back what the page's listeners logged. The isTrusted
// flag in each entry is true for input from the browser and false for events made by script.
TEST_F(PageBrowserTest, TrustedInputReachesThePageHandlers) {
  page_.ServeHtml(std::string(kAppOrigin) + "/", R"(<!doctype html>
<style>body { margin: 0; height: 3000px; }
  textarea { position: absolute; left: 300px; top: 10px; width: 200px; }</style>
<textarea id="text"></textarea>
<script>
  window.log = [];
  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick',
                      'contextmenu', 'wheel']) {
    document.addEventListener(type, (e) => log.push(
        [type, e.isTrusted, e.clientX, e.clientY, e.button, e.shiftKey]));
  }
  document.addEventListener('keydown', (e) => log.push(
      ['keydown', e.isTrusted, e.key, e.ctrlKey]));
</script>)");
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  DevToolsSession page = page_.page();
  auto send = [&](const Command& command) {
    Reply reply = page.Call(command.method, command.params);
    EXPECT_TRUE(reply.ok()) << command.method << ": " << reply.error_message;
  };
  // A press carries the mask of the buttons held down, while the release passes 0 because none is
  // held any more. Both need the same click count to belong to one click.
  auto click = [&](double x, double y, MouseButton button, int buttons,
                   int count, int modifiers) {
    send(MouseEventCommand(
        {MouseEventType::kPressed, x, y, button, buttons, count, modifiers}));
    send(MouseEventCommand(
        {MouseEventType::kReleased, x, y, button, 0, count, modifiers}));
  };
  // Typing into the focused text area: text keys, a committed string, Enter
  // and select-all.
  click(350, 20, MouseButton::kLeft, kButtonsLeft, 1, 0);
  // Drops the entries of the focusing click, leaving only the keys to compare.
  page_.Eval("window.log = []");
  // One event both presses the key and types its text. The release reuses the object, with the
  // text cleared so that H is not carried a second time.
  KeyInput h;
  h.text = "H";
  h.key = "H";
  h.code = "KeyH";
  h.windows_virtual_key_code = 72;
  send(KeyEventCommand(h));
  h.type = KeyEventType::kKeyUp;
  h.text.clear();
  send(KeyEventCommand(h));
  // The two escaped bytes are é in UTF-8. Text committed this way is inserted without a key press,
  // so it leaves no keydown in the log.
  send(InsertTextCommand("i \xc3\xa9"));
  // Enter is sent in two parts: the raw key down gives the page its keydown, and the character
  // event that follows inserts the line break.
  KeyInput enter;
  enter.type = KeyEventType::kRawKeyDown;
  enter.key = "Enter";
  enter.code = "Enter";
  enter.windows_virtual_key_code = 13;
  send(KeyEventCommand(enter));
  KeyInput enter_char;
  enter_char.type = KeyEventType::kChar;
  enter_char.text = "\r";
  send(KeyEventCommand(enter_char));
  send(InsertTextCommand("A"));
  KeyInput select_all;
  select_all.type = KeyEventType::kRawKeyDown;
  select_all.modifiers = kModifierControl;
  select_all.key = "a";
  select_all.code = "KeyA";
  select_all.windows_virtual_key_code = 65;
  // The editing command travels with the key event and tells the browser what the shortcut does.
  // The key and modifier are still needed for the page's own keydown.
  select_all.commands = {"selectAll"};
  send(KeyEventCommand(select_all));

  // The text is H, i, space, é, line break and A: six characters, so selecting all gives the range
  // 0 to 6. The carriage return sent above reads back as a single newline.
  EXPECT_EQ(page_.Eval("[document.activeElement.id, text.value, "
                       "text.selectionStart, text.selectionEnd]"),
            nlohmann::json::parse(R"(["text", "Hi \u00e9\nA", 0, 6])"));
  // Three entries for three key presses. The inserted strings and the character event add none,
  // and the page has no listener for key releases.
  EXPECT_EQ(page_.Eval("window.log"), nlohmann::json::parse(R"([
    ["keydown", true, "H", false],
    ["keydown", true, "Enter", false],
    ["keydown", true, "a", true]])"));

  page_.Eval("window.log = []");
  // Brings the pointer to the spot before the first press. The page does not listen for moves, so
  // this leaves no entry.
  send(MouseEventCommand({MouseEventType::kMoved, 40, 50}));
  click(40, 50, MouseButton::kLeft, kButtonsLeft, 1, kModifierShift);
  // The count of 2 marks this as the second click of a pair, which is why a dblclick follows its
  // click in the log.
  click(40, 50, MouseButton::kLeft, kButtonsLeft, 2, 0);
  // The right button yields a contextmenu entry between press and release, and no click entry.
  click(60, 70, MouseButton::kRight, kButtonsRight, 1, 0);
  MouseInput wheel{MouseEventType::kWheel, 60, 70};
  wheel.delta_y = 100;
  send(MouseEventCommand(wheel));

  // Wheel events are handed to the page without waiting for it.
  page_.WaitForValue("window.log.length", 11);
  // The log is read only once it has had time to reach eleven entries: three from the first click,
  // four from the second with its dblclick, three from the right button and one from the wheel.
  nlohmann::json log = page_.Eval("window.log");
  EXPECT_EQ(log, nlohmann::json::parse(R"([
    ["mousedown", true, 40, 50, 0, true],
    ["mouseup", true, 40, 50, 0, true],
    ["click", true, 40, 50, 0, true],
    ["mousedown", true, 40, 50, 0, false],
    ["mouseup", true, 40, 50, 0, false],
    ["click", true, 40, 50, 0, false],
    ["dblclick", true, 40, 50, 0, false],
    ["mousedown", true, 60, 70, 2, false],
    ["contextmenu", true, 60, 70, 2, false],
    ["mouseup", true, 60, 70, 2, false],
    ["wheel", true, 60, 70, 0, false]])"))
      << log.dump();
}

TEST_F(PageBrowserTest, ScreenshotsDecodeToExactColours) {
  page_.ServeHtml(std::string(kAppOrigin) + "/", R"html(<!doctype html>
<style>html, body { margin: 0; background: rgb(1, 2, 3); }
  div { position: absolute; width: 50px; height: 50px; }</style>
<div style="left: 0; top: 0; background: rgb(255, 0, 0)"></div>
<div style="left: 100px; top: 20px; background: rgb(12, 200, 77)"></div>)html");
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  // Fixes the view at a known size, so the bitmap's dimensions and its last pixel can be checked
  // exactly.
  ASSERT_TRUE(ResizeView(page_.browser()->browser_session(), page_.page(),
                         page_.target_id(), 1280, 800, &error))
      << error;
  // The capture waits until the page's script sees the new size, so that it shows the final
  // layout.
  ASSERT_TRUE(page_.WaitForValue("[innerWidth, innerHeight]", {1280, 800}));
  Bitmap shot;
  ASSERT_TRUE(CaptureScreenshot(page_.page(), &shot, &error)) << error;
  EXPECT_EQ(shot.width, 1280);
  EXPECT_EQ(shot.height, 800);
  // The points sit on the edges of the 50 pixel squares. (49, 49) is the last pixel of the red one
  // and (50, 0) the first beyond it; the second square ends at 100 + 49 and 20 + 49, which gives
  // (149, 69). The last case is the far corner of the bitmap.
  struct Case {
    int x, y, r, g, b;
  } cases[] = {{0, 0, 255, 0, 0},      {49, 49, 255, 0, 0},
               {50, 0, 1, 2, 3},       {100, 20, 12, 200, 77},
               {149, 69, 12, 200, 77}, {1279, 799, 1, 2, 3}};
  for (const Case& c : cases) {
    const uint8_t* p = shot.Pixel(c.x, c.y);
    // Pixels are stored as blue, green, red, alpha, so indexes 2, 1, 0 put them in the order of
    // the table.
    EXPECT_EQ((std::vector<int>{p[2], p[1], p[0], p[3]}),
              (std::vector<int>{c.r, c.g, c.b, 255}))
        << c.x << "," << c.y;
  }
}

// Closing the target runs the page's unload handlers while its session is
// still attached, so calls they make through a binding arrive before the
// target is reported gone. (Page.close ends the session first. Keep-alive
// requests sent from the handlers race with the detachment and may escape
// interception, so they are not relied on.)
TEST_F(PageBrowserTest, ClosingThePageRunsItsUnloadHandlers) {
  page_.ServeHtml(std::string(kAppOrigin) + "/", R"(<script>
    addEventListener('pagehide', () => __tsqUnloadBinding('pagehide'));
    addEventListener('unload', () => __tsqUnloadBinding('unload'));
  </script>)");
  // Added before the page is loaded, so that the function exists when the handlers call it.
  ASSERT_TRUE(page_.page()
                  .Call("Runtime.addBinding", {{"name", "__tsqUnloadBinding"}})
                  .ok());
  std::mutex mutex;
  std::vector<std::string> calls;
  page_.page().Subscribe("Runtime.bindingCalled", [&](const Event& event) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(StringField(event.params, "payload"));
  });
  // A snapshot of the calls at the moment of detachment. Comparing it, and not the live list,
  // shows that both calls came before the target was reported gone.
  std::vector<std::string> calls_when_detached;
  DevToolsSession browser = page_.browser()->browser_session();
  // Listens on the browser's session, because the page's own session is the one that ends.
  browser.Subscribe("Target.detachedFromTarget", [&](const Event&) {
    std::lock_guard<std::mutex> lock(mutex);
    calls_when_detached = calls;
  });
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  EventWaiter detached(browser, "Target.detachedFromTarget");
  // Closes through the browser session by target id. The reply alone does not show that the page
  // has gone, so the detach event is awaited next.
  ASSERT_TRUE(CloseTarget(browser, page_.target_id(), &error)) << error;
  ASSERT_TRUE(detached.Wait(kEventTimeout));
  std::lock_guard<std::mutex> lock(mutex);
  // The order counts too: pagehide fires before unload when a document is left.
  EXPECT_EQ(calls_when_detached,
            (std::vector<std::string>{"pagehide", "unload"}));
}

TEST_F(PageBrowserTest, ARendererCrashIsNoticed) {
  page_.ServeHtml(std::string(kAppOrigin) + "/", "<title>alive</title>");
  std::string error;
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  DevToolsSession browser = page_.browser()->browser_session();
  // Target discovery on the browser session and the inspector domain on the page session are
  // enabled before the crash, one for each of the two waiters below.
  ASSERT_TRUE(
      browser.Call("Target.setDiscoverTargets", {{"discover", true}}).ok());
  ASSERT_TRUE(page_.page().Call("Inspector.enable").ok());
  EventWaiter page_crashed(page_.page(), "Inspector.targetCrashed");
  EventWaiter target_crashed(browser, "Target.targetCrashed");
  // The crash ends the command too, so its reply may never come.
  page_.page().Send("Page.crash", nlohmann::json::object());
  // The crash is reported twice, on separate sessions. Only the browser's event is checked for a
  // target id, which tells which page has crashed.
  ASSERT_TRUE(page_crashed.Wait(kEventTimeout));
  std::optional<nlohmann::json> crashed = target_crashed.Wait(kEventTimeout);
  ASSERT_TRUE(crashed);
  EXPECT_EQ((*crashed)["targetId"], page_.target_id());
  // The browser lives on and the page can be loaded again.
  EXPECT_TRUE(page_.client()->IsConnected());
  // Uses the same page object and session as before the crash, so this shows that the target
  // outlives its renderer.
  ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  EXPECT_EQ(page_.Eval("document.title"), "alive");
}

TEST(HeadedBrowserTest, AWindowUnderXvfbShowsTheInterceptedPage) {
  TSQ_SKIP_WITHOUT_XVFB();
  // Declared before the page and so destroyed after it: the browser is gone before its display is.
  tsq_testing::XvfbDisplay xvfb;
  // The screen is larger than the 1280 by 800 window, so at position (0, 0) the whole window fits
  // on it.
  ASSERT_TRUE(xvfb.Start({.width = 1920, .height = 1080}));
  LaunchOptions options;
  options.headed = true;
  options.display = xvfb.name();
  options.window_position = std::make_pair(0, 0);
  options.window_width = 1280;
  options.window_height = 800;
  BrowserTestPage page;
  std::string error;
  ASSERT_TRUE(page.Start(options, &error)) << error;
  EXPECT_TRUE(page.browser()->headed());
  page.ServeHtml(std::string(kAppOrigin) + "/",
                 "<title>headed</title><body style='background:rgb(0,128,0)'>");
  ASSERT_TRUE(page.Load(std::string(kAppOrigin) + "/", &error)) << error;
  // The options above size the window, while this sizes the view inside it, which is what
  // innerWidth, innerHeight and the screenshot measure.
  ASSERT_TRUE(ResizeView(page.browser()->browser_session(), page.page(),
                         page.target_id(), 1280, 800, &error))
      << error;
  page.WaitForValue("innerHeight", 800);
  // The visibility state shows that the page counts as shown on the virtual display, and the last
  // value that it can tell it is under automation.
  EXPECT_EQ(page.Eval("[document.title, document.visibilityState, "
                      "innerWidth, innerHeight, navigator.webdriver]"),
            nlohmann::json::parse(R"(["headed", "visible", 1280, 800, true])"));
  Bitmap shot;
  ASSERT_TRUE(CaptureScreenshot(page.page(), &shot, &error)) << error;
  // The middle of the 1280 by 800 view, far from any edge; nothing but the body's green background
  // is there.
  const uint8_t* p = shot.Pixel(640, 400);
  EXPECT_EQ((std::vector<int>{p[2], p[1], p[0]}),
            (std::vector<int>{0, 128, 0}));
}

}  // namespace
}  // namespace tsq_platform::devtools
