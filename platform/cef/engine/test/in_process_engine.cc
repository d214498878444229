/*
 * Drives the in-process engine from a test. InProcessEngine builds the engine context with its
 * clock and backend, and the pumping and thread-hopping calls rest on RunUntil and RunOn. A
 * TestPage holds one browser and its PageRecord: a step calls the browser or the backend, then
 * usually pumps until things are idle or a reply has come. Script access runs on the renderer
 * thread, and what the page did is read back from the record under the record's own mutex. The
 * engine must have started first; otherwise the waits return false at once and callers get their
 * fallback values.
 */
#include "platform/cef/engine/test/in_process_engine.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/cef/cef_drag_data.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/request_details.h"
#include "platform/cef/engine/test/page_script.h"

namespace tsq_platform::cef_engine {

namespace {

using BrowserRef = CefRefPtr<EngineBrowser>;

// Context-menu parameters for a click on plain page content: no link, no selection, a fixed
// position. One URL serves as both the page and the frame address.
class MenuParams final : public CefContextMenuParams {
 public:
  MenuParams(std::string page_url, bool editable)
      : page_url_(std::move(page_url)), editable_(editable) {}
  MenuParams(const MenuParams&) = delete;
  MenuParams& operator=(const MenuParams&) = delete;

  int GetXCoord() override { return 10; }
  int GetYCoord() override { return 10; }
  // The page flag is set in either case; the editable bit follows the same field as IsEditable, so
  // a handler gets the same answer from both.
  int GetTypeFlags() override {
    return CM_TYPEFLAG_PAGE | (editable_ ? CM_TYPEFLAG_EDITABLE : 0);
  }
  CefString GetLinkUrl() override { return CefString(); }
  CefString GetPageUrl() override { return page_url_; }
  CefString GetFrameUrl() override { return page_url_; }
  CefString GetSelectionText() override { return CefString(); }
  bool IsEditable() override { return editable_; }

 private:
  // Private so that objects are deleted only through the reference count, which rules out stack
  // instances and a plain delete.
  ~MenuParams() override = default;

  const std::string page_url_;
  const bool editable_;
  IMPLEMENT_REFCOUNTING(MenuParams);
};

// Starts an engine step that answers through a callback and runs UI tasks
// until the answer is there; |fallback| when the time runs out.
template <typename T>
T AwaitReply(InProcessEngine* engine,
             T fallback,
             const std::function<void(base::OnceCallback<void(T)>)>& start) {
  // Lives on the heap and is shared with the callback, so a reply that comes after the wait has
  // timed out still has somewhere to go.
  struct Reply {
    std::atomic<bool> done{false};
    T value;
  };
  auto reply = std::make_shared<Reply>();
  // The step starts before this function returns, so callers may pass lambdas that capture their
  // locals by reference.
  start(base::BindOnce(
      [](std::shared_ptr<Reply> r, T value) {
        // The value goes in before the flag: the waiting side reads it as soon as it sees the flag
        // set.
        r->value = std::move(value);
        r->done = true;
      },
      reply));
  // Also false straight away when the engine never started, so the caller then gets the fallback
  // without waiting.
  if (!engine->RunUntil([reply] { return reply->done.load(); }))
    return fallback;
  return reply->value;
}

// "scheme://host[:port]" of an absolute URL; empty for anything else
// (about:blank, data: and file: documents have an opaque origin).
std::string OriginOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0)
    return std::string();
  const std::string scheme = url.substr(0, scheme_end);
  // Only web schemes count as having an origin. A page of another scheme yields an empty string,
  // and StartFetch then adds no Origin header for it.
  if (scheme != "http" && scheme != "https")
    return std::string();
  const size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, host_end);
}

// Names follow JavaScript's typeof. A null pointer and an undefined value both give "undefined",
// so use Has where the difference matters.
std::string TypeOfValue(CefRefPtr<CefV8Value> value) {
  if (!value || value->IsUndefined())
    return "undefined";
  if (value->IsBool())
    return "boolean";
  if (value->IsDouble())
    return "number";
  if (value->IsString())
    return "string";
  if (value->IsFunction())
    return "function";
  // Whatever passed none of the tests above ends here, including null and arrays, as typeof has
  // it.
  return "object";
}

}  // namespace

// --- FetchResponse ---

std::string FetchResponse::Header(const std::string& name) const {
  // A scan rather than a map lookup, because header names are compared without regard to case.
  // With repeated names the first in map order wins. A missing header and one with an empty value
  // both give an empty string; HasHeader tells them apart.
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      return value.ToString();
  }
  return std::string();
}

bool FetchResponse::HasHeader(const std::string& name) const {
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
      return true;
  }
  return false;
}

// --- PendingFetch ---

struct PendingFetch::State {
  // Set by the completion callback, or by StartFetch itself when no job could be started. The
  // response may be read only once this is true.
  std::atomic<bool> done{false};
  FetchResponse response;  // Written before |done| is set.
  // Null when the browser gave no job; kept so that Cancel can reach a running request.
  scoped_refptr<ResourceRequestJob> job;
};

// Also false for a handle without state, not just for a fetch that is still running.
bool PendingFetch::done() const {
  return state_ && state_->done.load();
}

// Only passes the wish on to the job. The done flag is not touched here, and without a job nothing
// happens.
void PendingFetch::Cancel() {
  if (state_ && state_->job)
    state_->job->Cancel();
}

// A timeout gives a default FetchResponse, with nothing from the fetch in it. The fetch itself is
// not stopped and the state stays with the handle, so a later Wait can still collect the answer.
FetchResponse PendingFetch::Wait(int64_t timeout_ms) {
  if (!state_ || !engine_)
    return FetchResponse();
  // The predicate holds its own reference, so the state outlives the wait whatever becomes of this
  // handle.
  std::shared_ptr<State> state = state_;
  if (!engine_->RunUntil([state] { return state->done.load(); }, timeout_ms))
    return FetchResponse();
  return state->response;
}

// --- TestPage ---

TestPage::TestPage(InProcessEngine* engine,
                   BrowserRef browser,
                   std::shared_ptr<PageRecord> record)
    : engine_(engine),
      browser_(std::move(browser)),
      record_(std::move(record)) {}

CefRefPtr<CefBrowser> TestPage::browser() const {
  return browser_.get();
}

int64_t TestPage::main_frame_id() const {
  return browser_ ? browser_->main_frame_id() : 0;
}

// Zero stands for the main frame, which lets callers leave the frame out. Without a browser the
// result is zero as well.
int64_t TestPage::Frame(int64_t frame_id) const {
  return frame_id == 0 ? main_frame_id() : frame_id;
}

FetchResponse TestPage::Fetch(const std::string& url,
                              const std::string& method,
                              const std::string& body) {
  FetchRequest request;
  request.url = url;
  request.method = method;
  request.body = body;
  return Fetch(request);
}

FetchResponse TestPage::Fetch(const FetchRequest& request) {
  return StartFetch(request).Wait();
}

// Issues the request as a script in the given frame would. The request is built completely, then
// handed to the browser, and the callback copies the outcome into state shared with the returned
// handle. The method returns without pumping, so several fetches can be under way together.
PendingFetch TestPage::StartFetch(const FetchRequest& fetch) {
  PendingFetch pending;
  pending.engine_ = engine_;
  pending.state_ = std::make_shared<PendingFetch::State>();
  if (!browser_)
    return pending;
  const int64_t frame = Frame(fetch.frame_id);
  EngineBrowser::FrameState state;
  browser_->GetFrameState(frame, &state);
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRequest::HeaderMap headers;
  bool has_origin = false;
  for (const auto& [name, value] : fetch.headers) {
    headers.emplace(name, value);
    // An Origin given by the test, in any letter case, is kept as it is and stops a second one
    // from being added below.
    has_origin = has_origin || strcasecmp(name.c_str(), "Origin") == 0;
  }
  const std::string document_origin = OriginOf(state.url);
  const bool simple = fetch.method == "GET" || fetch.method == "HEAD";
  if (fetch.add_origin && !has_origin && !document_origin.empty() &&
      (!simple || OriginOf(fetch.url) != document_origin)) {
    headers.emplace("Origin", document_origin);
  }
  CefRefPtr<CefPostData> post_data;
  // With neither body nor files the post data stays null, even for a POST. Otherwise the bytes
  // form the first element and the files follow in the order given.
  if (!fetch.body.empty() || !fetch.file_elements.empty()) {
    post_data = CefPostData::Create();
    if (!fetch.body.empty()) {
      CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
      bytes->SetToBytes(fetch.body.size(), fetch.body.data());
      post_data->AddElement(bytes);
    }
    for (const std::string& path : fetch.file_elements) {
      CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
      file->SetToFile(path);
      post_data->AddElement(file);
    }
  }
  request->Set(fetch.url, fetch.method, post_data, headers);
  auto context = EngineContext::Get();
  SetRequestDetails(request, context ? context->NextRequestId() : 0, RT_XHR,
                    TT_LINK);
  // Comes after Set, since a read-only CefRequest takes no more changes.
  MakeRequestReadOnly(request);
  // The callback keeps the state, not the handle, so a test may drop its PendingFetch while the
  // fetch is still running. The backend goes along as a bare pointer and therefore has to outlive
  // the job.
  std::shared_ptr<PendingFetch::State> shared = pending.state_;
  InProcessBackend* backend = &engine_->backend();
  const std::string url = fetch.url;
  pending.state_->job = browser_->StartResourceRequest(
      frame, request, /*is_navigation=*/false, state.url,
      base::BindOnce(
          [](std::shared_ptr<PendingFetch::State> s, InProcessBackend* b,
             std::string address, const ResourceResult& result) {
            FetchResponse& r = s->response;
            // Means that an outcome arrived, not that it was a success: it is set together with an
            // error too.
            r.completed = true;
            r.handled = result.handled;
            r.error = result.error;
            r.status = result.status;
            r.status_text = result.status_text;
            r.mime_type = result.mime_type;
            r.charset = result.charset;
            r.headers = result.headers;
            r.redirect_url = result.redirect_url;
            r.response_length = result.response_length;
            r.body = result.body;
            // No resource handler took the request and nothing failed, so the canned answers get
            // their turn. A request that ended in an error keeps it and never reaches the table.
            if (!result.handled && result.error == ERR_NONE) {
              NetworkResponse canned;
              if (b->FindNetworkResponse(address, &canned)) {
                r.status = canned.status;
                r.mime_type = canned.mime_type;
                r.headers = canned.headers;
                r.body = canned.body;
                // The length has to come from the canned body, as the job's result describes a
                // request nobody answered.
                r.response_length = static_cast<int64_t>(canned.body.size());
              } else {
                // A URL without a canned answer looks like a host that does not exist, so a test
                // sees an unexpected request as an error rather than as an empty page.
                r.error = ERR_NAME_NOT_RESOLVED;
              }
            }
            // Has to stay the last step: from here on Wait and other readers may take the
            // response.
            s->done = true;
          },
          shared, backend, url));
  // Finished by hand as an aborted fetch, so that Wait returns at once instead of running into its
  // timeout.
  if (!pending.state_->job) {
    pending.state_->response.error = ERR_ABORTED;
    pending.state_->response.completed = true;
    pending.state_->done = true;
  }
  return pending;
}

CallResult TestPage::Call(const std::string& path,
                          std::vector<nlohmann::ordered_json> args) {
  return CallFrom(0, 0, path, std::move(args));
}

// The function is looked up in the owner frame and called from the caller frame. They differ when,
// say, a subframe calls into its parent; zero means the main frame for either.
CallResult TestPage::CallFrom(int64_t owner_frame,
                              int64_t caller_frame,
                              const std::string& path,
                              std::vector<nlohmann::ordered_json> args,
                              std::vector<ScriptFrame> stack) {
  CallResult result;
  if (!browser_)
    return result;
  const int64_t owner = Frame(owner_frame);
  const int64_t caller = Frame(caller_frame);
  // A call without a stack gets a single entry at the caller document's URL, so the call still
  // appears to come from that document.
  if (stack.empty()) {
    EngineBrowser::FrameState state;
    browser_->GetFrameState(caller, &state);
    stack.push_back({state.url, "", 1, 1});
  }
  BrowserRef browser = browser_;
  // V8 contexts belong to the renderer thread, so both are fetched and used there, and the result
  // is filled in from that thread.
  engine_->RunOn(TID_RENDERER, [&] {
    result = CallPageFunction(browser->RenderContext(owner),
                              browser->RenderContext(caller), path, args,
                              std::move(stack));
  });
  return result;
}

// The result's called flag stays false when there is no browser or the frame has no script
// context, which sets that case apart from a script that ran and threw.
CallResult TestPage::Eval(const std::string& code, int64_t frame_id) {
  CallResult result;
  if (!browser_)
    return result;
  const int64_t frame = Frame(frame_id);
  BrowserRef browser = browser_;
  std::shared_ptr<PageRecord> record = record_;
  engine_->RunOn(TID_RENDERER, [&] {
    CefRefPtr<CefV8Context> context = browser->RenderContext(frame);
    if (!context)
      return;
    result.called = true;
    // Values can be created only inside an entered context, so the script runs between Enter and
    // Exit.
    context->Enter();
    CefRefPtr<CefV8Value> value;
    std::string error;
    // Gathered locally while the script runs and added to the record afterwards, so the record's
    // mutex is not held during page code.
    std::vector<DispatchedEvent> events;
    const bool ok = RunPageScript(
        code,
        [&events, frame](const std::string& target, const std::string& type,
                         nlohmann::ordered_json detail) {
          events.push_back({frame, target, type, std::move(detail)});
        },
        &value, &error);
    context->Exit();
    if (ok) {
      result.value = V8ToJson(value);
    } else {
      result.threw = true;
      result.exception = error;
    }
    // Reached after a failure as well: events sent before the script threw are recorded too.
    std::lock_guard<std::mutex> lock(record->mu);
    for (auto& event : events)
      record->events.push_back(std::move(event));
  });
  return result;
}

// Does not call fn when there is no browser or no script context. Callers therefore set their
// result beforehand: Get leaves a null value, TypeOf "undefined" and Has false.
void TestPage::WithGlobal(
    int64_t frame_id,
    const std::function<void(CefRefPtr<CefV8Value>)>& fn) {
  if (!browser_)
    return;
  BrowserRef browser = browser_;
  const int64_t frame = Frame(frame_id);
  engine_->RunOn(TID_RENDERER, [&] {
    if (CefRefPtr<CefV8Context> context = browser->RenderContext(frame))
      fn(context->GetGlobal());
  });
}

nlohmann::ordered_json TestPage::Get(const std::string& path,
                                     int64_t frame_id) {
  nlohmann::ordered_json value;
  WithGlobal(frame_id, [&](CefRefPtr<CefV8Value> global) {
    value = V8ToJson(LookupPath(global, path, nullptr));
  });
  return value;
}

std::string TestPage::TypeOf(const std::string& path, int64_t frame_id) {
  std::string type = "undefined";
  WithGlobal(frame_id, [&](CefRefPtr<CefV8Value> global) {
    type = TypeOfValue(LookupPath(global, path, nullptr));
  });
  return type;
}

bool TestPage::Has(const std::string& path, int64_t frame_id) {
  bool has = false;
  WithGlobal(frame_id, [&](CefRefPtr<CefV8Value> global) {
    // Tests only whether a value object came back. One that is itself undefined still counts as
    // present, though TypeOf reports it as "undefined".
    has = LookupPath(global, path, nullptr) != nullptr;
  });
  return has;
}

// Hands out a copy made under the lock, so the caller can go through it while the page goes on
// recording.
std::vector<DispatchedEvent> TestPage::events() const {
  std::lock_guard<std::mutex> lock(record_->mu);
  return record_->events;
}

// Filters the copy; the record keeps its events, and the matching ones stay in the order they were
// dispatched.
std::vector<DispatchedEvent> TestPage::events(const std::string& type) const {
  std::vector<DispatchedEvent> all = events();
  all.erase(std::remove_if(
                all.begin(), all.end(),
                [&type](const DispatchedEvent& e) { return e.type != type; }),
            all.end());
  return all;
}

std::vector<ExecutedScript> TestPage::scripts() const {
  std::lock_guard<std::mutex> lock(record_->mu);
  return record_->scripts;
}

std::vector<RecordedMessage> TestPage::messages() const {
  std::lock_guard<std::mutex> lock(record_->mu);
  return record_->messages;
}

std::vector<RecordedMessage> TestPage::messages(CefProcessId target) const {
  std::vector<RecordedMessage> all = messages();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [target](const RecordedMessage& m) {
                             return m.target != target;
                           }),
            all.end());
  return all;
}

std::vector<HostCall> TestPage::host_calls() const {
  std::lock_guard<std::mutex> lock(record_->mu);
  return record_->host_calls;
}

// A frame with no recorded document and one whose document is empty both give an empty string.
std::string TestPage::document(int64_t frame_id) const {
  std::lock_guard<std::mutex> lock(record_->mu);
  auto it = record_->documents.find(Frame(frame_id));
  return it == record_->documents.end() ? std::string() : it->second;
}

// Empties only the four logs. Documents, frame names, the paint count, the fill colour, the
// painter and the unload hold stay as they were.
void TestPage::ClearRecords() {
  std::lock_guard<std::mutex> lock(record_->mu);
  record_->scripts.clear();
  record_->events.clear();
  record_->messages.clear();
  record_->host_calls.clear();
}

// Starts in the backend as a navigation of the page's own, not one the shell asked for, and pumps
// until idle so that its effects can be checked on return.
void TestPage::Navigate(const std::string& url, bool user_gesture) {
  if (!browser_)
    return;
  engine_->backend().NavigateFromPage(browser_, main_frame_id(), url,
                                      user_gesture);
  engine_->RunUntilIdle();
}

int64_t TestPage::AddFrame(const std::string& name,
                           const std::string& url,
                           int64_t parent) {
  if (!browser_)
    return 0;
  const int64_t id = browser_->AddSubFrame(Frame(parent), name);
  if (id == 0)
    return 0;
  {
    // The name is entered before the navigation, so whatever the load sets off finds it already
    // mapped. A repeated name then points to the newer frame. The lock ends with this block
    // because the mutex is not recursive and the steps that follow may write to the same record.
    std::lock_guard<std::mutex> lock(record_->mu);
    record_->frames_by_name[name] = id;
  }
  engine_->backend().NavigateFromPage(browser_, id, url, false);
  engine_->RunUntilIdle();
  return id;
}

// The id is passed on as given: unlike in the other frame methods, zero is not turned into the
// main frame here.
void TestPage::RemoveFrame(int64_t frame_id) {
  if (!browser_)
    return;
  browser_->RemoveFrame(frame_id);
  engine_->RunUntilIdle();
}

void TestPage::NavigateFrame(int64_t frame_id, const std::string& url) {
  if (!browser_)
    return;
  engine_->backend().NavigateFromPage(browser_, Frame(frame_id), url, false);
  engine_->RunUntilIdle();
}

CefRefPtr<CefBrowser> TestPage::OpenPopup(
    const std::string& url,
    const std::string& target_name,
    bool user_gesture,
    cef_window_open_disposition_t disposition,
    int64_t frame_id) {
  if (!browser_)
    return nullptr;
  CefPopupFeatures features;
  features.isPopup = true;
  // The type is spelled out because a lambda does not let the compiler deduce T through
  // std::function. The result is null when no reply came in time.
  BrowserRef popup = AwaitReply<BrowserRef>(
      engine_, nullptr, [&](base::OnceCallback<void(BrowserRef)> done) {
        browser_->RequestPopup(Frame(frame_id), url, target_name, disposition,
                               user_gesture, features, std::move(done));
      });
  // The reply may come before the popup's own work is done, so the pump lets that settle before
  // the test sees the browser.
  engine_->RunUntilIdle();
  return popup.get();
}

void TestPage::Console(cef_log_severity_t level,
                       const std::string& message,
                       const std::string& source,
                       int line) {
  if (!browser_)
    return;
  browser_->ConsoleMessage(level, message, source, line);
  engine_->RunUntilIdle();
}

void TestPage::ThrowUncaught(const std::string& message,
                             const std::string& script_url,
                             int line,
                             std::vector<ScriptFrame> stack,
                             int64_t frame_id) {
  if (!browser_)
    return;
  browser_->UncaughtException(Frame(frame_id), message, script_url, line,
                              std::move(stack));
  engine_->RunUntilIdle();
}

bool TestPage::DragFiles(const std::vector<std::string>& paths,
                         cef_drag_operations_mask_t mask) {
  CefRefPtr<CefDragData> data = CefDragData::Create();
  // The display name is what follows the last slash: "/tmp/a.txt" gives "a.txt". Without a slash,
  // find_last_of returns npos, adding 1 wraps to 0, and the whole path is the name.
  for (const std::string& path : paths)
    data->AddFile(path, path.substr(path.find_last_of('/') + 1));
  return Drag(data, mask);
}

bool TestPage::DragText(const std::string& text) {
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetFragmentText(text);
  return Drag(data, DRAG_OPERATION_COPY);
}

// False means a refused drag, but also a missing browser or a reply that did not come in time.
bool TestPage::Drag(CefRefPtr<CefDragData> data,
                    cef_drag_operations_mask_t mask) {
  if (!browser_)
    return false;
  const bool accepted = AwaitReply<bool>(
      engine_, false, [&](base::OnceCallback<void(bool)> done) {
        browser_->DragEnter(data, mask, std::move(done));
      });
  engine_->RunUntilIdle();
  return accepted;
}

// Returns the model as soon as the browser replies, without pumping to idle. Null when there is no
// browser or no reply.
CefRefPtr<CefMenuModel> TestPage::ContextMenu(bool editable, int64_t frame_id) {
  if (!browser_)
    return nullptr;
  EngineBrowser::FrameState state;
  browser_->GetFrameState(Frame(frame_id), &state);
  return AwaitReply<CefRefPtr<CefMenuModel>>(
      engine_, nullptr,
      [&](base::OnceCallback<void(CefRefPtr<CefMenuModel>)> done) {
        browser_->ShowContextMenu(Frame(frame_id),
                                  new MenuParams(state.url, editable),
                                  std::move(done));
      });
}

// Stands on its own and needs no earlier ContextMenu call. The parameters are made afresh and are
// not editable, whatever menu was shown before.
bool TestPage::ContextMenuCommand(int command_id, int64_t frame_id) {
  if (!browser_)
    return false;
  EngineBrowser::FrameState state;
  browser_->GetFrameState(Frame(frame_id), &state);
  const bool handled = AwaitReply<bool>(
      engine_, false, [&](base::OnceCallback<void(bool)> done) {
        browser_->RunContextMenuCommand(
            Frame(frame_id), new MenuParams(state.url, false), command_id,
            EVENTFLAG_NONE, std::move(done));
      });
  engine_->RunUntilIdle();
  return handled;
}

// Waits for the reply alone. A test that checks later effects of the key has to pump with
// RunUntilIdle itself.
bool TestPage::KeyEvent(const CefKeyEvent& event) {
  if (!browser_)
    return false;
  return AwaitReply<bool>(engine_, false,
                          [&](base::OnceCallback<void(bool)> done) {
                            browser_->KeyboardEvent(event, std::move(done));
                          });
}

void TestPage::CrashRenderer(cef_termination_status_t status) {
  if (!browser_)
    return;
  browser_->RenderSideTerminated(status);
  engine_->RunUntilIdle();
}

// Only stores the colour and draws nothing; Paint asks for a frame.
void TestPage::SetFillColor(uint32_t argb) {
  std::lock_guard<std::mutex> lock(record_->mu);
  record_->fill_color = argb;
}

void TestPage::SetPainter(
    std::function<void(uint8_t* pixels, int width, int height)> painter) {
  std::lock_guard<std::mutex> lock(record_->mu);
  record_->painter = std::move(painter);
}

void TestPage::Paint() {
  if (!browser_)
    return;
  engine_->backend().PaintView(browser_);
  engine_->RunUntilIdle();
}

// Counts on across ClearRecords, so compare with an earlier reading rather than with zero.
int TestPage::paints() const {
  std::lock_guard<std::mutex> lock(record_->mu);
  return record_->paints;
}

// Only sets a flag, so it has to come before the close it is meant to hold. ReleaseUnload then
// lets that close finish.
void TestPage::HoldUnload() {
  std::lock_guard<std::mutex> lock(record_->mu);
  record_->hold_unload = true;
}

void TestPage::ReleaseUnload() {
  if (!browser_)
    return;
  engine_->backend().ReleaseUnload(browser_);
  engine_->RunUntilIdle();
}

void TestPage::CloseWindowByUser() {
  if (!browser_)
    return;
  engine_->backend().CloseWindowByUser(browser_);
  engine_->RunUntilIdle();
}

// Goes through the browser as a request to close, where CloseWindowByUser has the backend take the
// page away unasked.
void TestPage::AskToCloseWindow() {
  if (!browser_)
    return;
  browser_->WindowCloseRequested();
  engine_->RunUntilIdle();
}

void TestPage::ActivateWindow() {
  if (!browser_)
    return;
  browser_->WindowActivated();
  engine_->RunUntilIdle();
}

// --- ScopedInProcessEngineForTesting ---

namespace {

// A free function, because the context's factory is set by address.
std::unique_ptr<EngineBackend> MakeInProcessBackend() {
  return std::make_unique<InProcessBackend>();
}

}  // namespace

// The old factory is saved in the initialiser, before the body replaces it. Nested scopes have to
// end in reverse order, or an inner factory is put back after its scope.
ScopedInProcessEngineForTesting::ScopedInProcessEngineForTesting()
    : previous_(EngineContext::backend_factory()) {
  EngineContext::SetBackendFactory(&MakeInProcessBackend);
}

ScopedInProcessEngineForTesting::~ScopedInProcessEngineForTesting() {
  EngineContext::SetBackendFactory(previous_);
}

// --- InProcessEngine ---

InProcessEngine::InProcessEngine() : InProcessEngine(Options()) {}

// Sets up the clock, the backend and the context, then starts the engine. A failed start does not
// throw: it is kept in started_, which the pumping calls and CreateBrowser check.
InProcessEngine::InProcessEngine(Options options) {
  std::unique_ptr<Clock> clock;
  if (options.real_clock) {
    clock = std::make_unique<SteadyClock>();
  } else {
    auto manual = std::make_unique<ManualClock>();
    // The plain pointer is taken before ownership moves on to the context. It stays null with a
    // real clock, which is how AdvanceClock knows that it has nothing to move.
    manual_clock_ = manual.get();
    clock = std::move(manual);
  }
  auto backend = std::make_unique<InProcessBackend>();
  // Taken before the move below, which empties the unique_ptr. The context owns the backend, so
  // this pointer is good only while the context lives.
  backend_ = backend.get();
  context_ = std::make_shared<EngineContext>(
      std::move(clock), std::move(backend), options.app, options.settings);
  started_ = context_->Start(0, nullptr);
}

// Shuts the context down while the members, and with them the clock and backend pointers, still
// exist.
InProcessEngine::~InProcessEngine() {
  context_->Shutdown();
}

void InProcessEngine::AdvanceClock(int64_t ms) {
  if (!manual_clock_)
    return;
  manual_clock_->Advance(ms);
  // Moving the clock alone tells the runtime nothing; this call lets it look at its delayed work
  // against the new time.
  context_->runtime().ClockChanged();
}

int64_t InProcessEngine::NowMs() const {
  return context_->clock().NowMs();
}

bool InProcessEngine::RunUntilIdle(int64_t timeout_ms) {
  return started_ && context_->runtime().RunUntilIdle(timeout_ms);
}

bool InProcessEngine::RunUntil(const std::function<bool()>& done,
                               int64_t timeout_ms) {
  return started_ && context_->runtime().RunUntil(done, timeout_ms);
}

// False when the task could not be posted or did not finish in time. A timeout does not withdraw
// the task, which may still run later; the flag is shared for that reason.
bool InProcessEngine::RunOn(CefThreadId thread,
                            std::function<void()> fn,
                            int64_t timeout_ms) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!CefPostTask(thread, base::BindOnce(
                               [](std::function<void()> f,
                                  std::shared_ptr<std::atomic<bool>> flag) {
                                 f();
                                 *flag = true;
                               },
                               std::move(fn), ran))) {
    return false;
  }
  return RunUntil([ran] { return ran->load(); }, timeout_ms);
}

CefRefPtr<CefBrowser> InProcessEngine::CreateBrowser(
    CefRefPtr<CefClient> client,
    const std::string& url,
    const CefBrowserSettings& settings,
    const CefWindowInfo& window_info) {
  if (!started_)
    return nullptr;
  // CefBrowserHost::CreateBrowser reports only success, not the browser, so the new one is found
  // by comparing the context's list before and after.
  std::vector<CefRefPtr<EngineBrowser>> before = context_->browsers();
  if (!CefBrowserHost::CreateBrowser(window_info, client, url, settings,
                                     nullptr, nullptr)) {
    return nullptr;
  }
  // Creation and the first load go through here, so a test gets a browser whose page has settled.
  // One that is no longer listed by then yields null.
  RunUntilIdle();
  for (auto& browser : context_->browsers()) {
    if (std::find(before.begin(), before.end(), browser) == before.end())
      return browser.get();
  }
  return nullptr;
}

CefRefPtr<CefBrowser> InProcessEngine::CreateOffscreenBrowser(
    CefRefPtr<CefClient> client,
    const std::string& url) {
  CefWindowInfo window_info;
  window_info.SetAsWindowless(nullptr);
  CefBrowserSettings settings;
  settings.windowless_frame_rate = 30;
  return CreateBrowser(client, url, settings, window_info);
}

std::vector<CefRefPtr<CefBrowser>> InProcessEngine::browsers() {
  std::vector<CefRefPtr<CefBrowser>> list;
  for (auto& browser : context_->browsers())
    list.push_back(browser.get());
  return list;
}

// A null browser gives an empty TestPage, on which steps such as Navigate and Eval do nothing.
TestPage InProcessEngine::page(CefRefPtr<CefBrowser> browser) {
  return browser ? page(browser->GetIdentifier()) : TestPage();
}

TestPage InProcessEngine::page(int browser_id) {
  CefRefPtr<EngineBrowser> browser = context_->FindBrowser(browser_id);
  std::shared_ptr<PageRecord> record = backend_->page(browser_id);
  // Both are needed: the backend keeps records of closed pages, so a record alone does not mean
  // that the browser is still there. A TestPage taken before the close holds its own references
  // and can still read its record.
  if (!browser || !record)
    return TestPage();
  return TestPage(this, browser, record);
}

void InProcessEngine::SetNetworkResponse(const std::string& url,
                                         NetworkResponse response) {
  backend_->SetNetworkResponse(url, std::move(response));
}

// Shorthand for an answer without headers of its own.
void InProcessEngine::SetNetworkResponse(const std::string& url,
                                         int status,
                                         const std::string& mime_type,
                                         const std::string& body) {
  NetworkResponse response;
  response.status = status;
  response.mime_type = mime_type;
  response.body = body;
  backend_->SetNetworkResponse(url, std::move(response));
}

}  // namespace tsq_platform::cef_engine
