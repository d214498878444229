/*
 * Implements the browser that clients talk to and the page-side calls a backend reports to. Client
 * requests go to the backend; page events are posted to TID_UI, where the client's handlers run,
 * or to TID_RENDERER, where script contexts are kept. mu_ guards the frame table, the close state
 * and other members shared between threads, and is released before a handler or the backend is
 * called. Posted tasks hold a reference to the browser, which may have closed by the time they
 * run. Closing goes from kOpen to kUnloading, perhaps to kDeferred, and ends in kClosed.
 */
#include "platform/cef/engine/engine_browser.h"

#include <algorithm>
#include <utility>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/engine_frame.h"
#include "platform/cef/engine/engine_menu_model.h"
#include "platform/cef/engine/process_message_transfer.h"
#include "platform/cef/engine/render_browser.h"

namespace tsq_platform::cef_engine {

namespace {

using BrowserRef = CefRefPtr<EngineBrowser>;

}  // namespace

// context_ takes over the parameter, so the later initialisers read the member; it has to stay
// declared ahead of request_context_, main_frame_id_ and the others that use it. Without a request
// context the browser joins the global one, and a frame rate of zero or less in the settings
// becomes 30.
EngineBrowser::EngineBrowser(std::shared_ptr<EngineContext> context,
                             int id,
                             CefRefPtr<CefClient> client,
                             const CefWindowInfo& window_info,
                             const CefBrowserSettings& settings,
                             CefRefPtr<CefRequestContext> request_context,
                             CefRefPtr<CefDictionaryValue> extra_info,
                             bool is_popup)
    : context_(std::move(context)),
      id_(id),
      client_(std::move(client)),
      window_info_(window_info),
      settings_(settings),
      request_context_(request_context ? request_context
                                       : context_->global_request_context()),
      extra_info_(std::move(extra_info)),
      is_popup_(is_popup),
      main_frame_id_(context_->NextFrameId()),
      windowless_frame_rate_(settings.windowless_frame_rate > 0
                                 ? settings.windowless_frame_rate
                                 : 30) {
  // The main frame is in the table from the start and keeps its id over navigations; RemoveFrame
  // refuses it.
  FrameState main;
  main.id = main_frame_id_;
  frames_[main.id] = main;
}

EngineBrowser::~EngineBrowser() = default;

bool EngineBrowser::Post(CefThreadId thread, base::OnceClosure task) {
  return CefPostTask(thread, std::move(task));
}

// Comes after construction because it hands out references to the browser: one taken and dropped
// before anybody else held the object would delete it. OnAfterCreated is queued ahead of
// CreatePage so that what the page reports on TID_UI lands behind it.
void EngineBrowser::Launch(const std::string& url) {
  context_->AddBrowser(this);
  BrowserRef self(this);
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b) {
                     if (!b->IsValid() || !b->client_)
                       return;
                     if (auto handler = b->client_->GetLifeSpanHandler())
                       handler->OnAfterCreated(b.get());
                   },
                   self));
  Post(TID_RENDERER,
       base::BindOnce(
           [](BrowserRef b) {
             b->context_->EnsureRenderSideStarted();
             // Touched in TID_RENDERER tasks here, so it needs no lock. DeliverToRenderer drops
             // messages while it is false, and OnBrowserDestroyed is sent only if it was set.
             b->render_side_created_ = true;
             if (auto handler = b->context_->render_process_handler()) {
               handler->OnBrowserCreated(b->render_browser(), b->extra_info_);
             }
           },
           self));
  context_->backend().CreatePage(self, url);
}

// --- CefBrowser ---

bool EngineBrowser::IsValid() {
  // A browser that is unloading or deferred still counts as valid. The answer can be out of date
  // as soon as the lock is gone, so later steps ask again. mu_ is not recursive: do not call this
  // with it held.
  std::lock_guard<std::mutex> lock(mu_);
  return close_state_ != CloseState::kClosed;
}

bool EngineBrowser::IsLoading() {
  std::lock_guard<std::mutex> lock(mu_);
  return loading_;
}

void EngineBrowser::Reload() {
  if (IsValid())
    context_->backend().Reload(this, /*ignore_cache=*/false);
}

void EngineBrowser::ReloadIgnoreCache() {
  if (IsValid())
    context_->backend().Reload(this, /*ignore_cache=*/true);
}

void EngineBrowser::StopLoad() {
  if (IsValid())
    context_->backend().StopLoad(this);
}

bool EngineBrowser::IsSame(CefRefPtr<CefBrowser> that) {
  // Compares ids, not addresses, so another object that reports the same id counts as the same
  // browser; null does not match.
  return that && that->GetIdentifier() == id_;
}

bool EngineBrowser::HasDocument() {
  std::lock_guard<std::mutex> lock(mu_);
  return has_document_;
}

CefRefPtr<CefFrame> EngineBrowser::GetMainFrame() {
  // Skips the table, unlike GetFrame, so the caller gets an object even after the close.
  return FrameObject(Side::kBrowser, main_frame_id_);
}

CefRefPtr<CefFrame> EngineBrowser::GetFocusedFrame() {
  return GetMainFrame();
}

CefRefPtr<CefFrame> EngineBrowser::GetFrame(int64_t identifier) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = frames_.find(identifier);
    if (it == frames_.end() || !it->second.valid)
      return nullptr;
  }
  return FrameObject(Side::kBrowser, identifier);
}

CefRefPtr<CefFrame> EngineBrowser::GetFrame(const CefString& name) {
  // 0 stands for not found, as in AddSubFrame. An empty name matches a frame that was never named.
  int64_t found = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, state] : frames_) {
      if (state.valid && state.name == name.ToString()) {
        found = id;
        break;
      }
    }
  }
  return found ? FrameObject(Side::kBrowser, found) : nullptr;
}

size_t EngineBrowser::GetFrameCount() {
  std::lock_guard<std::mutex> lock(mu_);
  // Removed frames stay in the table with valid cleared, so its plain size would be too large.
  return static_cast<size_t>(
      std::count_if(frames_.begin(), frames_.end(),
                    [](const auto& entry) { return entry.second.valid; }));
}

void EngineBrowser::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  std::lock_guard<std::mutex> lock(mu_);
  identifiers.clear();
  for (const auto& [id, state] : frames_) {
    if (state.valid)
      identifiers.push_back(id);
  }
}

void EngineBrowser::GetFrameNames(std::vector<CefString>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  names.clear();
  for (const auto& [id, state] : frames_) {
    if (state.valid)
      names.push_back(state.name);
  }
}

// --- CefBrowserHost ---

void EngineBrowser::CloseBrowser(bool force_close) {
  // The decision is made under the lock and carried out after it, because the backend may call
  // straight back, for example into UnloadCanceled, which takes mu_.
  bool run_unload = false;
  bool finish = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    switch (close_state_) {
      // A close that is under way is not started again, so a forced call has no effect while the
      // unload handlers run.
      case CloseState::kClosed:
      case CloseState::kUnloading:
        return;
      case CloseState::kDeferred:
        // The client asked in DoClose to close the browser itself; this is
        // that close.
        close_state_ = CloseState::kUnloading;
        finish = true;
        break;
      case CloseState::kOpen:
        close_state_ = CloseState::kUnloading;
        run_unload = !force_close;
        // Remembered for later steps: UnloadCanceled and a deferring DoClose are both overruled by
        // it.
        forced_close_ = force_close;
        break;
    }
  }
  BrowserRef self(this);
  // Three ways on from here. A deferred close finishes without asking DoClose again; an ordinary
  // one runs the unload handlers, which lead through UnloadFinished to DoCloseOnUi; a forced one
  // goes to DoCloseOnUi at once.
  if (finish) {
    Post(TID_UI, base::BindOnce(&EngineBrowser::FinishCloseOnUi, self));
  } else if (run_unload) {
    context_->backend().RunUnloadHandlers(self);
  } else {
    Post(TID_UI, base::BindOnce(&EngineBrowser::DoCloseOnUi, self));
  }
}

bool EngineBrowser::TryCloseBrowser() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only a browser that is already closed gives true. Otherwise this starts the close, and the
    // caller has to ask again later.
    if (close_state_ == CloseState::kClosed)
      return true;
  }
  CloseBrowser(false);
  return false;
}

void EngineBrowser::UnloadFinished() {
  Post(TID_UI, base::BindOnce(&EngineBrowser::DoCloseOnUi, BrowserRef(this)));
}

void EngineBrowser::UnloadCanceled() {
  std::lock_guard<std::mutex> lock(mu_);
  // Back to kOpen, so that a later CloseBrowser starts over with the unload handlers. A forced
  // close cannot be canceled, and one that has got as far as kDeferred or kClosed is left alone.
  if (close_state_ == CloseState::kUnloading && !forced_close_)
    close_state_ = CloseState::kOpen;
}

void EngineBrowser::WindowCloseRequested() {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b) {
                     if (!b->IsValid())
                       return;
                     // A window without a should_close callback counts as agreeing. The close is
                     // not forced, so the page's unload handlers can still cancel it.
                     const auto& should_close = b->window_info_.should_close;
                     if (!should_close || should_close())
                       b->CloseBrowser(false);
                   },
                   BrowserRef(this)));
}

void EngineBrowser::WindowActivated() {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b) {
                     if (b->IsValid() && b->window_info_.did_become_key)
                       b->window_info_.did_become_key();
                   },
                   BrowserRef(this)));
}

void EngineBrowser::DoCloseOnUi() {
  bool defer = false;
  // DoClose is asked without the lock and also for a forced close, where its answer has no effect.
  // True means the client will close the browser itself: the state waits in kDeferred for another
  // CloseBrowser.
  if (client_) {
    if (auto handler = client_->GetLifeSpanHandler())
      defer = handler->DoClose(this);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (defer && !forced_close_) {
      // Checked again because the lock was free during DoClose; a browser no longer unloading must
      // not become deferred.
      if (close_state_ == CloseState::kUnloading)
        close_state_ = CloseState::kDeferred;
      return;
    }
  }
  FinishCloseOnUi();
}

void EngineBrowser::FinishCloseOnUi() {
  std::vector<scoped_refptr<ResourceRequestJob>> jobs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Several paths can lead here; the first one through does the work, so OnBeforeClose runs
    // once.
    if (close_state_ == CloseState::kClosed)
      return;
    close_state_ = CloseState::kClosed;
    loading_ = false;
    // The jobs are moved out so that Cancel runs without the lock: a job's completion callback
    // takes mu_ itself.
    jobs.swap(jobs_);
    for (auto& [id, state] : frames_)
      state.valid = false;
  }
  for (auto& job : jobs)
    job->Cancel();
  BrowserRef self(this);
  if (client_) {
    // kClosed is set by now, so IsValid is false inside OnBeforeClose and the calls guarded by it
    // do nothing.
    if (auto handler = client_->GetLifeSpanHandler())
      handler->OnBeforeClose(this);
  }
  Post(TID_RENDERER,
       base::BindOnce(&EngineBrowser::DestroyRenderSideOnRenderer, self));
  context_->backend().ClosePage(self);
  // Comes last; |self| keeps the object alive should the context hold the last other reference.
  context_->RemoveBrowser(id_);
}

void EngineBrowser::DestroyRenderSideOnRenderer() {
  std::vector<int64_t> ids;
  // ReleaseContextOnRenderer erases from contexts_, so the ids are copied before the walk.
  // Contexts go first so that the handler hears OnContextReleased before OnBrowserDestroyed.
  for (const auto& [id, context] : contexts_)
    ids.push_back(id);
  for (int64_t id : ids)
    ReleaseContextOnRenderer(id);
  if (render_side_created_) {
    render_side_created_ = false;
    if (auto handler = context_->render_process_handler())
      handler->OnBrowserDestroyed(render_browser());
  }
}

void EngineBrowser::SetFocus(bool focus) {
  if (IsValid())
    context_->backend().SetFocus(this, focus);
}

CefWindowHandle EngineBrowser::GetWindowHandle() {
  if (!IsValid() || is_windowless())
    return nullptr;
  return context_->backend().GetWindowHandle(this);
}

double EngineBrowser::GetZoomLevel() {
  std::lock_guard<std::mutex> lock(mu_);
  return zoom_level_;
}

void EngineBrowser::SetZoomLevel(double zoom_level) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_state_ == CloseState::kClosed)
      return;
    zoom_level_ = zoom_level;
  }
  context_->backend().SetZoomLevel(this, zoom_level);
}

void EngineBrowser::ShowDevTools(const CefWindowInfo& /*window_info*/,
                                 CefRefPtr<CefClient> /*client*/,
                                 const CefBrowserSettings& /*settings*/,
                                 const CefPoint& /*inspect_element_at*/) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_state_ == CloseState::kClosed)
      return;
    has_dev_tools_ = true;
  }
  context_->backend().ShowDevTools(this);
}

void EngineBrowser::CloseDevTools() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Test and reset are one step under the lock, so of two callers only one reaches the backend.
    if (!has_dev_tools_)
      return;
    has_dev_tools_ = false;
  }
  context_->backend().CloseDevTools(this);
}

bool EngineBrowser::HasDevTools() {
  std::lock_guard<std::mutex> lock(mu_);
  return has_dev_tools_;
}

void EngineBrowser::WasResized() {
  if (IsValid())
    context_->backend().WasResized(this);
}

bool EngineBrowser::CaptureViewBGRA(std::vector<uint8_t>* pixels,
                                    int* width,
                                    int* height) {
  if (!IsValid() || !pixels || !width || !height)
    return false;
  return context_->backend().CaptureViewBGRA(this, pixels, width, height);
}

int EngineBrowser::AddInputObserver(CefInputObserver observer) {
  if (!IsValid() || !observer)
    return 0;
  return context_->backend().AddInputObserver(this, std::move(observer));
}

void EngineBrowser::RemoveInputObserver(int id) {
  // 0 is what AddInputObserver returns on failure, so its result can be passed back unchecked.
  // There is no IsValid test: an observer can be removed after the browser has closed.
  if (id != 0)
    context_->backend().RemoveInputObserver(id);
}

void EngineBrowser::WasHidden(bool hidden) {
  if (IsValid())
    context_->backend().WasHidden(this, hidden);
}

void EngineBrowser::NotifyScreenInfoChanged() {
  WasResized();
}

void EngineBrowser::Invalidate(cef_paint_element_type_t type) {
  if (IsValid())
    context_->backend().Invalidate(this, type);
}

bool EngineBrowser::IsWindowRenderingDisabled() {
  return is_windowless();
}

void EngineBrowser::SetWindowlessFrameRate(int frame_rate) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept within 1 to 60: 0 becomes 1 and 144 becomes 60.
  windowless_frame_rate_ = std::clamp(frame_rate, 1, 60);
}

int EngineBrowser::GetWindowlessFrameRate() {
  std::lock_guard<std::mutex> lock(mu_);
  return windowless_frame_rate_;
}

void EngineBrowser::SendKeyEvent(const CefKeyEvent& event) {
  if (IsValid())
    context_->backend().SendKeyEvent(this, event);
}

void EngineBrowser::InsertText(const CefString& text) {
  if (IsValid())
    context_->backend().InsertText(this, text);
}

void EngineBrowser::SendMouseClickEvent(const CefMouseEvent& event,
                                        cef_mouse_button_type_t type,
                                        bool mouse_up,
                                        int click_count) {
  if (IsValid()) {
    context_->backend().SendMouseClickEvent(this, event, type, mouse_up,
                                            click_count);
  }
}

void EngineBrowser::SendMouseMoveEvent(const CefMouseEvent& event,
                                       bool mouse_leave) {
  if (IsValid())
    context_->backend().SendMouseMoveEvent(this, event, mouse_leave);
}

void EngineBrowser::SendMouseWheelEvent(const CefMouseEvent& event,
                                        int delta_x,
                                        int delta_y) {
  if (IsValid())
    context_->backend().SendMouseWheelEvent(this, event, delta_x, delta_y);
}

// --- Shared with the frame objects ---

CefRefPtr<CefFrame> EngineBrowser::FrameObject(Side side, int64_t frame_id) {
  // Makes a new object per call and does not check the id, so frame objects are to be told apart
  // by frame id, not by address.
  return new EngineFrame(this, side, frame_id);
}

bool EngineBrowser::GetFrameState(int64_t frame_id, FrameState* state) {
  // Copies the state out so that callers read it without the lock. A removed frame is still found,
  // with valid false, which is why callers test both.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = frames_.find(frame_id);
  if (it == frames_.end())
    return false;
  *state = it->second;
  return true;
}

CefRefPtr<CefBrowser> EngineBrowser::render_browser() {
  return new RenderBrowser(this);
}

void EngineBrowser::LoadUrlInFrame(int64_t frame_id,
                                   CefRefPtr<CefRequest> request) {
  // Requests for a closed browser or a removed frame are dropped. The frame can still go between
  // this check and the commit, so CommitNavigation checks once more.
  FrameState state;
  if (!IsValid() || !GetFrameState(frame_id, &state) || !state.valid)
    return;
  context_->backend().Navigate(this, frame_id, request, TT_EXPLICIT);
}

void EngineBrowser::ExecuteJavaScriptInFrame(int64_t frame_id,
                                             const std::string& code,
                                             const std::string& script_url,
                                             int start_line) {
  FrameState state;
  if (!IsValid() || !GetFrameState(frame_id, &state) || !state.valid)
    return;
  context_->backend().ExecuteJavaScript(this, frame_id, code, script_url,
                                        start_line);
}

void EngineBrowser::SendProcessMessageFromFrame(
    Side from,
    int64_t frame_id,
    CefProcessId target,
    CefRefPtr<CefProcessMessage> message) {
  // Only messages that cross to the other side go on; one addressed to the sender's own side is
  // dropped.
  const bool to_renderer = from == Side::kBrowser && target == PID_RENDERER;
  const bool to_browser = from == Side::kRenderer && target == PID_BROWSER;
  if (!to_renderer && !to_browser)
    return;
  FrameState state;
  if (!IsValid() || !GetFrameState(frame_id, &state) || !state.valid)
    return;
  CefRefPtr<CefProcessMessage> received = TransferProcessMessage(message);
  if (!received)
    return;
  // The backend gets a copy of its own, before the task is posted and so before the receiver can
  // see the message.
  context_->backend().ObserveProcessMessage(this, frame_id, target,
                                            received->Copy());
  BrowserRef self(this);
  if (to_renderer) {
    Post(TID_RENDERER, base::BindOnce(&EngineBrowser::DeliverToRenderer, self,
                                      frame_id, received));
  } else {
    Post(TID_UI, base::BindOnce(&EngineBrowser::DeliverToBrowser, self,
                                frame_id, received));
  }
}

void EngineBrowser::DeliverToRenderer(int64_t frame_id,
                                      CefRefPtr<CefProcessMessage> message) {
  FrameState state;
  // The frame may have gone while the task waited. render_side_created_ is tested in place of
  // IsValid, as messages must fall between OnBrowserCreated and OnBrowserDestroyed.
  if (!render_side_created_ || !GetFrameState(frame_id, &state) ||
      !state.valid) {
    return;
  }
  if (auto handler = context_->render_process_handler()) {
    handler->OnProcessMessageReceived(render_browser(),
                                      FrameObject(Side::kRenderer, frame_id),
                                      PID_BROWSER, message);
  }
}

void EngineBrowser::DeliverToBrowser(int64_t frame_id,
                                     CefRefPtr<CefProcessMessage> message) {
  // The frame is not checked, so a message sent just before its frame went still arrives. The
  // process id passed on names the sender.
  if (!IsValid() || !client_)
    return;
  client_->OnProcessMessageReceived(this, FrameObject(Side::kBrowser, frame_id),
                                    PID_RENDERER, message);
}

CefRefPtr<CefV8Context> EngineBrowser::RenderContext(int64_t frame_id) {
  // Call on TID_RENDERER, where contexts_ is changed without a lock. Null before the frame's first
  // commit and after its release.
  auto it = contexts_.find(frame_id);
  return it == contexts_.end() ? nullptr : it->second;
}

// --- Page side ---

int64_t EngineBrowser::AddSubFrame(int64_t parent_id, const std::string& name) {
  // The checks and the insertion share one lock, so no frame slips into a closed browser.
  // NextFrameId runs with mu_ held and must not call back into this object. 0 means refused; the
  // frame gets a script context only with its first commit.
  std::lock_guard<std::mutex> lock(mu_);
  auto parent = frames_.find(parent_id);
  if (close_state_ == CloseState::kClosed || parent == frames_.end() ||
      !parent->second.valid) {
    return 0;
  }
  FrameState frame;
  frame.id = context_->NextFrameId();
  frame.parent_id = parent_id;
  frame.name = name;
  frames_[frame.id] = frame;
  return frame.id;
}

void EngineBrowser::SetInterceptedUrls(std::vector<std::string> patterns) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_state_ == CloseState::kClosed || intercepted_urls_ == patterns)
      return;
    intercepted_urls_ = std::move(patterns);
  }
  context_->backend().InterceptionChanged(this);
}

std::optional<std::vector<std::string>> EngineBrowser::intercepted_urls()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  return intercepted_urls_;
}

void EngineBrowser::NameFrame(int64_t frame_id, const std::string& name) {
  if (name.empty())
    return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = frames_.find(frame_id);
  if (frame_id != main_frame_id_ && it != frames_.end() && it->second.valid)
    it->second.name = name;
}

void EngineBrowser::RemoveFrame(int64_t frame_id) {
  std::vector<int64_t> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (frame_id == main_frame_id_ || !frames_.count(frame_id))
      return;
    // |removed| is result and work list in one: it grows while it is walked, by index because
    // push_back may move its storage. With 2 under the main frame and 3 under 2, removing 2 starts
    // with 2, adds 3 while looking at 2, and finds nothing under 3.
    removed.push_back(frame_id);
    // Descendants go with their ancestor.
    for (size_t i = 0; i < removed.size(); ++i) {
      for (const auto& [id, state] : frames_) {
        if (state.parent_id == removed[i])
          removed.push_back(id);
      }
    }
    for (int64_t id : removed)
      frames_[id].valid = false;
  }
  BrowserRef self(this);
  for (int64_t id : removed) {
    Post(TID_RENDERER,
         base::BindOnce(&EngineBrowser::ReleaseContextOnRenderer, self, id));
  }
}

void EngineBrowser::BeforeBrowse(int64_t frame_id,
                                 CefRefPtr<CefRequest> request,
                                 bool user_gesture,
                                 bool is_redirect,
                                 base::OnceCallback<void(bool)> done) {
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, int64_t id, CefRefPtr<CefRequest> r, bool gesture,
              bool redirect, base::OnceCallback<void(bool)> reply) {
             // The handler returns true to cancel, while |done| gets true to go ahead, hence the
             // negation. A closed browser refuses and a browser without a handler allows.
             bool cancel = !b->IsValid();
             if (!cancel && b->client_) {
               if (auto handler = b->client_->GetRequestHandler()) {
                 cancel = handler->OnBeforeBrowse(
                     b.get(), b->FrameObject(Side::kBrowser, id), r, gesture,
                     redirect);
               }
             }
             std::move(reply).Run(!cancel);
           },
           BrowserRef(this), frame_id, request, user_gesture, is_redirect,
           std::move(done)));
}

scoped_refptr<ResourceRequestJob> EngineBrowser::StartResourceRequest(
    int64_t frame_id,
    CefRefPtr<CefRequest> request,
    bool is_navigation,
    const std::string& initiator,
    ResourceRequestJob::Done done,
    ResourceRequestJob::BodyStreaming streaming) {
  if (!IsValid())
    return nullptr;
  BrowserRef self(this);
  auto job = base::MakeRefCounted<ResourceRequestJob>(
      client_, self, FrameObject(Side::kBrowser, frame_id), request,
      is_navigation, initiator,
      base::BindOnce(
          [](BrowserRef b, ResourceRequestJob::Done reply,
             const ResourceResult& result) {
            {
              // Finished jobs leave the list of those to cancel at close.
              std::lock_guard<std::mutex> lock(b->mu_);
              // Drops jobs that nobody but the list refers to. The one finishing now may still be
              // held elsewhere and then stays until another job finishes or the browser closes.
              b->jobs_.erase(
                  std::remove_if(b->jobs_.begin(), b->jobs_.end(),
                                 [](const auto& j) { return j->HasOneRef(); }),
                  b->jobs_.end());
            }
            std::move(reply).Run(result);
          },
          self, std::move(done)));
  job->set_streaming(std::move(streaming));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Listed before Start so that a close meanwhile can cancel it. Start runs without the lock
    // because the completion callback takes mu_.
    jobs_.push_back(job);
  }
  if (!job->Start())
    return nullptr;
  return job;
}

void EngineBrowser::CommitNavigation(int64_t frame_id,
                                     const std::string& url,
                                     cef_transition_type_t transition) {
  std::vector<int64_t> children;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = frames_.find(frame_id);
    if (close_state_ == CloseState::kClosed || it == frames_.end() ||
        !it->second.valid) {
      return;
    }
    it->second.url = url;
    if (frame_id == main_frame_id_) {
      loading_ = true;
      has_document_ = true;
    }
    // Direct children are enough, as RemoveFrame takes their descendants along. They are only
    // collected here, since RemoveFrame locks mu_ itself.
    for (const auto& [id, state] : frames_) {
      if (state.valid && state.parent_id == frame_id)
        children.push_back(id);
    }
  }
  // The frames of the old document go with it.
  for (int64_t child : children)
    RemoveFrame(child);
  BrowserRef self(this);
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, int64_t id, std::string address,
              cef_transition_type_t t) {
             if (!b->IsValid() || !b->client_)
               return;
             // For the main frame the client sees the loading state, the address and the load
             // start in this order; other frames skip the first. The two false values report going
             // back and forward as unavailable.
             CefRefPtr<CefFrame> frame = b->FrameObject(Side::kBrowser, id);
             const bool main = id == b->main_frame_id_;
             CefRefPtr<CefLoadHandler> load = b->client_->GetLoadHandler();
             if (load && main)
               load->OnLoadingStateChange(b.get(), true, false, false);
             if (auto display = b->client_->GetDisplayHandler())
               display->OnAddressChange(b.get(), frame, address);
             if (load)
               load->OnLoadStart(b.get(), frame, t);
           },
           self, frame_id, url, transition));
  // Queued behind the release tasks of the old child frames, so their contexts go before this
  // frame's context is replaced.
  Post(TID_RENDERER,
       base::BindOnce(&EngineBrowser::CommitOnRenderer, self, frame_id));
}

void EngineBrowser::CommitOnRenderer(int64_t frame_id) {
  // The old context goes even if the frame has been removed meanwhile; only then is the check made
  // whether a new one is due.
  ReleaseContextOnRenderer(frame_id);
  FrameState state;
  if (!GetFrameState(frame_id, &state) || !state.valid || !IsValid())
    return;
  BrowserRef self(this);
  CefRefPtr<CefBrowser> browser = render_browser();
  CefRefPtr<CefFrame> frame = FrameObject(Side::kRenderer, frame_id);
  // The evaluator holds a reference to the browser, and contexts_ holds the context. Releasing the
  // context, at the next commit or when the browser closes, is what ends that ring.
  CefRefPtr<CefV8Context> context = CreateV8Context(
      browser, frame,
      [self, frame_id](CefRefPtr<CefV8Context> ctx, const std::string& code,
                       CefRefPtr<CefV8Value>& retval, std::string& error) {
        return self->context_->backend().EvaluateScript(self, frame_id, ctx,
                                                        code, retval, error);
      });
  // Stored before the handler runs, so RenderContext already finds it during OnContextCreated.
  contexts_[frame_id] = context;
  if (auto handler = context_->render_process_handler()) {
    // Script runs in the new context while its globals are installed.
    context->Enter();
    handler->OnContextCreated(browser, frame, context);
    context->Exit();
  }
}

void EngineBrowser::ReleaseContextOnRenderer(int64_t frame_id) {
  auto it = contexts_.find(frame_id);
  if (it == contexts_.end())
    return;
  CefRefPtr<CefV8Context> context = it->second;
  // Erased before the handler is called, so RenderContext no longer finds it and a nested release
  // does nothing. The local reference keeps the context usable until ReleaseV8Context, which
  // therefore comes last.
  contexts_.erase(it);
  if (auto handler = context_->render_process_handler()) {
    handler->OnContextReleased(render_browser(),
                               FrameObject(Side::kRenderer, frame_id), context);
  }
  ReleaseV8Context(context);
}

void EngineBrowser::FinishLoad(int64_t frame_id, int http_status) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // loading_ speaks for the main frame; the end of a sub frame's load leaves it alone.
    if (frame_id == main_frame_id_)
      loading_ = false;
  }
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, int64_t id, int status) {
                     if (!b->IsValid() || !b->client_)
                       return;
                     auto load = b->client_->GetLoadHandler();
                     if (!load)
                       return;
                     // The mirror image of the start: the frame's load ends first, then the main
                     // frame reports that loading is over.
                     load->OnLoadEnd(
                         b.get(), b->FrameObject(Side::kBrowser, id), status);
                     if (id == b->main_frame_id_)
                       load->OnLoadingStateChange(b.get(), false, false, false);
                   },
                   BrowserRef(this), frame_id, http_status));
}

void EngineBrowser::FailLoad(int64_t frame_id,
                             cef_errorcode_t error,
                             const std::string& error_text,
                             const std::string& failed_url) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (frame_id == main_frame_id_)
      loading_ = false;
  }
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, int64_t id, cef_errorcode_t code,
                      std::string text, std::string url) {
                     if (!b->IsValid() || !b->client_)
                       return;
                     if (auto load = b->client_->GetLoadHandler()) {
                       load->OnLoadError(b.get(),
                                         b->FrameObject(Side::kBrowser, id),
                                         code, text, url);
                     }
                   },
                   BrowserRef(this), frame_id, error, error_text, failed_url));
}

void EngineBrowser::RequestPopup(
    int64_t frame_id,
    const std::string& target_url,
    const std::string& target_name,
    cef_window_open_disposition_t disposition,
    bool user_gesture,
    const CefPopupFeatures& features,
    base::OnceCallback<void(CefRefPtr<EngineBrowser>)> done) {
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, int64_t id, std::string url, std::string name,
              cef_window_open_disposition_t how, bool gesture,
              CefPopupFeatures popup_features,
              base::OnceCallback<void(CefRefPtr<EngineBrowser>)> reply) {
             if (!b->IsValid()) {
               std::move(reply).Run(nullptr);
               return;
             }
             CefWindowInfo window_info;
             // A popup starts with its opener's client and settings, and OnBeforePopup may replace
             // these, the window info and the extra info through references. The request context
             // is the opener's in any case.
             CefRefPtr<CefClient> client = b->client_;
             CefBrowserSettings settings = b->settings_;
             CefRefPtr<CefDictionaryValue> extra_info;
             bool no_javascript_access = false;
             bool refuse = false;
             if (client) {
               if (auto handler = client->GetLifeSpanHandler()) {
                 refuse = handler->OnBeforePopup(
                     b.get(), b->FrameObject(Side::kBrowser, id), url, name,
                     how, gesture, popup_features, window_info, client,
                     settings, extra_info, &no_javascript_access);
               }
             }
             if (refuse) {
               std::move(reply).Run(nullptr);
               return;
             }
             BrowserRef popup(new EngineBrowser(
                 b->context_, b->context_->NextBrowserId(), client, window_info,
                 settings, b->request_context_, extra_info,
                 /*is_popup=*/true));
             // Launched before the reply, so the popup is registered and has its page requested
             // when |reply| receives it.
             popup->Launch(url);
             std::move(reply).Run(popup);
           },
           BrowserRef(this), frame_id, target_url, target_name, disposition,
           user_gesture, features, std::move(done)));
}

void EngineBrowser::ConsoleMessage(cef_log_severity_t level,
                                   const std::string& message,
                                   const std::string& source,
                                   int line) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, cef_log_severity_t severity,
                      std::string text, std::string from, int at) {
                     if (!b->IsValid() || !b->client_)
                       return;
                     if (auto display = b->client_->GetDisplayHandler())
                       display->OnConsoleMessage(b.get(), severity, text, from,
                                                 at);
                   },
                   BrowserRef(this), level, message, source, line));
}

void EngineBrowser::UncaughtException(int64_t frame_id,
                                      const std::string& message,
                                      const std::string& script_url,
                                      int line,
                                      std::vector<ScriptFrame> stack) {
  // A stack size of zero or less leaves the render side out of it; the console message below goes
  // out in either case.
  if (context_->settings().uncaught_exception_stack_size > 0) {
    Post(TID_RENDERER,
         base::BindOnce(
             [](BrowserRef b, int64_t id, std::string text, std::string url,
                int at, std::vector<ScriptFrame> frames) {
               CefRefPtr<CefV8Context> context = b->RenderContext(id);
               auto handler = b->context_->render_process_handler();
               if (!context || !handler)
                 return;
               const int limit =
                   b->context_->settings().uncaught_exception_stack_size;
               // Keeps the first entries: 25 frames with a limit of 10 become 10.
               if (frames.size() > static_cast<size_t>(limit))
                 frames.resize(static_cast<size_t>(limit));
               context->Enter();
               // Handed over before GetCurrent is evaluated among the arguments below, and in
               // scope until the handler has returned.
               ScopedScriptStack scope(std::move(frames));
               handler->OnUncaughtException(
                   b->render_browser(), b->FrameObject(Side::kRenderer, id),
                   context, CreateV8Exception(text, url, at),
                   CefV8StackTrace::GetCurrent(limit));
               context->Exit();
             },
             BrowserRef(this), frame_id, message, script_url, line,
             std::move(stack)));
  }
  ConsoleMessage(LOGSEVERITY_ERROR, "Uncaught Error: " + message, script_url,
                 line);
}

void EngineBrowser::RenderSideTerminated(cef_termination_status_t status) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, cef_termination_status_t s) {
                     if (!b->IsValid() || !b->client_)
                       return;
                     if (auto handler = b->client_->GetRequestHandler())
                       handler->OnRenderProcessTerminated(b.get(), s);
                   },
                   BrowserRef(this), status));
}

void EngineBrowser::DragEnter(CefRefPtr<CefDragData> drag_data,
                              cef_drag_operations_mask_t mask,
                              base::OnceCallback<void(bool)> done) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, CefRefPtr<CefDragData> data,
                      cef_drag_operations_mask_t ops,
                      base::OnceCallback<void(bool)> reply) {
                     // As with OnBeforeBrowse, the handler's true means no and |done| gets the
                     // opposite. Without a handler the drag is allowed.
                     bool refuse = !b->IsValid();
                     if (!refuse && b->client_) {
                       if (auto handler = b->client_->GetDragHandler())
                         refuse = handler->OnDragEnter(b.get(), data, ops);
                     }
                     std::move(reply).Run(!refuse);
                   },
                   BrowserRef(this), drag_data, mask, std::move(done)));
}

void EngineBrowser::ShowContextMenu(
    int64_t frame_id,
    CefRefPtr<CefContextMenuParams> params,
    base::OnceCallback<void(CefRefPtr<CefMenuModel>)> done) {
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, int64_t id, CefRefPtr<CefContextMenuParams> p,
              base::OnceCallback<void(CefRefPtr<CefMenuModel>)> reply) {
             // The reply is sent in every case, with the default menu as the handler left it, or
             // unchanged if the browser has closed or has no handler. Null |params| count as not
             // editable.
             CefRefPtr<CefMenuModel> model =
                 NewDefaultMenu(p && p->IsEditable());
             if (b->IsValid() && b->client_) {
               if (auto handler = b->client_->GetContextMenuHandler()) {
                 handler->OnBeforeContextMenu(
                     b.get(), b->FrameObject(Side::kBrowser, id), p, model);
               }
             }
             std::move(reply).Run(model);
           },
           BrowserRef(this), frame_id, params, std::move(done)));
}

void EngineBrowser::RunContextMenuCommand(
    int64_t frame_id,
    CefRefPtr<CefContextMenuParams> params,
    int command_id,
    cef_event_flags_t event_flags,
    base::OnceCallback<void(bool)> done) {
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, int64_t id, CefRefPtr<CefContextMenuParams> p,
              int command, cef_event_flags_t flags,
              base::OnceCallback<void(bool)> reply) {
             bool handled = false;
             if (b->IsValid() && b->client_) {
               if (auto handler = b->client_->GetContextMenuHandler()) {
                 handled = handler->OnContextMenuCommand(
                     b.get(), b->FrameObject(Side::kBrowser, id), p, command,
                     flags);
               }
               // Dismissal is reported whether or not the command was handled. The handler is
               // fetched anew, since the command may have changed what the client returns.
               if (auto handler = b->client_->GetContextMenuHandler()) {
                 handler->OnContextMenuDismissed(
                     b.get(), b->FrameObject(Side::kBrowser, id));
               }
             }
             // The engine's own commands.
             if (!handled && b->IsValid() &&
                 (command == MENU_ID_RELOAD ||
                  command == MENU_ID_RELOAD_NOCACHE)) {
               // Reached only for commands the client did not take. The reply still says false, as
               // it tells whether the client handled the command.
               b->context_->backend().Reload(b,
                                             command == MENU_ID_RELOAD_NOCACHE);
             }
             std::move(reply).Run(handled);
           },
           BrowserRef(this), frame_id, params, command_id, event_flags,
           std::move(done)));
}

void EngineBrowser::KeyboardEvent(const CefKeyEvent& event,
                                  base::OnceCallback<void(bool)> done) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, CefKeyEvent e,
                      base::OnceCallback<void(bool)> reply) {
                     bool consumed = false;
                     if (b->IsValid() && b->client_) {
                       if (auto handler = b->client_->GetKeyboardHandler()) {
                         // OnKeyEvent gets its turn only if OnPreKeyEvent did not consume the key.
                         // |shortcut| is there because the call needs somewhere to write; its
                         // value is not used.
                         bool shortcut = false;
                         consumed = handler->OnPreKeyEvent(b.get(), e, nullptr,
                                                           &shortcut);
                         if (!consumed)
                           consumed = handler->OnKeyEvent(b.get(), e, nullptr);
                       }
                     }
                     std::move(reply).Run(consumed);
                   },
                   BrowserRef(this), event, std::move(done)));
}

void EngineBrowser::QueryViewRect(base::OnceCallback<void(CefRect)> done) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserRef b, base::OnceCallback<void(CefRect)> reply) {
                     CefRect rect;
                     if (b->IsValid() && b->client_) {
                       if (auto handler = b->client_->GetRenderHandler())
                         handler->GetViewRect(b.get(), rect);
                     }
                     // A view without area becomes 1 wide or high, so 0 by 600 is answered as 1 by
                     // 600. A closed browser gets an answer as well.
                     rect.width = std::max(rect.width, 1);
                     rect.height = std::max(rect.height, 1);
                     std::move(reply).Run(rect);
                   },
                   BrowserRef(this), std::move(done)));
}

void EngineBrowser::Paint(
    cef_paint_element_type_t type,
    std::vector<CefRect> dirty_rects,
    std::vector<uint8_t> pixels,
    int width,
    int height,
    base::OnceCallback<void(std::vector<uint8_t>)> recycle) {
  // Four bytes per pixel: 800 by 600 needs at least 1920000 bytes. The cast comes first so that
  // the product is computed in size_t and not in int.
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<size_t>(width) * height * 4) {
    return;
  }
  Post(TID_UI,
       base::BindOnce(
           [](BrowserRef b, cef_paint_element_type_t t,
              std::vector<CefRect> dirty, std::vector<uint8_t> buffer, int w,
              int h, base::OnceCallback<void(std::vector<uint8_t>)> back) {
             if (b->IsValid() && b->client_) {
               if (auto handler = b->client_->GetRenderHandler()) {
                 // The handler gets the buffer itself and may take the pixels out of it, so what
                 // goes back through |back| can be empty.
                 handler->OnPaintTakingPixels(b.get(), t, dirty, &buffer, w, h);
               }
             }
             // Runs for a closed browser too, so the memory still gets back to its owner.
             if (back)
               std::move(back).Run(std::move(buffer));
           },
           BrowserRef(this), type, std::move(dirty_rects), std::move(pixels),
           width, height, std::move(recycle)));
}

}  // namespace tsq_platform::cef_engine
