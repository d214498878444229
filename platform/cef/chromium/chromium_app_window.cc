#include "platform/cef/chromium/chromium_app_window.h"

#include <algorithm>
#include <utility>

#include "platform/devtools/json_fields.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;

namespace {

// The world of the engine's handlers and the binding they report through;
// page scripts see neither.
constexpr char kWorld[] = "tsqAppWindow";
constexpr char kBinding[] = "__tsqAppWindow";

// The handlers of the main frame's documents. A navigation the page starts
// fires the navigation API's event before the page is asked to unload, so
// the close guard lets those go by; the guard can be switched off and on
// (tsqGuardClose) for closes the engine makes itself.
std::string WindowScript(bool guard_close) {
  return std::string(R"JS((() => {
  if (window.top !== window) return;
  const report = globalThis.)JS") +
         kBinding + R"JS(;
  let guarded = )JS" +
         (guard_close ? "true" : "false") + R"JS(;
  let navigating = false;
  globalThis.tsqGuardClose = (on) => { guarded = on; };
  if (globalThis.navigation) {
    navigation.addEventListener('navigate', () => {
      navigating = true;
      setTimeout(() => { navigating = false; });
    });
  }
  addEventListener('beforeunload', (event) => {
    if (guarded && !navigating) event.preventDefault();
  });
  const tell = (what) => {
    if (typeof report !== 'function') return;
    report(JSON.stringify({
      event: what,
      frame: [Math.max(0, outerWidth - innerWidth),
              Math.max(0, outerHeight - innerHeight)]}));
  };
  addEventListener('focus', () => tell('focus'));
  addEventListener('resize', () => tell('resize'));
})();)JS";
}

// Navigation types of the browser's own that replace the main frame's
// document, and so ask the page first.
bool IsCrossDocument(const std::string& type) {
  return type == "differentDocument" || type == "historyDifferentDocument" ||
         type == "reload" || type == "reloadBypassingCache" ||
         type == "restore" || type == "restoreWithPost";
}

}  // namespace

bool ChromiumAppWindow::Wanted(const CefWindowInfo& window_info) {
  if (window_info.windowless_rendering_enabled)
    return false;
  return window_info.should_close || window_info.did_become_key ||
         window_info.min_width > 0 || window_info.min_height > 0;
}

std::shared_ptr<ChromiumAppWindow> ChromiumAppWindow::Create(
    CefRefPtr<EngineBrowser> browser,
    dt::DevToolsSession page,
    std::string target_id,
    std::function<void()> close_canceled) {
  std::shared_ptr<ChromiumAppWindow> window(
      new ChromiumAppWindow(std::move(browser), std::move(page),
                            std::move(target_id), std::move(close_canceled)));
  window->Subscribe();
  return window;
}

ChromiumAppWindow::ChromiumAppWindow(CefRefPtr<EngineBrowser> browser,
                                     dt::DevToolsSession page,
                                     std::string target_id,
                                     std::function<void()> close_canceled)
    : browser_(std::move(browser)),
      page_(std::move(page)),
      target_id_(std::move(target_id)),
      close_canceled_(std::move(close_canceled)),
      guard_close_(static_cast<bool>(browser_->window_info().should_close)),
      min_width_(browser_->window_info().min_width),
      min_height_(browser_->window_info().min_height) {}

ChromiumAppWindow::~ChromiumAppWindow() {
  Stop();
}

std::vector<dt::Command> ChromiumAppWindow::SetUpCommands() const {
  return {
      {"Runtime.addBinding",
       {{"name", kBinding}, {"executionContextName", kWorld}}},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", WindowScript(guard_close_)}, {"worldName", kWorld}}},
  };
}

void ChromiumAppWindow::Subscribe() {
  using Member = void (ChromiumAppWindow::*)(const nlohmann::json&);
  const std::pair<const char*, Member> events[] = {
      {"Page.javascriptDialogOpening", &ChromiumAppWindow::OnDialogOpening},
      {"Page.javascriptDialogClosed", &ChromiumAppWindow::OnDialogClosed},
      {"Page.frameRequestedNavigation",
       &ChromiumAppWindow::OnNavigationRequested},
      {"Page.frameStartedNavigating", &ChromiumAppWindow::OnNavigationStarted},
      {"Page.frameNavigated", &ChromiumAppWindow::OnFrameNavigated},
      {"Page.frameStoppedLoading", &ChromiumAppWindow::OnNavigationEnded},
      {"Page.frameClearedScheduledNavigation",
       &ChromiumAppWindow::OnNavigationEnded},
      {"Runtime.bindingCalled", &ChromiumAppWindow::OnBindingCalled},
  };
  std::weak_ptr<ChromiumAppWindow> weak = weak_from_this();
  std::vector<dt::SubscriptionId> ids;
  for (const auto& [method, member] : events) {
    ids.push_back(page_.Subscribe(
        method, [weak, member = member](const dt::Event& event) {
          if (std::shared_ptr<ChromiumAppWindow> self = weak.lock())
            ((*self).*member)(event.params);
        }));
  }
  std::lock_guard<std::mutex> lock(mu_);
  subscriptions_ = std::move(ids);
}

void ChromiumAppWindow::Stop() {
  std::vector<dt::SubscriptionId> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    ids.swap(subscriptions_);
  }
  for (dt::SubscriptionId id : ids)
    page_.Unsubscribe(id);
}

void ChromiumAppWindow::SetGuard(bool on, std::function<void()> then) {
  // The world of the handlers, in the main frame's current document; asking
  // for it by name gives the world the handlers run in.
  const dt::DevToolsSession page = page_;
  page.Send(
      "Page.createIsolatedWorld",
      {{"frameId", target_id_}, {"worldName", kWorld}},
      [page, on, then](dt::Reply reply) {
        const nlohmann::json* context =
            dt::FindField(reply.result, "executionContextId");
        if (!reply.ok() || !context || !context->is_number_integer()) {
          if (then)
            then();
          return;
        }
        page.Send("Runtime.evaluate",
                  {{"expression", std::string("globalThis.tsqGuardClose && "
                                              "tsqGuardClose(") +
                                      (on ? "true" : "false") + ")"},
                   {"contextId", *context}},
                  [then](dt::Reply) {
                    if (then)
                      then();
                  });
      });
}

void ChromiumAppWindow::ReleaseClose(std::function<void()> close) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    own_close_ = true;
  }
  if (!guard_close_) {
    close();
    return;
  }
  SetGuard(false, std::move(close));
}

void ChromiumAppWindow::OnDialogOpening(const nlohmann::json& params) {
  if (!guard_close_ || dt::StringField(params, "type") != "beforeunload" ||
      dt::StringField(params, "frameId") != target_id_) {
    return;
  }
  bool browser_navigation = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    browser_navigation = std::exchange(browser_navigation_, false);
    // The page's own question, at a close of the engine's or a navigation
    // of its own: the user answers it, as in any browser.
    if (own_close_) {
      own_question_ = true;
      return;
    }
    if (std::exchange(page_navigation_, false))
      return;
  }
  // The engine's handler asked for the browser's reload or step in the
  // history, which it has no say in.
  page_.Send("Page.handleJavaScriptDialog",
             {{"accept", browser_navigation}});
  if (!browser_navigation)
    browser_->WindowCloseRequested();
}

void ChromiumAppWindow::OnDialogClosed(const nlohmann::json& params) {
  if (dt::StringField(params, "frameId") != target_id_ ||
      dt::BoolField(params, "result")) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    page_navigation_ = false;
    // The engine's answers to its own handler's questions end here too.
    if (stopped_ || !std::exchange(own_question_, false))
      return;
    own_close_ = false;
  }
  // The user chose to stay on the page at a close of the engine's: the
  // window is open again and guarded again.
  if (guard_close_)
    SetGuard(true, nullptr);
  if (close_canceled_)
    close_canceled_();
}

void ChromiumAppWindow::OnNavigationRequested(const nlohmann::json& params) {
  if (dt::StringField(params, "frameId") != target_id_ ||
      dt::StringField(params, "disposition", "currentTab") != "currentTab") {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  page_navigation_ = true;
}

void ChromiumAppWindow::OnNavigationStarted(const nlohmann::json& params) {
  if (dt::StringField(params, "frameId") != target_id_ ||
      !IsCrossDocument(dt::StringField(params, "navigationType"))) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A navigation the page asked for is announced again as it starts.
  if (!page_navigation_)
    browser_navigation_ = true;
}

void ChromiumAppWindow::OnNavigationEnded(const nlohmann::json& params) {
  if (dt::StringField(params, "frameId") != target_id_)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  browser_navigation_ = false;
  page_navigation_ = false;
}

void ChromiumAppWindow::OnFrameNavigated(const nlohmann::json& params) {
  const nlohmann::json* frame = dt::FindField(params, "frame");
  if (!frame || dt::StringField(*frame, "id") != target_id_)
    return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    browser_navigation_ = false;
    page_navigation_ = false;
    if (stopped_)
      return;
  }
  // Chromium asks a page before its window closes only when the user has
  // interacted with it; the engine's handler must be asked from the start.
  if (guard_close_) {
    page_.Send("Runtime.evaluate",
               {{"expression", "0"}, {"userGesture", true}});
  }
}

void ChromiumAppWindow::OnBindingCalled(const nlohmann::json& params) {
  if (dt::StringField(params, "name") != kBinding)
    return;
  const nlohmann::json report = nlohmann::json::parse(
      dt::StringField(params, "payload"), nullptr, /*allow_exceptions=*/false);
  if (!report.is_object())
    return;
  const std::string event = dt::StringField(report, "event");
  if (event == "focus") {
    browser_->WindowActivated();
    return;
  }
  if (event != "resize")
    return;
  const nlohmann::json* frame = dt::FindField(report, "frame");
  int frame_width = 0;
  int frame_height = 0;
  if (frame && frame->is_array() && frame->size() == 2 &&
      (*frame)[0].is_number_integer() && (*frame)[1].is_number_integer()) {
    frame_width = std::clamp((*frame)[0].get<int>(), 0, 4096);
    frame_height = std::clamp((*frame)[1].get<int>(), 0, 4096);
  }
  KeepSmallestSize(frame_width, frame_height);
}

void ChromiumAppWindow::KeepSmallestSize(int frame_width, int frame_height) {
  if (min_width_ <= 0 && min_height_ <= 0)
    return;
  const int need_width = min_width_ + frame_width;
  const int need_height = min_height_ + frame_height;
  const dt::DevToolsSession browser(page_.client(), "");
  browser.Send(
      "Browser.getWindowForTarget", {{"targetId", target_id_}},
      [browser, need_width, need_height](dt::Reply reply) {
        const nlohmann::json* window = dt::FindField(reply.result, "windowId");
        const nlohmann::json* bounds = dt::FindField(reply.result, "bounds");
        if (!reply.ok() || !window || !window->is_number_integer() ||
            !bounds || !bounds->is_object() ||
            dt::StringField(*bounds, "windowState", "normal") != "normal") {
          return;
        }
        const int width = static_cast<int>(dt::IntField(*bounds, "width"));
        const int height = static_cast<int>(dt::IntField(*bounds, "height"));
        if (width >= need_width && height >= need_height)
          return;
        browser.Send("Browser.setWindowBounds",
                     {{"windowId", *window},
                      {"bounds",
                       {{"width", std::max(width, need_width)},
                        {"height", std::max(height, need_height)}}}});
      });
}

}  // namespace tsq_platform::cef_engine
