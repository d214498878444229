#include "platform/cef/chromium_engine_backend.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cef/cef_task.h"
#include "platform/cef/chromium_bridge.h"
#include "platform/cef/engine_context.h"
#include "platform/cef/request_details.h"
#include "platform/cef/v8_json.h"
#include "platform/devtools/base64.h"
#include "platform/devtools/begin_frame_capturer.h"
#include "platform/devtools/child_target_attacher.h"
#include "platform/devtools/command_batch.h"
#include "platform/devtools/execution_context_tracker.h"
#include "platform/devtools/input_events.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/png_decoder.h"
#include "platform/devtools/targets.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;
using BrowserRef = CefRefPtr<EngineBrowser>;

namespace {

// How long a frame's requests wait for its new document's commit to be heard
// of at most. The commit comes well before that; the bound only keeps a
// commit that never comes from stalling the page.
constexpr int64_t kCommitWaitMs = 10000;

// Read by the factory CefInitialize calls; set before it on the same thread.
ChromiumEngineOptions g_options;
std::mutex g_error_mu;
std::string g_start_error;

void SetStartError(const std::string& error) {
  std::lock_guard<std::mutex> lock(g_error_mu);
  g_start_error = error;
}

cef_resource_type_t ResourceType(const std::string& type, bool main_frame) {
  if (type == "Document")
    return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (type == "Stylesheet")
    return RT_STYLESHEET;
  if (type == "Script")
    return RT_SCRIPT;
  if (type == "Image")
    return RT_IMAGE;
  if (type == "Font")
    return RT_FONT_RESOURCE;
  if (type == "Media")
    return RT_MEDIA;
  if (type == "XHR" || type == "Fetch" || type == "Preflight" ||
      type == "EventSource")
    return RT_XHR;
  if (type == "Ping")
    return RT_PING;
  if (type == "Prefetch")
    return RT_PREFETCH;
  return RT_SUB_RESOURCE;
}

const char* FailReason(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "Aborted";
    case ERR_BLOCKED_BY_CLIENT:
      return "BlockedByClient";
    default:
      return "Failed";
  }
}

const char* ErrorText(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "net::ERR_ABORTED";
    case ERR_BLOCKED_BY_CLIENT:
      return "net::ERR_BLOCKED_BY_CLIENT";
    default:
      return "net::ERR_FAILED";
  }
}

// The response headers a page receives for a handler's answer. The handler's
// MIME type and charset stand in for a missing Content-Type.
dt::HeaderList ResponseHeaders(const ResourceResult& result) {
  dt::HeaderList headers;
  bool has_type = false;
  for (const auto& [name, value] : result.headers) {
    const std::string key = name.ToString();
    if (dt::HeaderNameEquals(key, "Content-Type"))
      has_type = true;
    headers.emplace_back(key, value.ToString());
  }
  if (!has_type && !result.mime_type.empty()) {
    std::string type = result.mime_type;
    if (!result.charset.empty())
      type += "; charset=" + result.charset;
    headers.emplace_back("Content-Type", type);
  }
  return headers;
}

// DevTools modifier bits from the API's event flags.
int Modifiers(uint32_t flags) {
  int bits = 0;
  if (flags & EVENTFLAG_ALT_DOWN)
    bits |= dt::kModifierAlt;
  if (flags & EVENTFLAG_CONTROL_DOWN)
    bits |= dt::kModifierControl;
  if (flags & EVENTFLAG_COMMAND_DOWN)
    bits |= dt::kModifierMeta;
  if (flags & EVENTFLAG_SHIFT_DOWN)
    bits |= dt::kModifierShift;
  return bits;
}

int Buttons(uint32_t flags) {
  int bits = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
    bits |= dt::kButtonsLeft;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
    bits |= dt::kButtonsRight;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
    bits |= dt::kButtonsMiddle;
  return bits;
}

std::string Utf16CharToUtf8(char16_t c) {
  std::string out;
  if (c == 0)
    return out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0xD800 || c > 0xDFFF) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The DOM "key" of a key without text, from its Windows key code.
std::string KeyName(int windows_key_code) {
  static const std::map<int, const char*> kNames = {
      {0x08, "Backspace"}, {0x09, "Tab"},     {0x0D, "Enter"},
      {0x10, "Shift"},     {0x11, "Control"}, {0x12, "Alt"},
      {0x1B, "Escape"},    {0x20, " "},       {0x21, "PageUp"},
      {0x22, "PageDown"},  {0x23, "End"},     {0x24, "Home"},
      {0x25, "ArrowLeft"}, {0x26, "ArrowUp"}, {0x27, "ArrowRight"},
      {0x28, "ArrowDown"}, {0x2E, "Delete"},  {0x5B, "Meta"},
      {0x70, "F1"},        {0x71, "F2"},      {0x72, "F3"},
      {0x73, "F4"},        {0x74, "F5"},      {0x75, "F6"},
      {0x76, "F7"},        {0x77, "F8"},      {0x78, "F9"},
      {0x79, "F10"},       {0x7A, "F11"},     {0x7B, "F12"}};
  auto it = kNames.find(windows_key_code);
  return it == kNames.end() ? std::string() : it->second;
}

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
    if (!text.empty())
      text += ' ';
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

cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert")
    return LOGSEVERITY_ERROR;
  if (type == "warning")
    return LOGSEVERITY_WARNING;
  if (type == "debug")
    return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

}  // namespace

void UseChromiumEngine(const ChromiumEngineOptions& options) {
  g_options = options;
  EngineContext::SetBackendFactory(&MakeChromiumEngineBackend);
}

std::unique_ptr<EngineBackend> MakeChromiumEngineBackend() {
  return std::make_unique<ChromiumEngineBackend>(g_options);
}

std::string ChromiumEngineStartError() {
  std::lock_guard<std::mutex> lock(g_error_mu);
  return g_start_error;
}

// One browser's page target, its sessions (the page's and those of its
// out-of-process frames) and the map between the browser's frame ids and
// the page's. Shared by the backend's table and the callbacks in flight;
// Detach() drops every protocol object, after which events are ignored.
class ChromiumPage : public std::enable_shared_from_this<ChromiumPage> {
 public:
  ChromiumPage(BrowserRef browser,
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
        frame_attach_delay_ms_(frame_attach_delay_ms) {}

  ~ChromiumPage() { Detach(); }

  const BrowserRef& browser() const { return browser_; }

  // Reader thread: the target exists and the page session is attached.
  // Installs interception and the event handlers, then loads |url|.
  void Attach(const std::string& target_id,
              const std::string& session_id,
              const std::string& url);

  // Any thread but the reader's.
  void Detach();

  dt::DevToolsSession session() const {
    std::lock_guard<std::mutex> lock(mu_);
    return session_;
  }
  std::string target_id() const {
    std::lock_guard<std::mutex> lock(mu_);
    return target_id_;
  }

  void Navigate(int64_t frame_id,
                const std::string& url,
                cef_transition_type_t transition);
  // The session that holds |frame_id| and that frame's protocol id.
  bool FindFrame(int64_t frame_id,
                 dt::DevToolsSession* session,
                 std::string* devtools_id,
                 std::optional<int64_t>* context_id);
  void SendToPage(const dt::Command& command) {
    dt::DevToolsSession s = session();
    if (s.is_valid())
      s.Send(command.method, command.params);
  }
  void CloseTarget(std::function<void()> closed);
  // Closes the target without waiting for it.
  void DropTarget() {
    const std::string target = target_id();
    if (!target.empty() && client_)
      client_->Send("", "Target.closeTarget", {{"targetId", target}});
  }
  // Off-screen pages: the page lives in the headless shell, which draws a
  // frame only when asked. A thread of the page's own creates the target,
  // loads |url| and then produces frames one interval apart, each handed to
  // the render handler before the next is drawn.
  void StartCapture(ChromiumEngineBackend* backend,
                    CefRect rect,
                    const std::string& url) {
    capture_thread_ = std::thread(
        [this, backend, rect, url] { CaptureMain(backend, rect, url); });
  }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  // Off-screen pages: where the time of the frames so far went.
  dt::BeginFrameCapturer::Timing capture_timing() const {
    std::lock_guard<std::mutex> lock(mu_);
    return capture_timing_;
  }
  // View coordinates are device-independent pixels; the page's are CSS
  // pixels, which a zoom factor makes larger.
  // Returns the zoom's number: a metrics override computed for an older one
  // must not be applied over a newer zoom.
  uint64_t set_zoom_factor(double factor) {
    zoom_factor_ = factor;
    return ++zoom_generation_;
  }
  uint64_t zoom_generation() const { return zoom_generation_; }
  double ToPage(int view_coordinate) const {
    return view_coordinate / zoom_factor_.load();
  }

 private:
  struct SessionObjects {
    std::shared_ptr<dt::FetchInterceptor> interceptor;
    std::unique_ptr<dt::ExecutionContextTracker> contexts;
    std::vector<dt::SubscriptionId> subscriptions;
  };

  // Reader thread: interception, contexts and page events of one session.
  // Returns the commands that turn them on.
  std::vector<dt::Command> SetUpSession(const dt::DevToolsSession& session);
  // The user may close the page's window (or its tab) without the API asking:
  // the page's session then ends unasked, and the browser closes as after a
  // forced close, so that its client hears DoClose and OnBeforeClose.
  void WatchForWindowClosed(const std::string& session_id);
  // Windowed pages open at the size and place the window info asks for.
  void ApplyWindowBounds(const std::string& target_id);
  int64_t FrameId(const std::string& devtools_id);
  int64_t EnsureFrame(const std::string& devtools_id,
                      const std::string& parent_id);

  void CaptureMain(ChromiumEngineBackend* backend,
                   CefRect rect,
                   const std::string& url);
  // A paused request kept back until its frame is ready for it.
  struct HeldRequest {
    std::string session_id;
    dt::PausedRequest request;
  };
  void OnPaused(const std::string& session_id, dt::PausedRequest request);
  // OnPaused once the request's frame shows the document that made it.
  void OfferPaused(const std::string& session_id, dt::PausedRequest request);
  // A frame's new document was answered: until its commit is heard of, the
  // frame's requests wait (see HoldUntilCommit).
  void ExpectCommit(const std::string& devtools_id);
  // The browser may report a document's first requests before its commit,
  // since they travel apart. Keeps |request| until the commit of its frame's
  // new document, if one is expected; false when none is.
  bool HoldUntilCommit(const std::string& session_id,
                       dt::PausedRequest* request);
  // The commit came, or the navigation ended without one: the frame's held
  // requests go on (|abort|: they fail, their frame being gone). A
  // |generation| other than the frame's current one (from a timed-out wait
  // that has been superseded) changes nothing; 0 matches any.
  void ReleaseHeld(const std::string& devtools_id,
                   bool abort,
                   uint64_t generation = 0);
  // A request may also come before the report of its frame. Keeps |request|
  // until that frame is known, so that a sub-frame's request is never taken
  // for the main frame's; false when the request names no frame.
  bool HoldUntilAttached(const std::string& session_id,
                         dt::PausedRequest* request);
  // The frame is known (the requests go on), or gone or never reported in
  // time (|abort|: they fail).
  void ReleaseUnattached(const std::string& devtools_id, bool abort);
  // Offers |held| again in order, or fails each with |failure| when |abort|.
  void ResumeHeld(std::vector<HeldRequest> held,
                  bool abort,
                  const char* failure);
  void AttachFrame(const nlohmann::json& params);
  // A call of the page's bridge script; answered on TID_RENDERER.
  void OnBridgeRequest(const std::string& session_id,
                       const dt::PausedRequest& request);
  void Offer(const std::string& session_id,
             int64_t frame_id,
             dt::PausedRequest request,
             CefRefPtr<CefRequest> cef_request);
  void Answer(const std::string& session_id,
              int64_t frame_id,
              const dt::PausedRequest& request,
              const ResourceResult& result);
  std::shared_ptr<dt::FetchInterceptor> Interceptor(
      const std::string& session_id);

  void OnFrameAttached(const nlohmann::json& params);
  void OnFrameNavigated(const nlohmann::json& params);
  // Tells the browser of a frame's new document.
  void CommitFrame(const std::string& devtools_id, const nlohmann::json& frame);
  void OnFrameDetached(const nlohmann::json& params);
  void OnFrameStartedLoading(const nlohmann::json& params);
  void OnFrameStoppedLoading(const nlohmann::json& params);
  void OnConsole(const nlohmann::json& params);
  void OnWindowOpen(const nlohmann::json& params);
  void OnException(const nlohmann::json& params);

  const BrowserRef browser_;
  // The client of the process that holds the page; set before Attach and
  // not changed after.
  dt::DevToolsClient* client_;
  dt::LoopbackStreamServer* const streams_;
  const size_t stream_threshold_;
  const std::string bridge_url_;
  const int64_t frame_attach_delay_ms_;

  // --- Guarded by mu_ ---
  mutable std::mutex mu_;
  bool detached_ = false;
  std::string target_id_;
  dt::DevToolsSession session_;
  std::map<std::string, SessionObjects> sessions_;
  std::unique_ptr<dt::ChildTargetAttacher> children_;
  // Protocol frame id -> browser frame id, and the session of each frame.
  std::map<std::string, int64_t> frame_ids_;
  std::map<std::string, std::string> frame_sessions_;
  // Frames whose navigation was refused or failed here; the browser's own
  // error page that follows is not a commit of theirs.
  std::map<std::string, bool> failed_;
  // Frames that committed a document since they started loading, and the
  // status of their document when a handler answered it.
  std::map<std::string, bool> committed_;
  std::map<std::string, int> document_status_;
  std::map<int64_t, cef_transition_type_t> transitions_;
  // Frames whose new document was answered and has not committed yet, with
  // the requests they made meanwhile.
  struct AwaitingCommit {
    uint64_t generation = 0;
    // Whether the bound on this generation's wait has been set.
    bool bounded = false;
    std::vector<HeldRequest> held;
  };
  std::map<std::string, AwaitingCommit> awaiting_commit_;
  // Requests of frames not reported yet, by protocol frame id.
  std::map<std::string, std::vector<HeldRequest>> awaiting_attach_;
  uint64_t next_generation_ = 1;
  dt::SubscriptionId close_subscription_ = 0;
  dt::SubscriptionId gone_subscription_ = 0;
  dt::BeginFrameCapturer::Timing capture_timing_;

  // --- Off-screen pages ---
  std::thread capture_thread_;
  std::atomic<bool> stop_capture_{false};
  std::atomic<bool> main_loaded_{false};
  std::atomic<bool> hidden_{false};
  std::atomic<double> zoom_factor_{1.0};
  std::atomic<uint64_t> zoom_generation_{0};
};

void ChromiumPage::Attach(const std::string& target_id,
                          const std::string& session_id,
                          const std::string& url) {
  dt::DevToolsSession session(client_, session_id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_)
      return;
    target_id_ = target_id;
    session_ = session;
    frame_ids_[target_id] = browser_->main_frame_id();
    frame_sessions_[target_id] = session_id;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  WatchForWindowClosed(session_id);
  ApplyWindowBounds(target_id);
  std::vector<dt::Command> commands = SetUpSession(session);
  auto attacher = std::make_unique<dt::ChildTargetAttacher>(
      session,
      [weak](const dt::ChildTargetAttacher::Child& child,
             std::function<void()> resume) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self || child.info.type != "iframe") {
          resume();
          return;
        }
        {
          std::lock_guard<std::mutex> lock(self->mu_);
          self->frame_sessions_[child.info.target_id] = child.session.id();
        }
        dt::SendBatch(child.session, self->SetUpSession(child.session),
                      [resume](bool, const std::string&) { resume(); });
      },
      [weak](const dt::ChildTargetAttacher::Child& child) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self)
          return;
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
  dt::SendBatch(session, std::move(commands),
                [weak, raw, url](bool ok, const std::string& error) {
                  std::shared_ptr<ChromiumPage> self = weak.lock();
                  if (!self)
                    return;
                  if (!ok)
                    fprintf(stderr, "page set-up failed: %s\n", error.c_str());
                  raw->Start([weak, url](bool, const std::string&) {
                    std::shared_ptr<ChromiumPage> page = weak.lock();
                    if (page && !url.empty())
                      page->Navigate(page->browser_->main_frame_id(), url,
                                     TT_EXPLICIT);
                  });
                });
}

std::vector<dt::Command> ChromiumPage::SetUpSession(
    const dt::DevToolsSession& session) {
  const std::string id = session.id();
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  SessionObjects objects;
  objects.interceptor = std::make_shared<dt::FetchInterceptor>(
      session, [weak, id](dt::PausedRequest request) {
        if (std::shared_ptr<ChromiumPage> self = weak.lock())
          self->OnPaused(id, std::move(request));
      });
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
  for (const auto& [method, member] : events) {
    objects.subscriptions.push_back(session.Subscribe(
        method, [weak, member = member](const dt::Event& event) {
          if (std::shared_ptr<ChromiumPage> self = weak.lock())
            ((*self).*member)(event.params);
        }));
  }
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
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[id] = std::move(objects);
  }
  // Every request is offered to the client, as a browser with the API's
  // request handlers would; what no handler takes continues to the network.
  std::vector<dt::Command> commands = {
      dt::FetchInterceptor::EnableCommand({{"*", "", "Request"}}),
      dt::Command{"Page.enable"}, dt::Command{"Runtime.enable"},
      dt::Command{"Inspector.enable"}};
  if (is_page) {
    commands.push_back({"Page.addScriptToEvaluateOnNewDocument",
                        {{"source", BridgeScript(bridge_url_)}}});
  }
  return commands;
}

void ChromiumPage::Detach() {
  std::map<std::string, SessionObjects> sessions;
  std::unique_ptr<dt::ChildTargetAttacher> children;
  dt::SubscriptionId close_subscription = 0;
  dt::SubscriptionId gone_subscription = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    detached_ = true;
    awaiting_commit_.clear();
    awaiting_attach_.clear();
    sessions.swap(sessions_);
    children = std::move(children_);
    close_subscription = std::exchange(close_subscription_, 0);
    gone_subscription = std::exchange(gone_subscription_, 0);
  }
  stop_capture_ = true;
  if (capture_thread_.joinable() &&
      capture_thread_.get_id() != std::this_thread::get_id()) {
    capture_thread_.join();
  }
  children.reset();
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
  dt::SubscriptionId sub = browser.Subscribe(
      "Target.detachedFromTarget", [weak, session_id](const dt::Event& event) {
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self || dt::StringField(event.params, "sessionId") != session_id)
          return;
        {
          std::lock_guard<std::mutex> lock(self->mu_);
          if (self->detached_)
            return;
        }
        // A close the API started is under way already and ignores this.
        self->browser_->CloseBrowser(true);
      });
  {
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
  if (browser_->is_windowless() || bounds.width <= 0 || bounds.height <= 0)
    return;
  dt::DevToolsSession browser(client_, "");
  browser.Send("Browser.getWindowForTarget", {{"targetId", target_id}},
               [browser, bounds](dt::Reply reply) {
                 const nlohmann::json* window =
                     dt::FindField(reply.result, "windowId");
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
  return it == frame_ids_.end() ? 0 : it->second;
}

int64_t ChromiumPage::EnsureFrame(const std::string& devtools_id,
                                  const std::string& parent_id) {
  if (int64_t known = FrameId(devtools_id))
    return known;
  const int64_t parent = FrameId(parent_id);
  if (!parent)
    return 0;
  const int64_t id = browser_->AddSubFrame(parent, "");
  if (!id)
    return 0;
  int64_t known = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    known = frame_ids_.emplace(devtools_id, id).first->second;
  }
  ReleaseUnattached(devtools_id, /*abort=*/false);
  return known;
}

bool ChromiumPage::HoldUntilAttached(const std::string& session_id,
                                     dt::PausedRequest* request) {
  const std::string frame = request->frame_id;
  if (frame.empty())
    return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_)
      return false;
    std::vector<HeldRequest>& held = awaiting_attach_[frame];
    held.push_back({session_id, std::move(*request)});
    if (held.size() > 1)
      return true;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  CefPostDelayedTask(TID_IO,
                     base::BindOnce(
                         [](std::weak_ptr<ChromiumPage> page, std::string id) {
                           if (std::shared_ptr<ChromiumPage> self = page.lock())
                             self->ReleaseUnattached(id, /*abort=*/true);
                         },
                         weak, frame),
                     kCommitWaitMs);
  return true;
}

void ChromiumPage::ReleaseUnattached(const std::string& devtools_id,
                                     bool abort) {
  std::vector<HeldRequest> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_attach_.find(devtools_id);
    if (it == awaiting_attach_.end())
      return;
    held = std::move(it->second);
    awaiting_attach_.erase(it);
  }
  // Whose request it is cannot be told, so it gets nothing: as the main
  // frame's it would reach what only the app may use.
  ResumeHeld(std::move(held), abort, "BlockedByClient");
}

void ChromiumPage::ResumeHeld(std::vector<HeldRequest> held,
                              bool abort,
                              const char* failure) {
  for (HeldRequest& h : held) {
    if (!abort) {
      OfferPaused(h.session_id, std::move(h.request));
    } else if (auto interceptor = Interceptor(h.session_id)) {
      interceptor->Fail(h.request.request_id, failure);
    }
  }
}

bool ChromiumPage::FindFrame(int64_t frame_id,
                             dt::DevToolsSession* session,
                             std::string* devtools_id,
                             std::optional<int64_t>* context_id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [protocol_id, id] : frame_ids_) {
    if (id != frame_id)
      continue;
    *devtools_id = protocol_id;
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

void ChromiumPage::Navigate(int64_t frame_id,
                            const std::string& url,
                            cef_transition_type_t transition) {
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!FindFrame(frame_id, &session, &devtools_id, &context))
    return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    transitions_[frame_id] = transition;
  }
  session.Send("Page.navigate", {{"url", url}, {"frameId", devtools_id}});
}

void ChromiumPage::CloseTarget(std::function<void()> closed) {
  dt::DevToolsSession page;
  std::string target;
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto finish = [once, closed] {
    if (!once->exchange(true))
      closed();
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    page = session_;
    target = target_id_;
  }
  if (target.empty() || !page.is_valid()) {
    finish();
    return;
  }
  dt::DevToolsSession browser(client_, "");
  const std::string session_id = page.id();
  dt::SubscriptionId sub = browser.Subscribe(
      "Target.detachedFromTarget",
      [session_id, finish](const dt::Event& event) {
        if (dt::StringField(event.params, "sessionId") == session_id)
          finish();
      });
  {
    std::lock_guard<std::mutex> lock(mu_);
    close_subscription_ = sub;
  }
  browser.Send("Target.closeTarget", {{"targetId", target}},
               [finish](dt::Reply reply) {
                 if (!reply.ok())
                   finish();
               });
}

std::shared_ptr<dt::FetchInterceptor> ChromiumPage::Interceptor(
    const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second.interceptor;
}

void ChromiumPage::OnBridgeRequest(const std::string& session_id,
                                   const dt::PausedRequest& request) {
  std::shared_ptr<dt::FetchInterceptor> interceptor = Interceptor(session_id);
  if (!interceptor)
    return;
  dt::HeaderList headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin",
       dt::FindHeader(request.headers, "Origin").value_or("null")}};
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the main frame's document of this browser's page may call; other
    // frames and pages never get the bridge script, and are refused if they
    // make the request themselves.
    accepted = session_id == session_.id() && request.frame_id == target_id_ &&
               request.method == "POST" && request.post_data_complete;
  }
  if (!accepted) {
    interceptor->Fulfill(request.request_id, 403, headers,
                         R"({"exception":"Refused"})");
    return;
  }
  BrowserRef browser = browser_;
  CefPostTask(TID_RENDERER,
              base::BindOnce(
                  [](BrowserRef b, std::shared_ptr<dt::FetchInterceptor> i,
                     std::string id, std::string body, dt::HeaderList h) {
                    const std::string answer = AnswerBridgeRequest(
                        b->RenderContext(b->main_frame_id()), body);
                    i->Fulfill(id, 200, h, answer);
                  },
                  browser, interceptor, request.request_id, request.post_data,
                  headers));
}

void ChromiumPage::OnPaused(const std::string& session_id,
                            dt::PausedRequest request) {
  if (request.resource_type != "Document" &&
      HoldUntilCommit(session_id, &request)) {
    return;
  }
  OfferPaused(session_id, std::move(request));
}

void ChromiumPage::ExpectCommit(const std::string& devtools_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (detached_)
    return;
  // A newer document supersedes one whose commit never came; requests held
  // for that one wait on, for the newer one's commit.
  AwaitingCommit& awaiting = awaiting_commit_[devtools_id];
  awaiting.generation = next_generation_++;
  awaiting.bounded = false;
}

bool ChromiumPage::HoldUntilCommit(const std::string& session_id,
                                   dt::PausedRequest* request) {
  const std::string frame = request->frame_id;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_commit_.find(frame);
    if (it == awaiting_commit_.end())
      return false;
    it->second.held.push_back({session_id, std::move(*request)});
    if (it->second.bounded)
      return true;
    it->second.bounded = true;
    generation = it->second.generation;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  CefPostDelayedTask(
      TID_IO,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, std::string id, uint64_t gen) {
            if (std::shared_ptr<ChromiumPage> self = page.lock())
              self->ReleaseHeld(id, /*abort=*/false, gen);
          },
          weak, frame, generation),
      kCommitWaitMs);
  return true;
}

void ChromiumPage::ReleaseHeld(const std::string& devtools_id,
                               bool abort,
                               uint64_t generation) {
  std::vector<HeldRequest> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_commit_.find(devtools_id);
    if (it == awaiting_commit_.end() ||
        (generation != 0 && it->second.generation != generation)) {
      return;
    }
    held = std::move(it->second.held);
    awaiting_commit_.erase(it);
  }
  if (generation != 0 && !held.empty()) {
    fprintf(stderr,
            "A frame's document did not commit within %lld ms; its %zu "
            "waiting requests go on\n",
            static_cast<long long>(kCommitWaitMs), held.size());
  }
  ResumeHeld(std::move(held), abort, "Aborted");
}

void ChromiumPage::OfferPaused(const std::string& session_id,
                               dt::PausedRequest request) {
  if (request.url == bridge_url_) {
    OnBridgeRequest(session_id, request);
    return;
  }
  int64_t frame_id = FrameId(request.frame_id);
  if (!frame_id) {
    if (HoldUntilAttached(session_id, &request))
      return;
    frame_id = browser_->main_frame_id();
  }
  const bool main = frame_id == browser_->main_frame_id();
  const bool document = request.resource_type == "Document";
  if (request.has_post_data && !request.post_data_complete) {
    // Part of the upload is not in the event (a file part, or only the
    // lossy text form). A handler given the rest would store a truncated
    // body as if it were whole, so the request fails instead.
    if (auto interceptor = Interceptor(session_id))
      interceptor->Fail(request.request_id, "Failed");
    if (document) {
      browser_->FailLoad(frame_id, ERR_FAILED, ErrorText(ERR_FAILED),
                         request.url);
    }
    return;
  }

  CefRefPtr<CefRequest> cef_request = CefRequest::Create();
  CefRequest::HeaderMap headers;
  for (const auto& [name, value] : request.headers)
    headers.emplace(name, value);
  CefRefPtr<CefPostData> post;
  if (request.has_post_data && !request.post_data.empty()) {
    post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(request.post_data.size(), request.post_data.data());
    post->AddElement(bytes);
  }
  cef_request->Set(request.url, request.method, post, headers);
  cef_transition_type_t transition = main ? TT_LINK : TT_AUTO_SUBFRAME;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = transitions_.find(frame_id);
    if (document && it != transitions_.end())
      transition = it->second;
  }
  auto context = EngineContext::Get();
  SetRequestDetails(cef_request, context ? context->NextRequestId() : 0,
                    ResourceType(request.resource_type, main), transition);
  MakeRequestReadOnly(cef_request);

  if (!document) {
    Offer(session_id, frame_id, std::move(request), cef_request);
    return;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  auto paused = std::make_shared<dt::PausedRequest>(std::move(request));
  browser_->BeforeBrowse(
      frame_id, cef_request, /*user_gesture=*/false, /*is_redirect=*/false,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, std::string sid, int64_t frame,
             std::shared_ptr<dt::PausedRequest> r, CefRefPtr<CefRequest> cef,
             bool allowed) {
            std::shared_ptr<ChromiumPage> self = page.lock();
            if (!self)
              return;
            if (allowed) {
              self->Offer(sid, frame, std::move(*r), cef);
              return;
            }
            {
              std::lock_guard<std::mutex> lock(self->mu_);
              self->failed_[r->frame_id] = true;
            }
            if (auto interceptor = self->Interceptor(sid))
              interceptor->Fail(r->request_id, "Aborted");
            self->browser_->FailLoad(frame, ERR_ABORTED, ErrorText(ERR_ABORTED),
                                     r->url);
          },
          weak, session_id, frame_id, paused, cef_request));
}

void ChromiumPage::Offer(const std::string& session_id,
                         int64_t frame_id,
                         dt::PausedRequest request,
                         CefRefPtr<CefRequest> cef_request) {
  const bool document = request.resource_type == "Document";
  // As the in-process engine names it: the document that made the request.
  EngineBrowser::FrameState state;
  browser_->GetFrameState(frame_id, &state);
  const std::string initiator = state.url;
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  auto paused = std::make_shared<dt::PausedRequest>(std::move(request));
  scoped_refptr<ResourceRequestJob> job = browser_->StartResourceRequest(
      frame_id, cef_request, document, initiator,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, std::string sid, int64_t frame,
             std::shared_ptr<dt::PausedRequest> r,
             const ResourceResult& result) {
            if (std::shared_ptr<ChromiumPage> self = page.lock())
              self->Answer(sid, frame, *r, result);
          },
          weak, session_id, frame_id, paused));
  if (!job) {
    if (auto interceptor = Interceptor(session_id))
      interceptor->Fail(paused->request_id, "Aborted");
  }
}

void ChromiumPage::Answer(const std::string& session_id,
                          int64_t frame_id,
                          const dt::PausedRequest& request,
                          const ResourceResult& result) {
  std::shared_ptr<dt::FetchInterceptor> interceptor = Interceptor(session_id);
  if (!interceptor)
    return;
  const bool document = request.resource_type == "Document";
  if (result.error != ERR_NONE) {
    interceptor->Fail(request.request_id, FailReason(result.error));
    if (document) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        failed_[request.frame_id] = true;
      }
      browser_->FailLoad(frame_id, result.error, ErrorText(result.error),
                         request.url);
    }
    return;
  }
  if (!result.handled) {
    if (document)
      ExpectCommit(request.frame_id);
    interceptor->Continue(request.request_id);
    return;
  }
  dt::HeaderList headers = ResponseHeaders(result);
  if (!result.redirect_url.empty()) {
    const int status =
        result.status >= 300 && result.status < 400 ? result.status : 302;
    headers.emplace_back("Location", result.redirect_url);
    interceptor->Fulfill(request.request_id, status, headers, "");
    return;
  }
  if (document) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      document_status_[request.frame_id] = result.status;
    }
    // Set before the answer goes out: the new document's requests can come
    // only after it.
    ExpectCommit(request.frame_id);
  }
  // The browser hands a fulfilled body to the page even for HEAD.
  const std::string empty;
  const std::string& body = request.method == "HEAD" ? empty : result.body;
  if (streams_ && body.size() > stream_threshold_) {
    dt::StreamResponse response;
    response.status = result.status;
    response.headers = std::move(headers);
    response.body = dt::MakeStringBody(body);
    streams_->Route(*interceptor, request.request_id, std::move(response));
    return;
  }
  interceptor->Fulfill(request.request_id, result.status, headers, body);
}

void ChromiumPage::CaptureMain(ChromiumEngineBackend* backend,
                               CefRect rect,
                               const std::string& url) {
  std::string error;
  dt::BrowserProcess* process = backend->HeadlessProcess(&error);
  std::string target;
  std::string session_id;
  if (process) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      client_ = process->client();
    }
    dt::CreateTargetOptions options;
    options.width = std::max(rect.width, 1);
    options.height = std::max(rect.height, 1);
    options.enable_begin_frame_control = true;
    target = dt::CreatePageTarget(process->browser_session(), options, &error);
    if (!target.empty())
      session_id =
          dt::AttachToTarget(process->browser_session(), target, &error);
  }
  if (session_id.empty()) {
    fprintf(stderr, "The off-screen page did not start: %s\n", error.c_str());
    browser_->FailLoad(browser_->main_frame_id(), ERR_FAILED,
                       ErrorText(ERR_FAILED), url);
    return;
  }
  dt::DevToolsSession session(client_, session_id);
  dt::BeginFrameCapturer capturer(session);
  if (!capturer.Enable(&error)) {
    fprintf(stderr, "Frame control failed: %s\n", error.c_str());
    return;
  }
  Attach(target, session_id, url);
  const int rate = std::max(browser_->GetWindowlessFrameRate(), 1);
  const double interval = 1000.0 / rate;
  // The page needs frames to get through its load at all.
  capturer.PumpUntil([this] { return stop_capture_ || main_loaded_; },
                     std::chrono::seconds(30), interval, &error);
  int width = std::max(rect.width, 1);
  int height = std::max(rect.height, 1);
  while (!stop_capture_) {
    if (hidden_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    dt::Bitmap bitmap;
    if (!capturer.BeginFrame(interval, &bitmap, &error))
      break;
    {
      std::lock_guard<std::mutex> lock(mu_);
      capture_timing_ = capturer.timing();
    }
    if (bitmap.width <= 0 || bitmap.height <= 0)
      continue;
    // The next frame is drawn only once this one has reached the render
    // handler, so paints never pile up; the view rect read on the way says
    // whether the view changed size.
    struct Fence {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      CefRect rect;
    };
    auto fence = std::make_shared<Fence>();
    const int w = bitmap.width;
    const int h = bitmap.height;
    browser_->Paint(PET_VIEW, {CefRect(0, 0, w, h)}, std::move(bitmap.bgra), w,
                    h);
    browser_->QueryViewRect(base::BindOnce(
        [](std::shared_ptr<Fence> f, CefRect r) {
          std::lock_guard<std::mutex> lock(f->mu);
          f->done = true;
          f->rect = r;
          f->cv.notify_all();
        },
        fence));
    std::unique_lock<std::mutex> lock(fence->mu);
    while (!fence->done && !stop_capture_)
      fence->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (fence->done && fence->rect.width > 0 && fence->rect.height > 0 &&
        (fence->rect.width != width || fence->rect.height != height)) {
      width = fence->rect.width;
      height = fence->rect.height;
      session.Send("Emulation.setDeviceMetricsOverride",
                   {{"width", width},
                    {"height", height},
                    {"deviceScaleFactor", 1},
                    {"mobile", false}});
    }
  }
}

void ChromiumPage::OnFrameAttached(const nlohmann::json& params) {
  if (frame_attach_delay_ms_ <= 0) {
    AttachFrame(params);
    return;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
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
  CommitFrame(devtools_id, *frame);
  // What the new document asked for before its commit was heard of goes on
  // now, with the document as its frame's.
  ReleaseHeld(devtools_id, /*abort=*/false);
}

void ChromiumPage::CommitFrame(const std::string& devtools_id,
                               const nlohmann::json& frame) {
  const std::string url =
      dt::StringField(frame, "url") + dt::StringField(frame, "urlFragment");
  const int64_t id =
      EnsureFrame(devtools_id, dt::StringField(frame, "parentId"));
  if (!id)
    return;
  cef_transition_type_t transition =
      id == browser_->main_frame_id() ? TT_LINK : TT_AUTO_SUBFRAME;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (url.starts_with("chrome-error://") && failed_[devtools_id])
      return;
    failed_.erase(devtools_id);
    committed_[devtools_id] = true;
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
  ReleaseHeld(devtools_id, /*abort=*/true);
  ReleaseUnattached(devtools_id, /*abort=*/true);
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = frame_ids_.find(devtools_id);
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
  committed_[dt::StringField(params, "frameId")] = false;
}

void ChromiumPage::OnFrameStoppedLoading(const nlohmann::json& params) {
  const std::string devtools_id = dt::StringField(params, "frameId");
  // A navigation that ends without a new document (a 204, a download) lets
  // the old document's requests go on.
  ReleaseHeld(devtools_id, /*abort=*/false);
  int status = 200;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = committed_.find(devtools_id);
    if (it == committed_.end() || !it->second)
      return;
    it->second = false;
    auto known = document_status_.find(devtools_id);
    if (known != document_status_.end())
      status = known->second;
  }
  if (int64_t id = FrameId(devtools_id)) {
    browser_->FinishLoad(id, status);
    if (id == browser_->main_frame_id())
      main_loaded_ = true;
  }
}

void ChromiumPage::OnWindowOpen(const nlohmann::json& params) {
  // The browser's own window for the pop-up is closed as it appears (see
  // the backend's target watch); an allowed pop-up becomes a browser of the
  // API with a page of its own.
  CefPopupFeatures features;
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
  const std::string cache = settings.cache_path.ToString();
  if (!cache.empty()) {
    std::error_code ec;
    const std::filesystem::path profile =
        std::filesystem::path(cache) / "Chromium";
    std::filesystem::create_directories(profile, ec);
    if (ec) {
      SetStartError("cannot create the browser profile folder " +
                    profile.string() + ": " + ec.message());
      return false;
    }
    launch.user_data_dir = profile.string();
  }
  remote_debugging_port_ = settings.remote_debugging_port;
  if (settings.remote_debugging_port > 0) {
    launch.extra_args.push_back("--remote-debugging-port=" +
                                std::to_string(settings.remote_debugging_port));
  }
  std::string error;
  std::unique_ptr<dt::BrowserProcess> process =
      dt::BrowserProcess::Launch(launch, &error);
  if (!process) {
    SetStartError(error);
    fprintf(stderr, "The browser engine did not start: %s\n", error.c_str());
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
  // The browser may quit on its own once the user has closed its last
  // window; the windows of the pages went with it.
  process->client()->SetDisconnectHandler(
      [this](const std::string&) { CloseWindowedBrowsers(); });
  std::string stream_error;
  std::unique_ptr<dt::LoopbackStreamServer> streams =
      dt::LoopbackStreamServer::Start(&stream_error);
  SetStartError("");
  std::lock_guard<std::mutex> lock(mu_);
  process_ = std::move(process);
  stream_server_ = std::move(streams);
  bridge_url_ = NewBridgeUrl();
  stopped_ = false;
  return true;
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
  {
    std::lock_guard<std::mutex> lock(headless_mu_);
    if (headless_)
      headless_->Shutdown();
    headless_.reset();
  }
  if (process_)
    process_->Shutdown();
  stream_server_.reset();
  process_.reset();
}

void ChromiumEngineBackend::CreatePage(BrowserRef browser,
                                       const std::string& url) {
  if (browser->is_windowless()) {
    CreateOffscreenPage(browser, url);
    return;
  }
  std::shared_ptr<ChromiumPage> created;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || !process_)
      return;
    created = std::make_shared<ChromiumPage>(
        browser, process_->client(), stream_server_.get(),
        options_.stream_threshold, bridge_url_, options_.frame_attach_delay_ms);
    pages_[browser->GetIdentifier()] = created;
  }
  dt::DevToolsSession root = process_->browser_session();
  nlohmann::json params = {{"url", "about:blank"}};
  std::weak_ptr<ChromiumPage> weak = created;
  // Chained without waiting: this may run on TID_UI, which must stay free.
  root.Send("Target.createTarget", params, [weak, root, url](dt::Reply reply) {
    std::shared_ptr<ChromiumPage> p = weak.lock();
    if (!p)
      return;
    const std::string target = dt::StringField(reply.result, "targetId");
    if (!reply.ok() || target.empty()) {
      p->browser()->FailLoad(p->browser()->main_frame_id(), ERR_FAILED,
                             "net::ERR_FAILED", url);
      return;
    }
    root.Send("Target.attachToTarget",
              {{"targetId", target}, {"flatten", true}},
              [weak, target, url](dt::Reply attached) {
                std::shared_ptr<ChromiumPage> page = weak.lock();
                const std::string session =
                    dt::StringField(attached.result, "sessionId");
                if (page && attached.ok() && !session.empty())
                  page->Attach(target, session, url);
              });
  });
}

void ChromiumEngineBackend::CreateOffscreenPage(BrowserRef browser,
                                                const std::string& url) {
  std::shared_ptr<ChromiumPage> created;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    created = std::make_shared<ChromiumPage>(
        browser, nullptr, stream_server_.get(), options_.stream_threshold,
        bridge_url_, options_.frame_attach_delay_ms);
    pages_[browser->GetIdentifier()] = created;
  }
  std::weak_ptr<ChromiumPage> weak = created;
  browser->QueryViewRect(base::BindOnce(
      [](ChromiumEngineBackend* backend, std::weak_ptr<ChromiumPage> page,
         std::string address, CefRect rect) {
        if (std::shared_ptr<ChromiumPage> self = page.lock())
          self->StartCapture(backend, rect, address);
      },
      base::Unretained(this), weak, url));
}

dt::BrowserProcess* ChromiumEngineBackend::HeadlessProcess(std::string* error) {
  std::lock_guard<std::mutex> lock(headless_mu_);
  if (headless_)
    return headless_.get();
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
  launch.log_path = options_.log_path;
  headless_ = dt::BrowserProcess::Launch(launch, error);
  return headless_.get();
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
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!p || !p->FindFrame(frame_id, &session, &devtools_id, &context))
    return;
  nlohmann::json params = {{"expression", code}};
  if (context)
    params["contextId"] = *context;
  session.Send("Runtime.evaluate", params);
}

bool ChromiumEngineBackend::EvaluateScript(BrowserRef browser,
                                           int64_t frame_id,
                                           CefRefPtr<CefV8Context> /*ctx*/,
                                           const std::string& code,
                                           CefRefPtr<CefV8Value>& retval,
                                           std::string& exception) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  dt::DevToolsSession session;
  std::string devtools_id;
  std::optional<int64_t> context;
  if (!p || !p->FindFrame(frame_id, &session, &devtools_id, &context)) {
    exception = "The frame has no document";
    return false;
  }
  nlohmann::json params = {{"expression", code}, {"returnByValue", true}};
  if (context)
    params["contextId"] = *context;
  dt::Reply reply = session.Call("Runtime.evaluate", params);
  if (!reply.ok()) {
    exception = reply.error_message;
    return false;
  }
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
  retval = value ? JsonToV8(nlohmann::ordered_json::parse(value->dump()))
                 : CefV8Value::CreateUndefined();
  return true;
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
  const uint64_t generation = p->set_zoom_factor(factor);
  if (std::fabs(factor - 1.0) < 1e-9) {
    p->SendToPage({"Emulation.clearDeviceMetricsOverride"});
    return;
  }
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
        // A zoom set meanwhile (say, back to 100%) wins over this one.
        std::shared_ptr<ChromiumPage> self = weak.lock();
        if (!self || self->zoom_generation() != generation)
          return;
        const nlohmann::json* result = dt::FindField(reply.result, "result");
        const nlohmann::json* size =
            result ? dt::FindField(*result, "value") : nullptr;
        if (!size || !size->is_array() || size->size() != 2 ||
            !(*size)[0].is_number() || !(*size)[1].is_number()) {
          return;
        }
        session.Send(
            "Emulation.setDeviceMetricsOverride",
            {{"width", std::lround((*size)[0].get<double>() / factor)},
             {"height", std::lround((*size)[1].get<double>() / factor)},
             {"deviceScaleFactor", factor},
             {"mobile", false}});
      });
}

void ChromiumEngineBackend::WasResized(BrowserRef browser) {
  // Off-screen pages follow the view rect at each frame.
  if (browser->is_windowless())
    return;
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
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

void ChromiumEngineBackend::Invalidate(BrowserRef /*browser*/,
                                       cef_paint_element_type_t /*type*/) {
  // Off-screen pages paint every frame anyway; windowed pages paint
  // themselves.
}

void ChromiumEngineBackend::SendKeyEvent(BrowserRef browser,
                                         const CefKeyEvent& event) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  dt::KeyInput input;
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
      input.type = dt::KeyEventType::kRawKeyDown;
      break;
    case KEYEVENT_KEYDOWN:
      input.type = dt::KeyEventType::kKeyDown;
      break;
    case KEYEVENT_KEYUP:
      input.type = dt::KeyEventType::kKeyUp;
      break;
    case KEYEVENT_CHAR:
      input.type = dt::KeyEventType::kChar;
      break;
  }
  input.modifiers = Modifiers(event.modifiers);
  input.windows_virtual_key_code = event.windows_key_code;
  input.native_virtual_key_code = event.native_key_code;
  input.auto_repeat = (event.modifiers & EVENTFLAG_IS_REPEAT) != 0;
  input.is_keypad = (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0;
  if (event.type == KEYEVENT_CHAR || event.type == KEYEVENT_KEYDOWN) {
    input.text = Utf16CharToUtf8(event.character);
    input.unmodified_text = Utf16CharToUtf8(event.unmodified_character);
  }
  // Printable keys are named by their character, the others by their code.
  const std::string character = Utf16CharToUtf8(event.character);
  input.key =
      !character.empty() && static_cast<unsigned char>(character[0]) >= 0x20
          ? character
          : KeyName(event.windows_key_code);
  p->SendToPage(dt::KeyEventCommand(input));
  // The client sees the key as it reaches the view.
  browser->KeyboardEvent(event, base::BindOnce([](bool) {}));
}

void ChromiumEngineBackend::SendMouseClickEvent(BrowserRef browser,
                                                const CefMouseEvent& event,
                                                cef_mouse_button_type_t type,
                                                bool mouse_up,
                                                int click_count) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  dt::MouseInput input;
  input.type =
      mouse_up ? dt::MouseEventType::kReleased : dt::MouseEventType::kPressed;
  input.x = p->ToPage(event.x);
  input.y = p->ToPage(event.y);
  input.button = type == MBT_LEFT     ? dt::MouseButton::kLeft
                 : type == MBT_MIDDLE ? dt::MouseButton::kMiddle
                                      : dt::MouseButton::kRight;
  input.buttons = Buttons(event.modifiers);
  input.click_count = click_count;
  input.modifiers = Modifiers(event.modifiers);
  p->SendToPage(dt::MouseEventCommand(input));
}

void ChromiumEngineBackend::SendMouseMoveEvent(BrowserRef browser,
                                               const CefMouseEvent& event,
                                               bool /*mouse_leave*/) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  dt::MouseInput input;
  input.type = dt::MouseEventType::kMoved;
  input.x = p->ToPage(event.x);
  input.y = p->ToPage(event.y);
  input.buttons = Buttons(event.modifiers);
  input.modifiers = Modifiers(event.modifiers);
  p->SendToPage(dt::MouseEventCommand(input));
}

void ChromiumEngineBackend::SendMouseWheelEvent(BrowserRef browser,
                                                const CefMouseEvent& event,
                                                int delta_x,
                                                int delta_y) {
  std::shared_ptr<ChromiumPage> p = page(browser->GetIdentifier());
  if (!p)
    return;
  dt::MouseInput input;
  input.type = dt::MouseEventType::kWheel;
  input.x = p->ToPage(event.x);
  input.y = p->ToPage(event.y);
  input.modifiers = Modifiers(event.modifiers);
  // The API's deltas are positive upwards; the page scrolls down for
  // positive ones.
  input.delta_x = -delta_x;
  input.delta_y = -delta_y;
  p->SendToPage(dt::MouseEventCommand(input));
}

std::string ChromiumEngineBackend::DevToolsUrl(int browser_id) {
  const std::string target = TargetId(browser_id);
  if (target.empty() || remote_debugging_port_ <= 0)
    return std::string();
  const std::string host =
      "127.0.0.1:" + std::to_string(remote_debugging_port_);
  return "http://" + host + "/devtools/inspector.html?ws=" + host +
         "/devtools/page/" + target;
}

void ChromiumEngineBackend::ShowDevTools(BrowserRef browser) {
  // The developer tools are a page of the browser's own debugging server,
  // which listens only with a remote-debugging port.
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

}  // namespace tsq_platform::cef_engine
