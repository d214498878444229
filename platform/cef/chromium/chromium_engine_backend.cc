#include "platform/cef/chromium/chromium_engine_backend.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "platform/cef/cef_task.h"
#include "platform/cef/chromium/chromium_bridge.h"
#include "platform/cef/chromium/chromium_debugging.h"
#include "platform/cef/chromium/chromium_input.h"
#include "platform/cef/chromium/chromium_input_observer.h"
#include "platform/cef/chromium/chromium_page.h"
#include "platform/cef/chromium/engine_selection.h"
#include "platform/devtools/input_events.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/png_decoder.h"
#include "platform/devtools/targets.h"
#include "platform/log.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;
using BrowserRef = CefRefPtr<EngineBrowser>;

// The browser sizes its Blob store (what it keeps in memory, what it may
// page to disk) only once its start counts as complete: when a visible page
// has loaded and gone idle, or three minutes after launch. Until then a
// Blob of more than about 500 MB is refused and can never be read, so the
// web app's first large save fails. Reading a fetched answer as a Blob makes
// the store size itself at once; the browser's own first page does it,
// before the app's page takes it over, while the shell goes on starting.
struct ChromiumEngineBackend::BlobStoreSizing {
  // Runs |next| once the store is sized (or could not be), at once if so.
  void Then(std::function<void()> next) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!done) {
        waiting.push_back(std::move(next));
        return;
      }
    }
    next();
  }

  void Finish() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      ready.swap(waiting);
    }
    for (std::function<void()>& next : ready)
      next();
  }

  static std::shared_ptr<BlobStoreSizing> Start(const dt::DevToolsSession& root,
                                                const std::string& target) {
    auto sizing = std::make_shared<BlobStoreSizing>();
    root.Send(
        "Target.attachToTarget", {{"targetId", target}, {"flatten", true}},
        [root, sizing](dt::Reply attached) {
          const std::string id = dt::StringField(attached.result, "sessionId");
          if (!attached.ok() || id.empty())
            return sizing->Fail();
          dt::DevToolsSession(root.client(), id)
              .Send("Runtime.evaluate",
                    {{"expression",
                      "fetch('data:,').then((r) => r.blob()).then((b) => "
                      "b.size)"},
                     {"awaitPromise", true},
                     {"returnByValue", true}},
                    [root, id, sizing](dt::Reply sized) {
                      root.Send("Target.detachFromTarget", {{"sessionId", id}});
                      if (!sized.ok() ||
                          dt::FindField(sized.result, "exceptionDetails")) {
                        return sizing->Fail();
                      }
                      sizing->Finish();
                    });
        });
    return sizing;
  }

  void Fail() {
    TSQ_PLATFORM_LOG(kWarning,
                     "The browser's Blob store was not sized at its start");
    Finish();
  }

  std::mutex mu;
  bool done = false;
  std::vector<std::function<void()>> waiting;
};

ChromiumEngineBackend::ChromiumEngineBackend(ChromiumEngineOptions options)
    : options_(std::move(options)) {}

ChromiumEngineBackend::~ChromiumEngineBackend() {
  Stop();
}

std::shared_ptr<ChromiumPage> ChromiumEngineBackend::page(int browser_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pages_.find(browser_id);
  return it == pages_.end() ? nullptr : it->second;
}

dt::DevToolsSession ChromiumEngineBackend::PageSession(int browser_id) {
  std::shared_ptr<ChromiumPage> p = page(browser_id);
  return p ? p->session() : dt::DevToolsSession();
}

bool ChromiumEngineBackend::CaptureTiming(
    int browser_id,
    dt::BeginFrameCapturer::Timing* timing) {
  std::shared_ptr<ChromiumPage> p = page(browser_id);
  if (!p)
    return false;
  *timing = p->capture_timing();
  return true;
}

std::string ChromiumEngineBackend::TargetId(int browser_id) {
  std::shared_ptr<ChromiumPage> p = page(browser_id);
  return p ? p->target_id() : std::string();
}

bool ChromiumEngineBackend::Start(const CefSettings& settings) {
  dt::LaunchOptions launch;
  launch.kind = dt::BrowserKind::kChromium;
  launch.binary_path = options_.binary_path;
  launch.headed = options_.headed;
  launch.log_path = options_.log_path;
  launch.max_message_size = options_.max_message_size;
  const std::string cache = settings.cache_path.ToString();
  if (!cache.empty()) {
    std::error_code ec;
    const std::filesystem::path profile =
        std::filesystem::path(cache) / "Chromium";
    std::filesystem::create_directories(profile, ec);
    if (ec) {
      SetChromiumEngineStartError("cannot create the browser profile folder " +
                                  profile.string() + ": " + ec.message());
      return false;
    }
    launch.user_data_dir = profile.string();
  }
  remote_debugging_port_ = 0;
  for (std::string& flag : ChromiumDebuggingSwitches(settings)) {
    remote_debugging_port_ = settings.remote_debugging_port;
    launch.extra_args.push_back(std::move(flag));
  }
  // Answers reach the page from the stream route on 127.0.0.1, which the
  // browser's local-network checks refuse to https pages. Those checks stay
  // on for every other address: only the route's own port counts as public.
  std::string stream_error;
  std::unique_ptr<dt::LoopbackStreamServer> streams =
      dt::LoopbackStreamServer::Start(&stream_error);
  // Large request bodies go the other way, to the upload route, under the
  // same rule.
  std::string upload_error;
  std::unique_ptr<dt::LoopbackUploadServer> uploads =
      dt::LoopbackUploadServer::Start(&upload_error);
  launch.allow_loopback_redirects = false;
  std::string public_ports;
  for (uint16_t port : {streams ? streams->port() : uint16_t{0},
                        uploads ? uploads->port() : uint16_t{0}}) {
    if (port == 0)
      continue;
    public_ports += std::string(public_ports.empty() ? "" : ",") +
                    "127.0.0.1:" + std::to_string(port) + "=public";
  }
  if (!public_ports.empty()) {
    launch.extra_args.push_back("--ip-address-space-overrides=" + public_ports);
  }
  std::string error;
  std::unique_ptr<dt::BrowserProcess> process =
      dt::BrowserProcess::Launch(launch, &error);
  if (!process) {
    SetChromiumEngineStartError(error);
    TSQ_PLATFORM_LOG(kError, "The browser engine did not start: " + error);
    return false;
  }
  // Pages opened by a page's script are the API's to create; the browser's
  // own are closed at once.
  dt::DevToolsSession root = process->browser_session();
  root.Subscribe("Target.targetCreated", [root](const dt::Event& event) {
    const nlohmann::json* info = dt::FindField(event.params, "targetInfo");
    if (info && dt::StringField(*info, "type") == "page" &&
        !dt::StringField(*info, "openerId").empty()) {
      root.Send("Target.closeTarget",
                {{"targetId", dt::StringField(*info, "targetId")}});
    }
  });
  root.Send("Target.setDiscoverTargets", {{"discover", true}});
  std::unique_ptr<dt::DevToolsEndpoint> endpoint;
  if (const int port = ChromiumDebuggingEndpointPort(settings)) {
    dt::DevToolsEndpoint::Options endpoint_options;
    endpoint_options.port = port;
    // The engine runs without developer tools rather than not at all.
    endpoint = dt::DevToolsEndpoint::Start(process->client(), endpoint_options,
                                           &error);
    if (!endpoint)
      TSQ_PLATFORM_LOG(kError, "No developer tools: " + error);
  }
  dt::BrowserProcess* raw = process.get();
  process->client()->SetDisconnectHandler(
      [this, raw](const std::string& reason) { OnBrowserGone(raw, reason); });
  // The page the browser opened at its start, for the first browser.
  std::string initial;
  std::vector<dt::TargetInfo> pages;
  std::shared_ptr<BlobStoreSizing> sizing;
  if (dt::ListPageTargets(root, &pages, &error) && !pages.empty()) {
    initial = pages.front().target_id;
    sizing = BlobStoreSizing::Start(root, initial);
  }
  SetChromiumEngineStartError("");
  SetChromiumEngineLostReason("");
  std::lock_guard<std::mutex> lock(mu_);
  process_ = std::move(process);
  stream_server_ = std::move(streams);
  upload_server_ = std::move(uploads);
  devtools_endpoint_ = std::move(endpoint);
  bridge_url_ = NewBridgeUrl();
  initial_target_ = initial;
  blob_store_sizing_ = std::move(sizing);
  stopped_ = false;
  return true;
}

void ChromiumEngineBackend::OnBrowserGone(dt::BrowserProcess* process,
                                          const std::string& reason) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    // A window's browser quits by itself once its last window has closed;
    // when every page went that way, nothing was lost.
    bool open = false;
    for (auto& [id, p] : pages_)
      open = open || (!p->browser()->is_windowless() && !p->gone());
    lost = open || !had_windowed_page_;
    lost_ = true;
  }
  if (lost) {
    // The pipe closes as the process dies; its status follows at once.
    const std::string why =
        reason + " (" + process->DescribeEnd(std::chrono::seconds(1)) + ")";
    TSQ_PLATFORM_LOG(kError, "The browser was lost: " + why);
    SetChromiumEngineLostReason(why);
  }
  // The windows of the pages went with it.
  CloseWindowedBrowsers();
}

void ChromiumEngineBackend::CloseWindowedBrowsers() {
  std::vector<BrowserRef> browsers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, p] : pages_) {
      if (!p->browser()->is_windowless())
        browsers.push_back(p->browser());
    }
  }
  for (BrowserRef& browser : browsers)
    browser->CloseBrowser(true);
}

void ChromiumEngineBackend::Stop() {
  std::map<int, std::shared_ptr<ChromiumPage>> pages;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    pages.swap(pages_);
  }
  for (auto& [id, p] : pages)
    p->Detach();
  pages.clear();
  // Its relays use the pipe, so it ends first.
  devtools_endpoint_.reset();
  if (process_)
    process_->Shutdown();
  stream_server_.reset();
  upload_server_.reset();
  process_.reset();
}

void ChromiumEngineBackend::CreatePage(BrowserRef browser,
                                       const std::string& url) {
  if (browser->is_windowless()) {
    CreateOffscreenPage(browser, url);
    return;
  }
  std::shared_ptr<ChromiumPage> created;
  bool lost = false;
  // The first windowed browser takes over the page the browser started
  // with, which is ready at once; in a window it is the application window.
  std::string initial;
  std::shared_ptr<BlobStoreSizing> sizing;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || !process_)
      return;
    lost = lost_;
    had_windowed_page_ = true;
    initial = std::exchange(initial_target_, std::string());
    sizing = std::exchange(blob_store_sizing_, nullptr);
  }
  if (lost) {
    // Without a browser there is no page to show: the browser closes as
    // its siblings did when the browser went.
    browser->CloseBrowser(true);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    created = ChromiumPage::Create(
        browser, process_->client(), stream_server_.get(),
        options_.stream_threshold, bridge_url_, options_.frame_attach_delay_ms);
    created->EnableUploads(upload_server_.get(), options_.upload_threshold);
    pages_[browser->GetIdentifier()] = created;
  }
  // Only a window the browser draws can be closed by the user.
  if (process_->headed() && ChromiumAppWindow::Wanted(browser->window_info()))
    created->WatchWindow();
  dt::DevToolsSession root = process_->browser_session();
  std::weak_ptr<ChromiumPage> weak = created;
  if (!initial.empty()) {
    auto attach = [root, weak, initial, url] {
      AttachPage(root, weak, initial, url);
    };
    if (sizing)
      sizing->Then(std::move(attach));
    else
      attach();
    return;
  }
  // A page the protocol creates opens in an ordinary tabbed window; a later
  // window of the browser's own start is an application window, like the
  // first.
  if (process_->headed() && OpenAppWindow(root, weak, url))
    return;
  CreateTarget(root, weak, url);
}

bool ChromiumEngineBackend::OpenAppWindow(const dt::DevToolsSession& root,
                                          std::weak_ptr<ChromiumPage> weak,
                                          const std::string& url) {
  // The new window's first page is known by its address alone.
  const std::string marker = "data:text/html,<!--tsq-window-" +
                             std::to_string(++app_windows_opened_) + "-->";
  auto taken = std::make_shared<std::atomic<bool>>(false);
  auto subscription = std::make_shared<dt::SubscriptionId>(0);
  *subscription = root.Subscribe(
      "Target.targetCreated",
      [root, weak, marker, url, taken, subscription](const dt::Event& event) {
        const nlohmann::json* info = dt::FindField(event.params, "targetInfo");
        if (!info || dt::StringField(*info, "type") != "page" ||
            dt::StringField(*info, "url") != marker || taken->exchange(true)) {
          return;
        }
        root.Unsubscribe(*subscription);
        AttachPage(root, weak, dt::StringField(*info, "targetId"), url);
      });
  std::string error;
  if (!process_->OpenAppWindow(marker, &error)) {
    root.Unsubscribe(*subscription);
    TSQ_PLATFORM_LOG(kWarning, "No application window: " + error);
    return false;
  }
  // A browser that never shows the window still gets its page, in a tab.
  CefPostDelayedTask(
      TID_IO,
      base::BindOnce(
          [](dt::DevToolsSession session, std::weak_ptr<ChromiumPage> page,
             std::string address, std::shared_ptr<std::atomic<bool>> done,
             std::shared_ptr<dt::SubscriptionId> sub) {
            if (done->exchange(true))
              return;
            session.Unsubscribe(*sub);
            if (page.lock())
              CreateTarget(session, page, address);
          },
          root, weak, url, taken, subscription),
      kAppWindowWaitMs);
  return true;
}

void ChromiumEngineBackend::CreateTarget(const dt::DevToolsSession& root,
                                         std::weak_ptr<ChromiumPage> weak,
                                         const std::string& url) {
  // Chained without waiting: this may run on TID_UI, which must stay free.
  root.Send("Target.createTarget", {{"url", "about:blank"}},
            [weak, root, url](dt::Reply reply) {
              std::shared_ptr<ChromiumPage> p = weak.lock();
              if (!p)
                return;
              const std::string target =
                  dt::StringField(reply.result, "targetId");
              if (!reply.ok() || target.empty()) {
                p->browser()->FailLoad(p->browser()->main_frame_id(),
                                       ERR_FAILED, "net::ERR_FAILED", url);
                return;
              }
              AttachPage(root, weak, target, url);
            });
}

void ChromiumEngineBackend::AttachPage(const dt::DevToolsSession& root,
                                       std::weak_ptr<ChromiumPage> weak,
                                       const std::string& target,
                                       const std::string& url) {
  root.Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}},
            [weak, target, url](dt::Reply attached) {
              std::shared_ptr<ChromiumPage> page = weak.lock();
              const std::string session =
                  dt::StringField(attached.result, "sessionId");
              if (!page)
                return;
              if (attached.ok() && !session.empty()) {
                page->Attach(target, session, url);
                return;
              }
              page->browser()->FailLoad(page->browser()->main_frame_id(),
                                        ERR_FAILED, "net::ERR_FAILED", url);
            });
}

void ChromiumEngineBackend::CreateOffscreenPage(BrowserRef browser,
                                                const std::string& url) {
  std::shared_ptr<ChromiumPage> created;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    created = ChromiumPage::Create(browser, nullptr, stream_server_.get(),
                                   options_.stream_threshold, bridge_url_,
                                   options_.frame_attach_delay_ms);
    pages_[browser->GetIdentifier()] = created;
  }
  std::weak_ptr<ChromiumPage> weak = created;
  browser->QueryViewRect(base::BindOnce(
      [](ChromiumEngineBackend* backend, std::weak_ptr<ChromiumPage> page,
         std::string address, CefRect rect) {
        std::shared_ptr<ChromiumPage> self = page.lock();
        if (!self)
          return;
        self->StartCapture(
            [backend](int width, int height, std::string* error) {
              return backend->LaunchHeadless(width, height, error);
            },
            rect, address);
      },
      base::Unretained(this), weak, url));
}

std::unique_ptr<dt::BrowserProcess> ChromiumEngineBackend::LaunchHeadless(
    int width,
    int height,
    std::string* error) {
  {
    std::lock_guard<std::mutex> state(mu_);
    if (stopped_) {
      *error = "the engine has stopped";
      return nullptr;
    }
  }
  dt::LaunchOptions launch;
  launch.kind = dt::BrowserKind::kHeadlessShell;
  launch.binary_path = options_.headless_binary_path;
  launch.begin_frame_control = true;
  launch.window_width = width;
  launch.window_height = height;
  launch.log_path = options_.log_path;
  return dt::BrowserProcess::Launch(launch, error);
}

pid_t ChromiumEngineBackend::CapturePid(int browser_id) {
  std::shared_ptr<ChromiumPage> p = page(browser_id);
  return p ? p->capture_pid() : -1;
}

void ChromiumEngineBackend::Navigate(BrowserRef browser,
                                     int64_t frame_id,
                                     CefRefPtr<CefRequest> request,
                                     cef_transition_type_t transition) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->Navigate(frame_id, request->GetURL().ToString(), transition);
}

void ChromiumEngineBackend::Reload(BrowserRef browser, bool ignore_cache) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->SendToPage({"Page.reload", {{"ignoreCache", ignore_cache}}});
}

void ChromiumEngineBackend::StopLoad(BrowserRef browser) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->SendToPage({"Page.stopLoading"});
}

void ChromiumEngineBackend::ExecuteJavaScript(BrowserRef browser,
                                              int64_t frame_id,
                                              const std::string& code,
                                              const std::string& /*url*/,
                                              int /*start_line*/) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->ExecuteJavaScript(frame_id, code);
}

bool ChromiumEngineBackend::EvaluateScript(BrowserRef browser,
                                           int64_t frame_id,
                                           CefRefPtr<CefV8Context> /*ctx*/,
                                           const std::string& code,
                                           CefRefPtr<CefV8Value>& retval,
                                           std::string& exception) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p) {
    exception = kNoDocument;
    return false;
  }
  return p->EvaluateScript(frame_id, code, retval, exception);
}

void ChromiumEngineBackend::RunUnloadHandlers(BrowserRef browser) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p) {
    browser->UnloadFinished();
    return;
  }
  // Closing the target runs the page's unload handlers while we are still
  // attached; the detach that follows says they are done.
  p->CloseTarget([browser] { browser->UnloadFinished(); });
}

void ChromiumEngineBackend::ClosePage(BrowserRef browser) {
  std::shared_ptr<ChromiumPage> p;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pages_.find(browser->GetIdentifier());
    if (it == pages_.end())
      return;
    p = it->second;
    pages_.erase(it);
  }
  p->Detach();
  p->DropTarget();
}

CefWindowHandle ChromiumEngineBackend::GetWindowHandle(BrowserRef) {
  return nullptr;
}

void ChromiumEngineBackend::SetFocus(BrowserRef browser, bool focus) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  // A window has focus of its own, which the page follows; emulating it
  // would hide the window's real losses of focus from the page.
  if (!process_ || !process_->headed())
    p->SendToPage({"Emulation.setFocusEmulationEnabled", {{"enabled", focus}}});
  if (focus)
    p->SendToPage({"Page.bringToFront"});
}

void ChromiumEngineBackend::SetZoomLevel(BrowserRef browser, double level) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  // Zoom level steps are factors of 1.2. Zooming as a browser does means
  // more device pixels per CSS pixel: the page lays out in a view narrower
  // by the factor and sees it in devicePixelRatio.
  const double factor = std::pow(1.2, level);
  if (std::fabs(factor - 1.0) < 1e-9) {
    p->SetZoomFactor(factor, [&] {
      p->SendToPage({"Emulation.clearDeviceMetricsOverride"});
    });
    return;
  }
  const uint64_t generation = p->SetZoomFactor(factor, nullptr);
  // The view's size in device pixels, now, whatever zoom is set; the page
  // then lays out in that size divided by the factor.
  dt::DevToolsSession session = p->session();
  if (!session.is_valid())
    return;
  session.Send(
      "Runtime.evaluate",
      {{"expression",
        "[innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]"},
       {"returnByValue", true}},
      [session, factor, generation,
       weak = std::weak_ptr<ChromiumPage>(p)](dt::Reply reply) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self)
          return;
        const nlohmann::json* result = dt::FindField(reply.result, "result");
        const nlohmann::json* size =
            result ? dt::FindField(*result, "value") : nullptr;
        if (!size || !size->is_array() || size->size() != 2 ||
            !(*size)[0].is_number() || !(*size)[1].is_number()) {
          return;
        }
        // A zoom set meanwhile (say, back to 100%) wins over this one.
        self->SendForZoom(generation, [&] {
          session.Send(
              "Emulation.setDeviceMetricsOverride",
              {{"width", std::lround((*size)[0].get<double>() / factor)},
               {"height", std::lround((*size)[1].get<double>() / factor)},
               {"deviceScaleFactor", factor},
               {"mobile", false}});
        });
      });
}

void ChromiumEngineBackend::WasResized(BrowserRef browser) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  // Off-screen pages follow the view rect at each paint, and those painted
  // on request before the next.
  if (browser->is_windowless()) {
    p->ViewResized();
    return;
  }
  std::weak_ptr<ChromiumPage> weak = p;
  browser->QueryViewRect(base::BindOnce(
      [](std::weak_ptr<ChromiumPage> page, CefRect rect) {
        std::shared_ptr<ChromiumPage> self = page.lock();
        if (!self || rect.width <= 0 || rect.height <= 0)
          return;
        self->SendToPage({"Emulation.setDeviceMetricsOverride",
                          {{"width", rect.width},
                           {"height", rect.height},
                           {"deviceScaleFactor", 1},
                           {"mobile", false}}});
      },
      weak));
}

void ChromiumEngineBackend::WasHidden(BrowserRef browser, bool hidden) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier())) {
    p->SetHidden(hidden);
    p->SendToPage({"Emulation.setIdleOverride",
                   {{"isUserActive", !hidden}, {"isScreenUnlocked", true}}});
  }
}

void ChromiumEngineBackend::InterceptionChanged(BrowserRef browser) {
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->UpdateInterception();
}

void ChromiumEngineBackend::Invalidate(BrowserRef browser,
                                       cef_paint_element_type_t /*type*/) {
  // Off-screen pages with external begin frames paint when asked, others
  // every frame anyway; windowed pages paint themselves.
  if (!browser->is_windowless())
    return;
  if (std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier()))
    p->RequestPaint();
}

void ChromiumEngineBackend::SendKeyEvent(BrowserRef browser,
                                         const CefKeyEvent& event) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  p->SendInputToPage(dt::KeyEventCommand(KeyInputFor(event)));
  // The client sees the key as it reaches the view.
  browser->KeyboardEvent(event, base::BindOnce([](bool) {}));
}

void ChromiumEngineBackend::InsertText(BrowserRef browser,
                                       const CefString& text) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (p)
    p->SendInputToPage(dt::InsertTextCommand(text.ToString()));
}

void ChromiumEngineBackend::SendMouseClickEvent(BrowserRef browser,
                                                const CefMouseEvent& event,
                                                cef_mouse_button_type_t type,
                                                bool mouse_up,
                                                int click_count) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  p->SendInputToPage(dt::MouseEventCommand(MouseClickInputFor(
      event, type, mouse_up, click_count, p->zoom_factor())));
}

void ChromiumEngineBackend::SendMouseMoveEvent(BrowserRef browser,
                                               const CefMouseEvent& event,
                                               bool /*mouse_leave*/) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  p->SendInputToPage(
      dt::MouseEventCommand(MouseMoveInputFor(event, p->zoom_factor())));
}

void ChromiumEngineBackend::SendMouseWheelEvent(BrowserRef browser,
                                                const CefMouseEvent& event,
                                                int delta_x,
                                                int delta_y) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  p->SendInputToPage(dt::MouseEventCommand(
      MouseWheelInputFor(event, delta_x, delta_y, p->zoom_factor())));
}

std::string ChromiumEngineBackend::DevToolsUrl(int browser_id) {
  const std::string target = TargetId(browser_id);
  if (target.empty())
    return std::string();
  if (devtools_endpoint_)
    return devtools_endpoint_->FrontendUrl(target);
  if (remote_debugging_port_ <= 0)
    return std::string();
  const std::string host =
      "127.0.0.1:" + std::to_string(remote_debugging_port_);
  return "http://" + host + "/devtools/inspector.html?ws=" + host +
         "/devtools/page/" + target;
}

void ChromiumEngineBackend::ShowDevTools(BrowserRef browser) {
  // The developer tools are a page of the browser's own, connected through
  // the debugging port.
  const std::string url = DevToolsUrl(browser->GetIdentifier());
  if (url.empty() || !process_)
    return;
  process_->browser_session().Send("Target.createTarget",
                                   {{"url", url}, {"newWindow", true}});
}

void ChromiumEngineBackend::CloseDevTools(BrowserRef) {}

bool ChromiumEngineBackend::CaptureViewBGRA(BrowserRef browser,
                                            std::vector<uint8_t>* pixels,
                                            int* width,
                                            int* height) {
  // Off-screen pages draw only when their capture thread asks for a frame,
  // so a screenshot would wait for one; their render handler sees them.
  if (browser->is_windowless())
    return false;
  const dt::DevToolsSession session = PageSession(browser->GetIdentifier());
  if (!session.is_valid())
    return false;
  // PNG keeps every pixel exact, unlike the faster lossy formats.
  dt::Bitmap bitmap;
  std::string error;
  if (!dt::CaptureScreenshot(session, &bitmap, &error) || bitmap.width <= 0 ||
      bitmap.height <= 0) {
    return false;
  }
  *width = bitmap.width;
  *height = bitmap.height;
  *pixels = std::move(bitmap.bgra);
  return true;
}

int ChromiumEngineBackend::AddInputObserver(BrowserRef browser,
                                            CefInputObserver observer) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p || browser->is_windowless() || !observer)
    return 0;
  const dt::DevToolsSession session = p->session();
  if (!session.is_valid())
    return 0;
  int id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_input_observer_id_++;
  }
  InputObserver entry;
  entry.session = session;
  // A binding and a world of the observer's own: the page's scripts see
  // neither, and a later observer never hears an earlier one's listeners.
  entry.binding = "__tsqInputObserver" + std::to_string(id);
  const std::string world = "tsqInputObserver" + std::to_string(id);
  std::weak_ptr<ChromiumPage> weak = p;
  entry.subscription = session.Subscribe(
      "Runtime.bindingCalled",
      [binding = entry.binding, weak, observer](const dt::Event& event) {
        if (dt::StringField(event.params, "name") != binding)
          return;
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self)
          return;
        if (auto input = ObservedInputFromPayload(
                dt::StringField(event.params, "payload"), self->zoom_factor()))
          observer(*input);
      });
  const std::string script = InputObserverScript(entry.binding);
  const dt::Reply bound =
      session.Call("Runtime.addBinding",
                   {{"name", entry.binding}, {"executionContextName", world}});
  const dt::Reply added =
      session.Call("Page.addScriptToEvaluateOnNewDocument",
                   {{"source", script}, {"worldName", world}});
  entry.script_id = dt::StringField(added.result, "identifier");
  const dt::Reply created =
      session.Call("Page.createIsolatedWorld",
                   {{"frameId", p->target_id()}, {"worldName", world}});
  bool watching = bound.ok() && added.ok() && created.ok();
  if (watching) {
    watching = session
                   .Call("Runtime.evaluate",
                         {{"expression", script},
                          {"contextId",
                           dt::IntField(created.result, "executionContextId")}})
                   .ok();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    input_observers_[id] = entry;
  }
  if (!watching) {
    ForgetInputObserver(id);
    return 0;
  }
  return id;
}

void ChromiumEngineBackend::RemoveInputObserver(int id) {
  dt::DevToolsSession session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = input_observers_.find(id);
    if (it == input_observers_.end())
      return;
    session = it->second.session;
  }
  // The page reports each event as it dispatches it, and its reports reach
  // the reader thread in the order it sent them: once a round trip through
  // the page has come back, every event it dispatched before the removal has
  // reached the observer. A page that does not answer in time loses only
  // its last reports, never the removal.
  session.Call("Runtime.evaluate", {{"expression", "0"}},
               kInputObserverDrainTimeout);
  ForgetInputObserver(id);
}

void ChromiumEngineBackend::ForgetInputObserver(int id) {
  InputObserver entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = input_observers_.find(id);
    if (it == input_observers_.end())
      return;
    entry = it->second;
    input_observers_.erase(it);
  }
  entry.session.Unsubscribe(entry.subscription);
  if (!entry.script_id.empty()) {
    entry.session.Send("Page.removeScriptToEvaluateOnNewDocument",
                       {{"identifier", entry.script_id}});
  }
  entry.session.Send("Runtime.removeBinding", {{"name", entry.binding}});
}

}  // namespace tsq_platform::cef_engine
