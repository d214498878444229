/*
 * Drives one page over a DevTools connection and turns the page's protocol events into calls on
 * its EngineBrowser. Create builds the page with its request gate; Attach then records the
 * session, registers handlers through SetUpSession, sends the set-up commands as a batch, starts
 * the watch for child targets and ends in StartNavigation. Out-of-process iframes go through the
 * same SetUpSession, so their events reach the same handlers. Those handlers keep maps keyed by
 * protocol frame id under mu_ and release the lock before they report to the browser. Detach takes
 * the shared state out under that lock and tears it down afterwards.
 */
#include "platform/cef/chromium/chromium_page.h"

#include <atomic>
#include <optional>
#include <utility>

#include "platform/cef/cef_task.h"
#include "platform/cef/chromium/chromium_bridge.h"
#include "platform/cef/engine/v8_json.h"
#include "platform/devtools/json_fields.h"
#include "platform/log.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;
using BrowserRef = CefRefPtr<EngineBrowser>;

namespace {

// Without a newline, find gives npos and the whole text comes back. "Error: x\n    at f" gives
// "Error: x", which drops the stack that follows an error's message.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The text of a console call's arguments, joined by spaces as the console
// shows them.
std::string ConsoleText(const nlohmann::json& args) {
  std::string text;
  if (!args.is_array())
    return text;
  for (const nlohmann::json& arg : args) {
    // The space depends on the text so far, not on the argument's position: the arguments "" and
    // "a" give "a" with no leading space, while "a", "" and "b" give two spaces between the
    // letters.
    if (!text.empty())
      text += ' ';
    // Strings go in without quotes and other values as JSON. A missing or null value falls back to
    // the description, as for objects and functions, then to the type's name.
    const nlohmann::json* value = dt::FindField(arg, "value");
    if (value && value->is_string())
      text += value->get<std::string>();
    else if (value && !value->is_null())
      text += value->dump();
    else
      text += dt::StringField(arg, "description",
                              dt::StringField(arg, "type", "undefined"));
  }
  return text;
}

// The "assert" type arrives for an assertion that failed, so it ranks with errors. Types not named
// here, such as "log" and "info", become INFO.
cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert")
    return LOGSEVERITY_ERROR;
  if (type == "warning")
    return LOGSEVERITY_WARNING;
  if (type == "debug")
    return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

// The counter is atomic so that pages made on different threads get different numbers. RevokeKeys
// is called with this number, which keeps one page from revoking another page's keys.
uint64_t NextUploadOwner() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

}  // namespace

std::shared_ptr<ChromiumPage> ChromiumPage::Create(
    BrowserRef browser,
    dt::DevToolsClient* client,
    dt::LoopbackStreamServer* streams,
    size_t stream_threshold,
    std::string bridge_url,
    int64_t frame_attach_delay_ms) {
  // The constructor is private, so make_shared cannot be used. The gate has to wait for a second
  // step because its hooks need a weak pointer, which exists once a shared pointer owns the page.
  std::shared_ptr<ChromiumPage> page(
      new ChromiumPage(std::move(browser), client, streams, stream_threshold,
                       std::move(bridge_url), frame_attach_delay_ms));
  // The page owns the gate and the gate owns the hooks; a strong pointer in a hook would close
  // that circle and keep the page alive for good.
  std::weak_ptr<ChromiumPage> weak = page;
  RequestGate::Hooks hooks;
  hooks.offer = [weak](const std::string& session_id,
                       dt::PausedRequest request) {
    if (std::shared_ptr<ChromiumPage> self = weak.lock())
      self->OfferPaused(session_id, std::move(request));
  };
  hooks.interceptor = [weak](const std::string& session_id)
      -> std::shared_ptr<dt::FetchInterceptor> {
    std::shared_ptr<ChromiumPage> self = weak.lock();
    return self ? self->Interceptor(session_id) : nullptr;
  };
  hooks.schedule = [](int64_t delay_ms, std::function<void()> task) {
    CefPostDelayedTask(TID_IO, base::OnceClosure(std::move(task)), delay_ms);
  };
  // gate_ is null until here, and Detach, the event handlers and the destructor use it without a
  // check, so a page must come from Create.
  page->gate_ = std::make_shared<RequestGate>(std::move(hooks));
  return page;
}

// capture_ is built from the member browser_, as the parameter has been moved from by then. This
// relies on browser_ being declared before capture_ in the class.
ChromiumPage::ChromiumPage(BrowserRef browser,
                           dt::DevToolsClient* client,
                           dt::LoopbackStreamServer* streams,
                           size_t stream_threshold,
                           std::string bridge_url,
                           int64_t frame_attach_delay_ms)
    : browser_(std::move(browser)),
      client_(client),
      streams_(streams),
      stream_threshold_(stream_threshold),
      bridge_url_(std::move(bridge_url)),
      frame_attach_delay_ms_(frame_attach_delay_ms),
      upload_owner_(NextUploadOwner()),
      capture_(browser_) {}

// The weak pointers held by callbacks no longer lock at this point, so a late event does nothing.
// If Detach ran before, the members it swapped out are found empty here.
ChromiumPage::~ChromiumPage() {
  Detach();
}

void ChromiumPage::EnableUploads(dt::LoopbackUploadServer* uploads,
                                 size_t threshold) {
  uploads_ = uploads;
  upload_threshold_ = threshold;
}

dt::DevToolsSession ChromiumPage::session() const {
  // The session is returned as a copy, so callers send on it without holding mu_.
  std::lock_guard<std::mutex> lock(mu_);
  return session_;
}

std::string ChromiumPage::target_id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return target_id_;
}

void ChromiumPage::SendToPage(const dt::Command& command) {
  // With no valid session yet, the command is dropped and the caller is not told.
  dt::DevToolsSession s = session();
  if (s.is_valid())
    s.Send(command.method, command.params);
}

uint64_t ChromiumPage::SetZoomFactor(double factor,
                                     const std::function<void()>& send) {
  // The factor and its number change under one lock. The factor is atomic as well because
  // zoom_factor() reads it without taking zoom_mu_.
  std::lock_guard<std::mutex> lock(zoom_mu_);
  zoom_factor_ = factor;
  ++zoom_generation_;
  if (send)
    send();
  return zoom_generation_;
}

bool ChromiumPage::SendForZoom(uint64_t generation,
                               const std::function<void()>& send) {
  std::lock_guard<std::mutex> lock(zoom_mu_);
  // After two calls of SetZoomFactor the number is 2, so a sender that still holds 1 is turned
  // away here and its stale command is not sent.
  if (zoom_generation_ != generation)
    return false;
  send();
  return true;
}

void ChromiumPage::SendInputToPage(const dt::Command& command) {
  // The browser answers an input command once the renderer has handled the
  // event; a page that hangs must not hold its sender for long.
  constexpr std::chrono::milliseconds kInputAckBound{10000};
  // The reply is ignored: a time-out or an error looks the same to the caller as an event the page
  // took.
  dt::DevToolsSession s = session();
  if (s.is_valid())
    s.Call(command.method, command.params, kInputAckBound);
}

bool ChromiumPage::gone() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gone_;
}

void ChromiumPage::DropTarget() {
  {
    // gone_ is set before the command goes out, so a browser that quits in answer already finds
    // gone() true. The block must end before target_id() below, which locks the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(mu_);
    gone_ = true;
  }
  const std::string target = target_id();
  if (!target.empty() && client_)
    client_->Send("", "Target.closeTarget", {{"targetId", target}});
}

void ChromiumPage::StartCapture(OffscreenCapture::Launch launch,
                                CefRect rect,
                                const std::string& url) {
  // The capture thread ends in Detach, before the page goes.
  capture_.Start(
      std::move(launch),
      [this, url](dt::DevToolsClient* client, const std::string& target,
                  const std::string& session_id) {
        {
          // An off-screen page learns its client here. This has to come before Attach, which
          // builds its sessions from client_.
          std::lock_guard<std::mutex> lock(mu_);
          client_ = client;
        }
        Attach(target, session_id, url);
      },
      rect, url);
}

void ChromiumPage::SetHidden(bool hidden) {
  capture_.SetHidden(hidden);
}

void ChromiumPage::RequestPaint() {
  capture_.RequestPaint();
}

void ChromiumPage::ViewResized() {
  capture_.ViewResized();
}

dt::BeginFrameCapturer::Timing ChromiumPage::capture_timing() const {
  return capture_.timing();
}

void ChromiumPage::Attach(const std::string& target_id,
                          const std::string& session_id,
                          const std::string& url) {
  dt::DevToolsSession session(client_, session_id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Detach may have run first; registering anything after it would leave handlers that nobody
    // removes.
    if (detached_)
      return;
    target_id_ = target_id;
    session_ = session;
    // The page's target id is also the protocol id of its main frame, so this entry ties that
    // frame to the browser's main frame before the first event comes in.
    frame_ids_[target_id] = browser_->main_frame_id();
    frame_sessions_[target_id] = session_id;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  WatchForWindowClosed(session_id);
  ApplyWindowBounds(target_id);
  bool watch_window = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    watch_window = watch_window_;
  }
  // The window is made and stored before SetUpSession runs, because SetUpSession adds the window's
  // own commands to the batch. The callback takes back the gone_ set by CloseTarget when a close
  // is cancelled, so that a later loss of the process is not mistaken for a close.
  if (watch_window) {
    std::shared_ptr<ChromiumAppWindow> window =
        ChromiumAppWindow::Create(browser_, session, target_id, [weak] {
          std::shared_ptr<ChromiumPage> self = weak.lock();
          if (!self)
            return;
          {
            std::lock_guard<std::mutex> lock(self->mu_);
            self->gone_ = false;
          }
          self->browser_->UnloadCanceled();
        });
    std::lock_guard<std::mutex> lock(mu_);
    window_ = std::move(window);
  }
  std::vector<dt::Command> commands = SetUpSession(session);
  auto attacher = std::make_unique<dt::ChildTargetAttacher>(
      session,
      [weak](const dt::ChildTargetAttacher::Child& child,
             std::function<void()> resume) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        // Children other than iframes, such as workers, run on without set-up. A child must be
        // resumed even when the page is gone, or it would stay paused.
        if (!self || child.info.type != "iframe") {
          resume();
          return;
        }
        {
          // The child's target id is the frame's protocol id. With this entry FindFrame sends the
          // frame's commands to its own session instead of the page's.
          std::lock_guard<std::mutex> lock(self->mu_);
          self->frame_sessions_[child.info.target_id] = child.session.id();
        }
        // The frame stays paused until its batch is done, so its first requests and events are not
        // missed. The result is ignored, so a failed batch does not leave the frame hanging.
        dt::SendBatch(child.session, self->SetUpSession(child.session),
                      [resume](bool, const std::string&) { resume(); });
      },
      [weak](const dt::ChildTargetAttacher::Child& child) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self)
          return;
        // The objects are moved out under the lock, then unsubscribed and destroyed after it is
        // released. A child that was resumed without set-up has no entry and ends at the return
        // below.
        SessionObjects gone;
        {
          std::lock_guard<std::mutex> lock(self->mu_);
          auto it = self->sessions_.find(child.session.id());
          if (it == self->sessions_.end())
            return;
          gone = std::move(it->second);
          self->sessions_.erase(it);
        }
        for (dt::SubscriptionId id : gone.subscriptions)
          self->client_->Unsubscribe(id);
      });
  dt::ChildTargetAttacher* raw = attacher.get();
  {
    std::lock_guard<std::mutex> lock(mu_);
    children_ = std::move(attacher);
  }
  // The order is set-up, then the child watch, then the first navigation. Loading earlier would
  // let the first document make requests or create frames that nothing here handles yet.
  dt::SendBatch(session, std::move(commands),
                [weak, raw, url](bool ok, const std::string& error) {
                  std::shared_ptr<ChromiumPage> self = weak.lock();
                  if (!self)
                    return;
                  // A failed batch is logged and no more: the child watch and the navigation still
                  // follow.
                  if (!ok)
                    TSQ_PLATFORM_LOG(kError, "page set-up failed: " + error);
                  raw->Start([weak, url](bool, const std::string&) {
                    if (std::shared_ptr<ChromiumPage> page = weak.lock())
                      page->StartNavigation(url);
                  });
                });
}

std::vector<dt::Command> ChromiumPage::SetUpSession(
    const dt::DevToolsSession& session) {
  const std::string id = session.id();
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  SessionObjects objects;
  // The handler carries the session id because the gate serves the page and its iframes together,
  // and an answer has to go back through the session that paused the request.
  objects.interceptor = std::make_shared<dt::FetchInterceptor>(
      session, [weak, id](dt::PausedRequest request) {
        if (std::shared_ptr<ChromiumPage> self = weak.lock())
          self->gate_->Paused(id, std::move(request));
      });
  // Runtime.enable reports contexts that already exist, so the tracker and the subscriptions below
  // are made before the caller sends the returned commands.
  objects.contexts = std::make_unique<dt::ExecutionContextTracker>(session);
  using Member = void (ChromiumPage::*)(const nlohmann::json&);
  const std::pair<const char*, Member> events[] = {
      {"Page.frameAttached", &ChromiumPage::OnFrameAttached},
      {"Page.frameNavigated", &ChromiumPage::OnFrameNavigated},
      {"Page.frameDetached", &ChromiumPage::OnFrameDetached},
      {"Page.frameStartedLoading", &ChromiumPage::OnFrameStartedLoading},
      {"Page.frameStoppedLoading", &ChromiumPage::OnFrameStoppedLoading},
      {"Runtime.consoleAPICalled", &ChromiumPage::OnConsole},
      {"Runtime.exceptionThrown", &ChromiumPage::OnException},
      {"Page.windowOpen", &ChromiumPage::OnWindowOpen},
  };
  // The member pointer is copied into each handler, which outlives the local table.
  for (const auto& [method, member] : events) {
    objects.subscriptions.push_back(session.Subscribe(
        method, [weak, member = member](const dt::Event& event) {
          if (std::shared_ptr<ChromiumPage> self = weak.lock())
            ((*self).*member)(event.params);
        }));
  }
  // Attach stores session_ before it calls this, so the comparison holds for the page's own
  // session and fails for an iframe's. The crash report, the bridge script and the window's
  // commands depend on it.
  const bool is_page = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return id == session_.id();
  }();
  if (is_page) {
    objects.subscriptions.push_back(
        session.Subscribe("Inspector.targetCrashed", [weak](const dt::Event&) {
          if (std::shared_ptr<ChromiumPage> self = weak.lock())
            self->browser_->RenderSideTerminated(TS_PROCESS_CRASHED);
        }));
  }
  {
    // Stored before the commands are returned, so the objects are in place by the time the first
    // event of the session arrives.
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[id] = std::move(objects);
  }
  std::vector<dt::Command> commands = {
      dt::FetchInterceptor::EnableCommand(InterceptPatterns()),
      dt::Command{"Page.enable"}, dt::Command{"Runtime.enable"},
      dt::Command{"Inspector.enable"}};
  if (is_page) {
    // A script added this way runs in documents created after the command, which is why it must be
    // in the batch that precedes the first navigation. The threshold is 0 unless EnableUploads set
    // one.
    commands.push_back(
        {"Page.addScriptToEvaluateOnNewDocument",
         {{"source", BridgeScript(bridge_url_, upload_threshold_)}}});
    // The copied pointer keeps the window alive while its commands are collected, even if Detach
    // swaps window_ out meanwhile.
    std::shared_ptr<ChromiumAppWindow> window;
    {
      std::lock_guard<std::mutex> lock(mu_);
      window = window_;
    }
    if (window) {
      for (dt::Command& command : window->SetUpCommands())
        commands.push_back(std::move(command));
    }
  }
  return commands;
}

void ChromiumPage::WatchWindow() {
  std::lock_guard<std::mutex> lock(mu_);
  watch_window_ = true;
}

void ChromiumPage::Detach() {
  std::map<std::string, SessionObjects> sessions;
  std::unique_ptr<dt::ChildTargetAttacher> children;
  std::shared_ptr<ChromiumAppWindow> window;
  dt::SubscriptionId close_subscription = 0;
  dt::SubscriptionId gone_subscription = 0;
  {
    // Setting detached_ and emptying the members in one locked step settles the race with
    // WatchForWindowClosed: either its subscription is stored in time to be taken here, or it sees
    // the flag and unsubscribes itself. The teardown below then works on locals without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    detached_ = true;
    sessions.swap(sessions_);
    children = std::move(children_);
    close_subscription = std::exchange(close_subscription_, 0);
    gone_subscription = std::exchange(gone_subscription_, 0);
    window.swap(window_);
  }
  if (window)
    window->Stop();
  if (uploads_)
    uploads_->RevokeKeys(upload_owner_);
  gate_->Close();
  capture_.Stop();
  children.reset();
  // client_ may still be null if an off-screen page never attached. Such a page has no sessions
  // and both subscription ids are 0, so the pointer is not used.
  for (auto& [id, objects] : sessions) {
    for (dt::SubscriptionId sub : objects.subscriptions)
      client_->Unsubscribe(sub);
  }
  if (close_subscription)
    client_->Unsubscribe(close_subscription);
  if (gone_subscription)
    client_->Unsubscribe(gone_subscription);
}

void ChromiumPage::WatchForWindowClosed(const std::string& session_id) {
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  dt::DevToolsSession browser(client_, "");
  // The end of a session is announced to the browser's session, for all targets alike, so the
  // handler picks out its own by session id.
  dt::SubscriptionId sub = browser.Subscribe(
      "Target.detachedFromTarget", [weak, session_id](const dt::Event& event) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self || dt::StringField(event.params, "sessionId") != session_id)
          return;
        {
          std::lock_guard<std::mutex> lock(self->mu_);
          // Detach sets the flag first, so a session that ends after it is not reported as a
          // window the user closed.
          if (self->detached_)
            return;
          self->gone_ = true;
        }
        // A close the API started is under way already and ignores this.
        self->browser_->CloseBrowser(true);
      });
  {
    // Subscribing happened without the lock, so Detach may have run since. It could not know this
    // subscription, which is then removed at the end of this method.
    std::lock_guard<std::mutex> lock(mu_);
    if (!detached_) {
      gone_subscription_ = sub;
      return;
    }
  }
  client_->Unsubscribe(sub);
}

void ChromiumPage::ApplyWindowBounds(const std::string& target_id) {
  const CefRect bounds = browser_->window_info().bounds;
  // A window info without a positive size, such as 0 by 0, leaves the placement to the browser.
  // The position is not checked, so negative coordinates are passed on.
  if (browser_->is_windowless() || bounds.width <= 0 || bounds.height <= 0)
    return;
  dt::DevToolsSession browser(client_, "");
  browser.Send("Browser.getWindowForTarget", {{"targetId", target_id}},
               [browser, bounds](dt::Reply reply) {
                 const nlohmann::json* window =
                     dt::FindField(reply.result, "windowId");
                 // Placement is best effort: if the window cannot be found, it keeps the bounds it
                 // opened with and nothing is reported.
                 if (!reply.ok() || !window || !window->is_number_integer())
                   return;
                 browser.Send("Browser.setWindowBounds",
                              {{"windowId", *window},
                               {"bounds",
                                {{"left", bounds.x},
                                 {"top", bounds.y},
                                 {"width", bounds.width},
                                 {"height", bounds.height}}}});
               });
}

int64_t ChromiumPage::FrameId(const std::string& devtools_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = frame_ids_.find(devtools_id);
  // 0 stands for an unknown frame, and callers test for it.
  return it == frame_ids_.end() ? 0 : it->second;
}

int64_t ChromiumPage::EnsureFrame(const std::string& devtools_id,
                                  const std::string& parent_id) {
  // Both the attach and the navigation event come through here, and with an attach delay the
  // navigation may be first. Whichever is later finds the frame and adds nothing.
  if (int64_t known = FrameId(devtools_id))
    return known;
  const int64_t parent = FrameId(parent_id);
  // A frame cannot be added under a parent the browser does not know. The caller gets 0 and gives
  // up on the event.
  if (!parent)
    return 0;
  const int64_t id = browser_->AddSubFrame(parent, "");
  if (!id)
    return 0;
  int64_t known = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // emplace keeps an entry that another thread made since the check above, so callers get the id
    // that is in the map.
    known = frame_ids_.emplace(devtools_id, id).first->second;
  }
  // Requests that waited for this frame to be known go on now. The map entry comes first so that
  // they can find the frame's id.
  gate_->ReleaseUnattached(devtools_id, /*abort=*/false);
  return known;
}

bool ChromiumPage::FindFrame(int64_t frame_id,
                             dt::DevToolsSession* session,
                             std::string* devtools_id,
                             std::optional<int64_t>* context_id) {
  std::lock_guard<std::mutex> lock(mu_);
  // The map is keyed by protocol id, so finding a browser id takes a scan. When nothing matches,
  // the outputs are left untouched.
  for (const auto& [protocol_id, id] : frame_ids_) {
    if (id != frame_id)
      continue;
    *devtools_id = protocol_id;
    // The page's session is the default and an entry in frame_sessions_ overrides it. |context_id|
    // is not written when no context is known, so callers pass in an empty optional.
    std::string session_id = session_.id();
    auto owner = frame_sessions_.find(protocol_id);
    if (owner != frame_sessions_.end())
      session_id = owner->second;
    *session = dt::DevToolsSession(client_, session_id);
    auto objects = sessions_.find(session_id);
    if (objects != sessions_.end() && objects->second.contexts) {
      if (auto context =
              objects->second.contexts->DefaultContextOf(protocol_id)) {
        *context_id = context->id;
      }
    }
    return true;
  }
  return false;
}

void ChromiumPage::StartNavigation(const std::string& url) {
  std::optional<std::pair<std::string, cef_transition_type_t>> early;
  {
    // started_ and the early request change hands in one locked step: a concurrent Navigate either
    // is stored in time to be picked up here or sees started_ and sends itself.
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
    early = std::exchange(early_navigation_, std::nullopt);
  }
  const int64_t main = browser_->main_frame_id();
  // With start URL A and an early request for B, just B is loaded. A later early request for C
  // would have replaced B. With no early request and an empty URL the page stays as it is.
  if (early)
    Navigate(main, early->first, early->second);
  else if (!url.empty())
    Navigate(main, url, TT_EXPLICIT);
}

void ChromiumPage::Navigate(int64_t frame_id,
                            const std::string& url,
                            cef_transition_type_t transition) {
  if (frame_id == browser_->main_frame_id()) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) {
      // Before its set-up the page has no frame to send the navigation to,
      // and the start URL would follow and replace it: the later request
      // wins instead.
      early_navigation_.emplace(url, transition);
      return;
    }
  }
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!FindFrame(frame_id, &session, &devtools_id, &context))
    return;
  {
    // Recorded before the command is sent, so CommitFrame finds it however soon the commit
    // arrives. A TT_EXPLICIT load of the main frame would otherwise be reported as TT_LINK.
    std::lock_guard<std::mutex> lock(mu_);
    transitions_[frame_id] = transition;
  }
  session.Send("Page.navigate", {{"url", url}, {"frameId", devtools_id}});
}

void ChromiumPage::ExecuteJavaScript(int64_t frame_id,
                                     const std::string& code) {
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!FindFrame(frame_id, &session, &devtools_id, &context))
    return;
  nlohmann::json params = {{"expression", code}};
  if (context)
    params["contextId"] = *context;
  // No reply handler is given, so a script that throws or cannot run is not reported to the
  // caller.
  session.Send("Runtime.evaluate", params);
}

bool ChromiumPage::EvaluateScript(int64_t frame_id,
                                  const std::string& code,
                                  CefRefPtr<CefV8Value>& retval,
                                  std::string& exception) {
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!FindFrame(frame_id, &session, &devtools_id, &context)) {
    exception = kNoDocument;
    return false;
  }
  // By value, the result arrives as JSON: the caller gets a copy of an object, not a handle to the
  // one in the page.
  nlohmann::json params = {{"expression", code}, {"returnByValue", true}};
  if (context)
    params["contextId"] = *context;
  dt::Reply reply = session.Call("Runtime.evaluate", params);
  if (!reply.ok()) {
    exception = reply.error_message;
    return false;
  }
  // A script that throws still gets a successful protocol reply, so the exception has to be looked
  // for in the result. The first line of an error's description holds its name and message,
  // without the stack.
  if (const nlohmann::json* details =
          dt::FindField(reply.result, "exceptionDetails")) {
    const nlohmann::json* thrown = dt::FindField(*details, "exception");
    exception = FirstLine(thrown ? dt::StringField(*thrown, "description")
                                 : dt::StringField(*details, "text"));
    return false;
  }
  const nlohmann::json* result = dt::FindField(reply.result, "result");
  const nlohmann::json* value =
      result ? dt::FindField(*result, "value") : nullptr;
  // Going through text turns the reply's plain json into the ordered_json handed to JsonToV8. A
  // script that ends in undefined yields a result without a value, which becomes V8's undefined.
  retval = value ? JsonToV8(nlohmann::ordered_json::parse(value->dump()))
                 : CefV8Value::CreateUndefined();
  return true;
}

void ChromiumPage::CloseTarget(std::function<void()> closed) {
  dt::DevToolsSession page;
  std::string target;
  // The end can be signalled by the detach event and by a failed reply, possibly both. The flag is
  // shared by the copies of finish, so closed runs at most once.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto finish = [once, closed] {
    if (!once->exchange(true))
      closed();
  };
  std::shared_ptr<ChromiumAppWindow> window;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gone_ = true;
    page = session_;
    target = target_id_;
    window = window_;
  }
  // Nothing was attached, so no event would ever come; the close is reported at once.
  if (target.empty() || !page.is_valid()) {
    finish();
    return;
  }
  dt::DevToolsSession browser(client_, "");
  const std::string session_id = page.id();
  // Subscribed before the close command goes out, so that a quick detach is not missed.
  dt::SubscriptionId sub = browser.Subscribe(
      "Target.detachedFromTarget",
      [session_id, finish](const dt::Event& event) {
        if (dt::StringField(event.params, "sessionId") == session_id)
          finish();
      });
  dt::SubscriptionId earlier = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A close that the page kept open left its watch behind.
    earlier = std::exchange(close_subscription_, sub);
  }
  if (earlier)
    client_->Unsubscribe(earlier);
  if (window) {
    // Page.close runs the page's beforeunload handlers, as a browser's own
    // close does; closing the target would skip them.
    window->ReleaseClose([page, finish] {
      // A good reply means the command was taken, not that the page is closed, so just a failure
      // ends the wait here. If the page stays open, closed is not run and the watch remains until
      // the next CloseTarget or Detach.
      page.Send("Page.close", nlohmann::json::object(),
                [finish](dt::Reply reply) {
                  if (!reply.ok())
                    finish();
                });
    });
    return;
  }
  // As above, success is reported by the detach event. An error, for example because the target no
  // longer exists, finishes at once so that the caller does not wait for nothing.
  browser.Send("Target.closeTarget", {{"targetId", target}},
               [finish](dt::Reply reply) {
                 if (!reply.ok())
                   finish();
               });
}

void ChromiumPage::OnFrameAttached(const nlohmann::json& params) {
  // Without a delay the frame is added within the event itself, before later events are handled.
  if (frame_attach_delay_ms_ <= 0) {
    AttachFrame(params);
    return;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  // The task gets its own copy of the parameters, which belong to the event, and a weak pointer,
  // since the page may be gone when the delay ends.
  CefPostDelayedTask(
      TID_IO,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, nlohmann::json p) {
            if (std::shared_ptr<ChromiumPage> self = page.lock())
              self->AttachFrame(p);
          },
          weak, params),
      frame_attach_delay_ms_);
}

void ChromiumPage::AttachFrame(const nlohmann::json& params) {
  EnsureFrame(dt::StringField(params, "frameId"),
              dt::StringField(params, "parentFrameId"));
}

void ChromiumPage::OnFrameNavigated(const nlohmann::json& params) {
  const nlohmann::json* frame = dt::FindField(params, "frame");
  if (!frame)
    return;
  const std::string devtools_id = dt::StringField(*frame, "id");
  // The old document's key dies with it; the new document gets its own
  // when its bridge is set up, which waits at the gate for this commit.
  if (uploads_ && dt::StringField(*frame, "parentId").empty())
    uploads_->RevokeKeys(upload_owner_);
  CommitFrame(devtools_id, *frame);
  // What the new document asked for before its commit was heard of goes on
  // now, with the document as its frame's.
  gate_->ReleaseHeld(devtools_id, /*abort=*/false);
}

void ChromiumPage::CommitFrame(const std::string& devtools_id,
                               const nlohmann::json& frame) {
  // The protocol reports the fragment apart from the URL and with its '#', so "page" and "#top"
  // join to "page#top".
  std::string url =
      dt::StringField(frame, "url") + dt::StringField(frame, "urlFragment");
  const int64_t id =
      EnsureFrame(devtools_id, dt::StringField(frame, "parentId"));
  if (!id)
    return;
  cef_transition_type_t transition =
      id == browser_->main_frame_id() ? TT_LINK : TT_AUTO_SUBFRAME;
  // The browser reports a frame's name only with its documents.
  browser_->NameFrame(id, dt::StringField(frame, "name"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The error page of a failed navigation is dropped and committed_ stays unset, so
    // OnFrameStoppedLoading does not report a finished load for it. The lookup may insert false,
    // which the erase below removes.
    if (url.starts_with("chrome-error://") && failed_[devtools_id])
      return;
    failed_.erase(devtools_id);
    // A document the network could not give is shown as the browser's error
    // page, under the address that failed: the web app sets up and reloads
    // frames by that address.
    const std::string unreachable = dt::StringField(frame, "unreachableUrl");
    if (!unreachable.empty())
      url = unreachable;
    // This lets OnFrameStoppedLoading report the load as finished.
    committed_[devtools_id] = true;
    // A recorded transition counts for one commit. After it is erased, a link followed in the main
    // frame is TT_LINK again.
    auto it = transitions_.find(id);
    if (it != transitions_.end()) {
      transition = it->second;
      transitions_.erase(it);
    }
  }
  browser_->CommitNavigation(id, url, transition);
}

void ChromiumPage::OnFrameDetached(const nlohmann::json& params) {
  // A frame that moves to a renderer of its own stays the same frame.
  if (dt::StringField(params, "reason") == "swap")
    return;
  const std::string devtools_id = dt::StringField(params, "frameId");
  // Waiting requests are aborted before the frame is looked up, so those of a frame the browser
  // never learned of are ended too.
  gate_->ReleaseHeld(devtools_id, /*abort=*/true);
  gate_->ReleaseUnattached(devtools_id, /*abort=*/true);
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = frame_ids_.find(devtools_id);
    // The browser's main frame lasts as long as the page, so its entry is not removed by this
    // event.
    if (it == frame_ids_.end() || it->second == browser_->main_frame_id())
      return;
    id = it->second;
    frame_ids_.erase(it);
    frame_sessions_.erase(devtools_id);
    committed_.erase(devtools_id);
    document_status_.erase(devtools_id);
  }
  browser_->RemoveFrame(id);
}

void ChromiumPage::OnFrameStartedLoading(const nlohmann::json& params) {
  std::lock_guard<std::mutex> lock(mu_);
  // Clears what an earlier load left behind, so that a document counts as loaded if it committed
  // after this start.
  committed_[dt::StringField(params, "frameId")] = false;
}

void ChromiumPage::OnFrameStoppedLoading(const nlohmann::json& params) {
  const std::string devtools_id = dt::StringField(params, "frameId");
  // A navigation that ends without a new document (a 204, a download) lets
  // the old document's requests go on.
  gate_->ReleaseHeld(devtools_id, /*abort=*/false);
  int status = 200;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = committed_.find(devtools_id);
    // Taking the flag back means a second stop event for the same document reports nothing.
    if (it == committed_.end() || !it->second)
      return;
    it->second = false;
    // The status is 200 unless one was recorded for the document: a recorded 404 reaches
    // FinishLoad as 404.
    auto known = document_status_.find(devtools_id);
    if (known != document_status_.end())
      status = known->second;
  }
  if (int64_t id = FrameId(devtools_id)) {
    browser_->FinishLoad(id, status);
    if (id == browser_->main_frame_id())
      capture_.SetMainLoaded();
  }
}

void ChromiumPage::OnWindowOpen(const nlohmann::json& params) {
  // The browser's own window for the pop-up is closed as it appears (see
  // the backend's target watch); an allowed pop-up becomes a browser of the
  // API with a page of its own.
  CefPopupFeatures features;
  // The main frame is named as the opener whichever frame made the call. Nothing here needs the
  // new browser, so its callback is empty.
  browser_->RequestPopup(browser_->main_frame_id(),
                         dt::StringField(params, "url"),
                         dt::StringField(params, "windowName"), WOD_NEW_POPUP,
                         dt::BoolField(params, "userGesture"), features,
                         base::BindOnce([](CefRefPtr<EngineBrowser>) {}));
}

void ChromiumPage::OnConsole(const nlohmann::json& params) {
  std::string source;
  int line = 0;
  if (const nlohmann::json* stack = dt::FindField(params, "stackTrace")) {
    const nlohmann::json* frames = dt::FindField(*stack, "callFrames");
    if (frames && frames->is_array() && !frames->empty()) {
      source = dt::StringField(frames->front(), "url");
      line = static_cast<int>(dt::IntField(frames->front(), "lineNumber")) + 1;
    }
  }
  // params is const, and operator[] on const json requires the key to exist, hence the check
  // first. The null json used otherwise makes ConsoleText return an empty text.
  browser_->ConsoleMessage(
      ConsoleLevel(dt::StringField(params, "type")),
      ConsoleText(dt::FindField(params, "args") ? params["args"]
                                                : nlohmann::json()),
      source, line);
}

void ChromiumPage::OnException(const nlohmann::json& params) {
  const nlohmann::json* details = dt::FindField(params, "exceptionDetails");
  if (!details)
    return;
  std::string text = dt::StringField(*details, "text", "Uncaught");
  if (const nlohmann::json* exception = dt::FindField(*details, "exception")) {
    std::string description = dt::StringField(*exception, "description");
    // A thrown string has no description, so its value is used: throwing "boom" gives "Uncaught
    // boom". If neither is there, the protocol's own text stands.
    if (description.empty()) {
      const nlohmann::json* value = dt::FindField(*exception, "value");
      if (value)
        description =
            value->is_string() ? value->get<std::string>() : value->dump();
    }
    if (!description.empty())
      text = "Uncaught " + FirstLine(description);
  }
  browser_->ConsoleMessage(
      LOGSEVERITY_ERROR, text, dt::StringField(*details, "url"),
      static_cast<int>(dt::IntField(*details, "lineNumber")) + 1);
}

}  // namespace tsq_platform::cef_engine
