/*
 * Plays the page side of a browser inside the process, with canned network answers and a log of
 * what the browser was asked to do. Each navigation asks the browser for permission, then requests
 * the resource, falls back to a canned response if nobody handled it, and ends in a commit or a
 * failure; a redirect sends it round again. Scripts go through RunPageScript, and their events
 * join the other notes in the page's record. mu_ guards the maps of the backend, while each record
 * has a mutex of its own. Calls into the browser are made with neither held.
 */
#include "platform/cef/engine/test/in_process_backend.h"

#include <utility>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/request_details.h"
#include "platform/cef/engine/test/page_script.h"

namespace tsq_platform::cef_engine {

namespace {

using BrowserRef = CefRefPtr<EngineBrowser>;

// Redirects a navigation follows before it fails.
constexpr int kMaxRedirects = 20;

// Without a '#', find gives npos and substr returns the whole string; "page.html#top" becomes
// "page.html".
std::string WithoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

const char* ErrorText(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "net::ERR_ABORTED";
    case ERR_BLOCKED_BY_CLIENT:
      return "net::ERR_BLOCKED_BY_CLIENT";
    case ERR_NAME_NOT_RESOLVED:
      return "net::ERR_NAME_NOT_RESOLVED";
    // Other codes share this text, but callers still pass the browser the exact code.
    default:
      return "net::ERR_FAILED";
  }
}

}  // namespace

// Builds a separate request for the browser's callbacks, so the caller's object keeps its own
// details and stays writable.
CefRefPtr<CefRequest> NavigationRequest(CefRefPtr<CefRequest> request,
                                        bool main_frame,
                                        cef_transition_type_t transition,
                                        uint64_t identifier) {
  CefRefPtr<CefRequest> copy = CefRequest::Create();
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  copy->Set(request->GetURL(), request->GetMethod(), request->GetPostData(),
            headers);
  copy->SetReferrer(request->GetReferrerURL(), request->GetReferrerPolicy());
  copy->SetFlags(request->GetFlags());
  SetRequestDetails(copy, identifier, main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME,
                    transition);
  // Comes last, because the calls above still write to the copy.
  MakeRequestReadOnly(copy);
  return copy;
}

InProcessBackend::InProcessBackend() = default;
InProcessBackend::~InProcessBackend() = default;

// Hands out shared ownership, so the record stays valid after mu_ is released; its contents need
// the record's own lock. Takes mu_ itself, so callers must not hold it. Returns null for an
// unknown browser.
std::shared_ptr<PageRecord> InProcessBackend::page(int browser_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pages_.find(browser_id);
  return it == pages_.end() ? nullptr : it->second;
}

void InProcessBackend::SetNetworkResponse(const std::string& url,
                                          NetworkResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second response for the same address replaces the first. Lookups strip the fragment too, so
  // "page.html#a" and "page.html#b" share one entry.
  network_[WithoutFragment(url)] = std::move(response);
}

bool InProcessBackend::FindNetworkResponse(const std::string& url,
                                           NetworkResponse* response) {
  // Always found, with an empty body, even when nothing was registered. The match is exact.
  if (url == "about:blank") {
    *response = NetworkResponse();
    response->body.clear();
    return true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = network_.find(WithoutFragment(url));
  if (it == network_.end())
    return false;
  *response = it->second;
  return true;
}

bool InProcessBackend::Start(const CefSettings& /*settings*/) {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = false;
  return true;
}

// Only raises a flag that CreatePage and StartNavigation check. A navigation already past that
// check carries on, and Start lowers the flag again.
void InProcessBackend::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
}

void InProcessBackend::CreatePage(BrowserRef browser, const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    // Made before the first navigation, whose steps look the record up. After Stop no record is
    // made, and the methods that need one return early.
    pages_[browser->GetIdentifier()] = std::make_shared<PageRecord>();
    // The address of this one-byte allocation serves as the window handle: not null and distinct
    // for each open windowed browser. It must not be used as a real window.
    if (!browser->is_windowless())
      views_[browser->GetIdentifier()] = std::make_unique<char>(0);
  }
  if (url.empty())
    return;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  Navigate(browser, browser->main_frame_id(), request, TT_EXPLICIT);
}

// Unlike Navigate, this passes the user gesture on and derives the transition from the frame: a
// link for the main frame, an automatic load for a subframe.
void InProcessBackend::NavigateFromPage(BrowserRef browser,
                                        int64_t frame_id,
                                        const std::string& url,
                                        bool user_gesture) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  const bool main = frame_id == browser->main_frame_id();
  StartNavigation(browser, frame_id, request, main ? TT_LINK : TT_AUTO_SUBFRAME,
                  user_gesture,
                  /*redirects=*/-1);
}

void InProcessBackend::Navigate(BrowserRef browser,
                                int64_t frame_id,
                                CefRefPtr<CefRequest> request,
                                cef_transition_type_t transition) {
  StartNavigation(browser, frame_id, request, transition,
                  /*user_gesture=*/false, /*redirects=*/-1);
}

// |redirects| is -1 for a fresh navigation and the number of redirects followed so far otherwise.
// Load turns -1 into 0, so the first redirect comes back here as 1 and is reported to BeforeBrowse
// as a redirect.
void InProcessBackend::StartNavigation(BrowserRef browser,
                                       int64_t frame_id,
                                       CefRefPtr<CefRequest> request,
                                       cef_transition_type_t transition,
                                       bool user_gesture,
                                       int redirects) {
  const bool main = frame_id == browser->main_frame_id();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_)
      return;
    // Redirect hops are not stored, so Reload starts again from the address first asked for. This
    // is noted before BeforeBrowse answers, so a refused address is stored as well.
    if (main && redirects < 0)
      last_url_[browser->GetIdentifier()] = request->GetURL().ToString();
  }
  auto context = EngineContext::Get();
  CefRefPtr<CefRequest> navigation = NavigationRequest(
      request, main, transition, context ? context->NextRequestId() : 0);
  // The rest of the navigation waits in this callback, which keeps the browser and the request
  // alive. The backend is bound unretained and must outlive every callback still pending.
  browser->BeforeBrowse(
      frame_id, navigation, user_gesture, /*is_redirect=*/redirects >= 0,
      base::BindOnce(
          [](InProcessBackend* backend, BrowserRef b, int64_t frame,
             CefRefPtr<CefRequest> r, cef_transition_type_t t, int count,
             bool allowed) {
            if (!allowed) {
              b->FailLoad(frame, ERR_ABORTED, ErrorText(ERR_ABORTED),
                          r->GetURL().ToString());
              return;
            }
            backend->Load(b, frame, r, t, count < 0 ? 0 : count);
          },
          base::Unretained(this), browser, frame_id, navigation, transition,
          redirects));
}

void InProcessBackend::Load(BrowserRef browser,
                            int64_t frame_id,
                            CefRefPtr<CefRequest> request,
                            cef_transition_type_t transition,
                            int redirects) {
  const std::string url = request->GetURL().ToString();
  // Commits at once with status 0 and makes no resource request, so resource handlers are not
  // asked about it.
  if (url == "about:blank") {
    browser->CommitNavigation(frame_id, url, transition);
    browser->FinishLoad(frame_id, 0);
    return;
  }
  browser->StartResourceRequest(
      frame_id, request, /*is_navigation=*/true, std::string(),
      base::BindOnce(&InProcessBackend::LoadDone, base::Unretained(this),
                     browser, frame_id, request, transition, redirects));
}

// Settles the load in a fixed order: an error fails it, a handled redirect starts the next hop, a
// handled answer is used as it is, and an unhandled one is looked up among the canned responses.
void InProcessBackend::LoadDone(BrowserRef browser,
                                int64_t frame_id,
                                CefRefPtr<CefRequest> request,
                                cef_transition_type_t transition,
                                int redirects,
                                const ResourceResult& result) {
  const std::string url = request->GetURL().ToString();
  if (result.error != ERR_NONE) {
    browser->FailLoad(frame_id, result.error, ErrorText(result.error), url);
    return;
  }
  int status = result.status;
  std::string body = result.body;
  if (result.handled && !result.redirect_url.empty()) {
    // The count starts at 0, so 20 redirects are followed and the 21st fails the load. This ends a
    // redirect loop.
    if (redirects >= kMaxRedirects) {
      browser->FailLoad(frame_id, ERR_FAILED, ErrorText(ERR_FAILED), url);
      return;
    }
    // The next hop carries only the new address; the method, body, headers and referrer of the
    // first request are not copied.
    CefRefPtr<CefRequest> next = CefRequest::Create();
    next->SetURL(result.redirect_url);
    // The original transition bits are kept and the redirect flag is added, so a redirected link
    // still reads as a link.
    StartNavigation(browser, frame_id, next,
                    static_cast<cef_transition_type_t>(transition |
                                                       TT_SERVER_REDIRECT_FLAG),
                    /*user_gesture=*/false, redirects + 1);
    return;
  }
  if (!result.handled) {
    NetworkResponse canned;
    // Neither a handler nor the canned network knows the address, which is reported as a name that
    // does not resolve.
    if (!FindNetworkResponse(url, &canned)) {
      browser->FailLoad(frame_id, ERR_NAME_NOT_RESOLVED,
                        ErrorText(ERR_NAME_NOT_RESOLVED), url);
      return;
    }
    status = canned.status;
    body = canned.body;
  }
  // Stored before the commit, so code that reacts to the commit already finds the new document.
  // The record's lock ends with this block, before the browser is called.
  if (auto record = page(browser->GetIdentifier())) {
    std::lock_guard<std::mutex> lock(record->mu);
    record->documents[frame_id] = body;
  }
  browser->CommitNavigation(frame_id, url, transition);
  browser->FinishLoad(frame_id, status);
}

void InProcessBackend::Reload(BrowserRef browser, bool /*ignore_cache*/) {
  std::string url;
  {
    // The address is copied out and mu_ released, because Navigate leads to StartNavigation, which
    // locks mu_ again.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = last_url_.find(browser->GetIdentifier());
    if (it == last_url_.end())
      return;
    url = it->second;
  }
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  Navigate(browser, browser->main_frame_id(), request, TT_RELOAD);
}

void InProcessBackend::StopLoad(BrowserRef /*browser*/) {}

// Notes the script at once and runs it later on the render thread. Until that task has run, the
// entry has an empty error, just as it has after a success, so wait for the task before judging
// the result.
void InProcessBackend::ExecuteJavaScript(BrowserRef browser,
                                         int64_t frame_id,
                                         const std::string& code,
                                         const std::string& script_url,
                                         int start_line) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record)
    return;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(record->mu);
    // The task finds its entry by position, since a reference could dangle when later scripts make
    // the vector grow.
    index = record->scripts.size();
    record->scripts.push_back({frame_id, code, script_url, start_line, ""});
  }
  // The script runs on the render side, after everything queued there
  // before it, as a page would run it.
  CefPostTask(
      TID_RENDERER,
      base::BindOnce(
          [](BrowserRef b, std::shared_ptr<PageRecord> rec, int64_t frame,
             std::string script, size_t at) {
            // Looked up when the task runs, not when it was posted, so the script sees the
            // document the frame has by then.
            CefRefPtr<CefV8Context> context = b->RenderContext(frame);
            std::string error;
            std::vector<DispatchedEvent> events;
            if (!context) {
              error = "The frame has no document";
            } else {
              CefRefPtr<CefV8Value> result;
              // Enter and Exit must stay paired around the run, so that the script finds its
              // frame's context current and the thread is left as it was.
              context->Enter();
              RunPageScript(
                  script,
                  [&events, frame](const std::string& target,
                                   const std::string& type,
                                   nlohmann::ordered_json detail) {
                    events.push_back({frame, target, type, std::move(detail)});
                  },
                  &result, &error);
              context->Exit();
            }
            // Locked only after the script has run. A script that leads to ObserveProcessMessage,
            // which locks the same record, would otherwise deadlock. The events are gathered
            // locally until then and keep their order.
            std::lock_guard<std::mutex> lock(rec->mu);
            rec->scripts[at].error = error;
            for (auto& event : events)
              rec->events.push_back(std::move(event));
          },
          browser, record, frame_id, code, index));
}

// Runs on the calling thread before it returns and adds no entry to the record's scripts, unlike
// ExecuteJavaScript. The context is not entered here.
bool InProcessBackend::EvaluateScript(BrowserRef browser,
                                      int64_t frame_id,
                                      CefRefPtr<CefV8Context> /*context*/,
                                      const std::string& code,
                                      CefRefPtr<CefV8Value>& retval,
                                      std::string& exception) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  std::vector<DispatchedEvent> events;
  const bool ok = RunPageScript(
      code,
      [&events, frame_id](const std::string& target, const std::string& type,
                          nlohmann::ordered_json detail) {
        events.push_back({frame_id, target, type, std::move(detail)});
      },
      &retval, &exception);
  // Events sent before a script failed are kept as well. Without a record the script still runs
  // and its events are dropped.
  if (record) {
    std::lock_guard<std::mutex> lock(record->mu);
    for (auto& event : events)
      record->events.push_back(std::move(event));
  }
  return ok;
}

void InProcessBackend::ObserveProcessMessage(
    BrowserRef browser,
    int64_t frame_id,
    CefProcessId target,
    CefRefPtr<CefProcessMessage> copy) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record || !copy)
    return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->messages.push_back(
      {frame_id, target, copy->GetName().ToString(), copy});
}

// Finishes at once unless a test holds the unload; then it only marks the browser as waiting, and
// ReleaseUnload finishes later.
void InProcessBackend::RunUnloadHandlers(BrowserRef browser) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (record) {
    std::lock_guard<std::mutex> lock(record->mu);
    if (record->hold_unload) {
      record->unload_waiting = true;
      return;
    }
  }
  browser->UnloadFinished();
}

void InProcessBackend::ReleaseUnload(BrowserRef browser) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record)
    return;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(record->mu);
    record->hold_unload = false;
    // Reading and clearing in one step under the lock means a held unload is finished once, even
    // if ReleaseUnload is called twice. Called before any unload, it just lifts the hold.
    waiting = std::exchange(record->unload_waiting, false);
  }
  if (waiting)
    browser->UnloadFinished();
}

// Does nothing for a null browser or an off-screen one, which has no window to close.
void InProcessBackend::CloseWindowByUser(BrowserRef browser) {
  if (browser && !browser->is_windowless())
    browser->CloseBrowser(true);
}

// The record stays in the map, marked closed, so its notes can still be read. Erasing the address
// makes a later Reload do nothing, and erasing the view frees the handle, so GetWindowHandle then
// returns null.
void InProcessBackend::ClosePage(BrowserRef browser) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (record) {
    std::lock_guard<std::mutex> lock(record->mu);
    record->closed = true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  last_url_.erase(browser->GetIdentifier());
  views_.erase(browser->GetIdentifier());
}

CefWindowHandle InProcessBackend::GetWindowHandle(BrowserRef browser) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = views_.find(browser->GetIdentifier());
  return it == views_.end() ? nullptr : it->second.get();
}

// Every host call is appended here, so the list shows them in the order they came. Calls for a
// browser without a record are dropped.
void InProcessBackend::RecordHostCall(BrowserRef browser, HostCall call) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record)
    return;
  std::lock_guard<std::mutex> lock(record->mu);
  record->host_calls.push_back(std::move(call));
}

void InProcessBackend::SetFocus(BrowserRef browser, bool focus) {
  HostCall call;
  call.what = "SetFocus";
  call.value = focus ? 1 : 0;
  RecordHostCall(browser, call);
}

void InProcessBackend::SetZoomLevel(BrowserRef browser, double level) {
  HostCall call;
  call.what = "SetZoomLevel";
  call.value = level;
  RecordHostCall(browser, call);
}

void InProcessBackend::WasResized(BrowserRef browser) {
  HostCall call;
  call.what = "WasResized";
  RecordHostCall(browser, call);
  // Only off-screen views are painted through the browser; a windowed page is seen through
  // CaptureViewBGRA.
  if (browser->is_windowless())
    PaintView(browser);
}

void InProcessBackend::WasHidden(BrowserRef browser, bool hidden) {
  HostCall call;
  call.what = "WasHidden";
  call.value = hidden ? 1 : 0;
  RecordHostCall(browser, call);
}

// Repaints the whole view whatever element type was named.
void InProcessBackend::Invalidate(BrowserRef browser,
                                  cef_paint_element_type_t /*type*/) {
  HostCall call;
  call.what = "Invalidate";
  RecordHostCall(browser, call);
  if (browser->is_windowless())
    PaintView(browser);
}

namespace {

// What the page shows in a view of |width| x |height|: its painter's
// picture, else its fill colour. Runs the painter without the record's lock.
std::vector<uint8_t> DrawPage(PageRecord& record,
                              int width,
                              int height,
                              bool count_paint) {
  uint32_t color = 0;
  std::function<void(uint8_t*, int, int)> painter;
  {
    // The painter is copied so that it can run after the lock is gone and may itself use the
    // record.
    std::lock_guard<std::mutex> lock(record.mu);
    color = record.fill_color;
    painter = record.painter;
    if (count_paint)
      ++record.paints;
  }
  // Widened before multiplying, since a large view could overflow int. A 2 x 3 view gives 6 pixels
  // and 24 bytes.
  const size_t count = static_cast<size_t>(width) * height;
  std::vector<uint8_t> pixels(count * 4);
  if (painter) {
    // Gets a zeroed buffer of width * height * 4 bytes and must stay within it.
    painter(pixels.data(), width, height);
    return pixels;
  }
  for (size_t i = 0; i < count; ++i) {
    // The colour is packed as 0xAARRGGBB: 0xFF112233 is stored as the bytes 33 22 11 FF.
    pixels[i * 4 + 0] = static_cast<uint8_t>(color);        // B
    pixels[i * 4 + 1] = static_cast<uint8_t>(color >> 8);   // G
    pixels[i * 4 + 2] = static_cast<uint8_t>(color >> 16);  // R
    pixels[i * 4 + 3] = static_cast<uint8_t>(color >> 24);  // A
  }
  return pixels;
}

}  // namespace

void InProcessBackend::PaintView(BrowserRef browser) {
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record)
    return;
  // The view's size comes from the browser through a callback, which holds the browser and the
  // record until it runs. The paint covers the full view from (0,0); the position of the rectangle
  // is not used.
  browser->QueryViewRect(base::BindOnce(
      [](BrowserRef b, std::shared_ptr<PageRecord> rec, CefRect rect) {
        std::vector<uint8_t> pixels =
            DrawPage(*rec, rect.width, rect.height, /*count_paint=*/true);
        b->Paint(PET_VIEW, {CefRect(0, 0, rect.width, rect.height)},
                 std::move(pixels), rect.width, rect.height);
      },
      browser, record));
}

bool InProcessBackend::CaptureViewBGRA(BrowserRef browser,
                                       std::vector<uint8_t>* pixels,
                                       int* width,
                                       int* height) {
  // A windowed page's view is the window it was given; off-screen views
  // belong to their render handler and are seen through its paints.
  if (browser->is_windowless())
    return false;
  // Uses the size given when the window was created. The outputs are written only on success, so a
  // failed capture leaves them as they were.
  const CefRect bounds = browser->window_info().bounds;
  if (bounds.width <= 0 || bounds.height <= 0)
    return false;
  std::shared_ptr<PageRecord> record = page(browser->GetIdentifier());
  if (!record)
    return false;
  *pixels = DrawPage(*record, bounds.width, bounds.height,
                     /*count_paint=*/false);
  *width = bounds.width;
  *height = bounds.height;
  return true;
}

void InProcessBackend::SendKeyEvent(BrowserRef browser,
                                    const CefKeyEvent& event) {
  HostCall call;
  call.what = "KeyEvent";
  call.value = event.windows_key_code;
  call.modifiers = event.modifiers;
  // HostCall has no field for the event type, so it goes into button, with the key code in value.
  call.button = event.type;
  RecordHostCall(browser, call);
  // The event then goes through the browser's own key handling; whether it was handled is ignored.
  browser->KeyboardEvent(event, base::BindOnce([](bool) {}));
}

void InProcessBackend::SendMouseClickEvent(BrowserRef browser,
                                           const CefMouseEvent& event,
                                           cef_mouse_button_type_t type,
                                           bool mouse_up,
                                           int click_count) {
  HostCall call;
  call.what = "MouseClick";
  call.x = event.x;
  call.y = event.y;
  call.modifiers = event.modifiers;
  call.button = type;
  call.up = mouse_up;
  call.count = click_count;
  RecordHostCall(browser, call);
}

void InProcessBackend::SendMouseMoveEvent(BrowserRef browser,
                                          const CefMouseEvent& event,
                                          bool mouse_leave) {
  HostCall call;
  call.what = "MouseMove";
  call.x = event.x;
  call.y = event.y;
  call.modifiers = event.modifiers;
  // For a move, up means that the mouse left the view.
  call.up = mouse_leave;
  RecordHostCall(browser, call);
}

void InProcessBackend::SendMouseWheelEvent(BrowserRef browser,
                                           const CefMouseEvent& event,
                                           int delta_x,
                                           int delta_y) {
  HostCall call;
  call.what = "MouseWheel";
  call.x = event.x;
  call.y = event.y;
  call.modifiers = event.modifiers;
  // The horizontal delta is kept in count and the vertical one in value: a wheel step of (0,-120)
  // is noted as count 0 and value -120.
  call.count = delta_x;
  call.value = delta_y;
  RecordHostCall(browser, call);
}

// Opens no tools; the note in the record is the whole effect.
void InProcessBackend::ShowDevTools(BrowserRef browser) {
  HostCall call;
  call.what = "ShowDevTools";
  RecordHostCall(browser, call);
}

void InProcessBackend::CloseDevTools(BrowserRef browser) {
  HostCall call;
  call.what = "CloseDevTools";
  RecordHostCall(browser, call);
}

}  // namespace tsq_platform::cef_engine
