/*
 * Turns engine callbacks into lines of text kept in order, and answers them from settings the test
 * stored beforehand. A callback builds its line and passes it to Note, which stores it and hands
 * it to the note hook; the test reads the lines back through the query methods. Settings, lines
 * and the current browser share mu_, which is not recursive, so no method may call Note or another
 * locking method while holding it. Callbacks that run test code copy the function under the lock
 * and call the copy after releasing it, so that code may call back into the client.
 */
#include "platform/cef/engine/test/recording_client.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/cef/cef_task.h"

namespace tsq_platform::cef_engine {

RecordingClient::RecordingClient() = default;

// Private in the class, so a client cannot live on the stack: it goes away when the last CefRefPtr
// to it is released.
RecordingClient::~RecordingClient() = default;

// Replaces the factory for later requests; a GetResourceHandler call that has already copied the
// old one finishes with it.
void RecordingClient::SetHandlers(HandlerFactory factory) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_ = std::move(factory);
}

// An empty test refuses nothing, see Refuses.
void RecordingClient::RefuseNavigations(UrlTest test) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_navigations_ = std::move(test);
}

void RecordingClient::RefusePopups(UrlTest test) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_popups_ = std::move(test);
}

void RecordingClient::SetDeferClose(bool defer) {
  std::lock_guard<std::mutex> lock(mu_);
  defer_close_ = defer;
}

void RecordingClient::SetViewRect(const CefRect& rect) {
  std::lock_guard<std::mutex> lock(mu_);
  view_rect_ = rect;
}

// Appends without looking for duplicates: an id added twice shows up twice in the menu, and both
// entries are handled alike.
void RecordingClient::AddMenuItem(int command_id, const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  menu_items_.emplace_back(command_id, label);
}

void RecordingClient::SetMessageHook(MessageHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  message_hook_ = std::move(hook);
}

void RecordingClient::SetPaintHook(PaintHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  paint_hook_ = std::move(hook);
}

void RecordingClient::SetNoteHook(NoteHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  note_hook_ = std::move(hook);
}

// Returns a copy, so a test can walk it while engine threads go on adding notes.
std::vector<std::string> RecordingClient::notes() {
  std::lock_guard<std::mutex> lock(mu_);
  return notes_;
}

bool RecordingClient::Has(const std::string& note) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(notes_.begin(), notes_.end(), note) != notes_.end();
}

bool RecordingClient::HasPrefix(const std::string& prefix) {
  return !With(prefix).empty();
}

// Takes no lock itself, because notes() does; the filter runs on that snapshot. With("OnLoad")
// picks up OnLoadStart, OnLoadEnd and OnLoadError alike.
std::vector<std::string> RecordingClient::With(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& note : notes()) {
    if (note.starts_with(prefix))
      out.push_back(note);
  }
  return out;
}

// Drops the notes only; settings, hooks and browser_ stay as they are.
void RecordingClient::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  notes_.clear();
}

CefRefPtr<CefBrowser> RecordingClient::browser() {
  std::lock_guard<std::mutex> lock(mu_);
  return browser_;
}

void RecordingClient::Note(const std::string& what) {
  // The thread mark becomes part of the stored text, so Has("DoClose") does not match a close that
  // came on another thread, while HasPrefix("DoClose") does.
  const std::string note = what + (CefCurrentlyOn(TID_UI) ? "" : " OFF-UI");
  NoteHook hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the hook runs, so a hook that calls notes() can find the note it was given.
    notes_.push_back(note);
    hook = note_hook_;
  }
  if (hook)
    hook(note);
}

// Calling an empty std::function throws, so the first half guards the call and lets the URL
// through.
bool RecordingClient::Refuses(const UrlTest& test, const std::string& url) {
  return test && test(url);
}

// --- CefClient ---

bool RecordingClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> frame,
    CefProcessId source,
    CefRefPtr<CefProcessMessage> message) {
  // A message "ping" without arguments from the renderer's main frame gives "Browser got ping from
  // renderer main".
  std::string text = "Browser got " + message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // Only the argument types are noted, as their enum numbers; a test that needs the values reads
  // them in the message hook.
  for (size_t i = 0; i < args->GetSize(); ++i)
    text += " " + std::to_string(args->GetType(i));
  text += source == PID_RENDERER ? " from renderer" : " from ?";
  // A null frame reads as sub, and the check keeps IsMain from being called on it.
  text += frame && frame->IsMain() ? " main" : " sub";
  Note(text);
  MessageHook hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = message_hook_;
  }
  if (hook)
    hook(frame, message);
  // Reports the message as handled, whether or not a hook is set.
  return true;
}

// --- CefLifeSpanHandler ---

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/,
                                    const CefString& target_url,
                                    const CefString& /*target_frame_name*/,
                                    cef_window_open_disposition_t,
                                    bool user_gesture,
                                    const CefPopupFeatures& /*features*/,
                                    CefWindowInfo& /*window_info*/,
                                    CefRefPtr<CefClient>& /*client*/,
                                    CefBrowserSettings& /*settings*/,
                                    CefRefPtr<CefDictionaryValue>&,
                                    bool* /*no_javascript_access*/) {
  const std::string url = target_url.ToString();
  // Noted before the test decides, so refused pop-ups are on record too.
  Note("OnBeforePopup " + url + (user_gesture ? " gesture" : ""));
  UrlTest test;
  {
    std::lock_guard<std::mutex> lock(mu_);
    test = refuse_popups_;
  }
  // True cancels the pop-up.
  return Refuses(test, url);
}

// browser_ is set before the note, so a note hook that calls browser() already gets the new one.
void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    browser_ = browser;
  }
  Note("OnAfterCreated " + std::to_string(browser->GetIdentifier()));
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser> /*browser*/) {
  // Must come before the lock, since Note takes mu_ itself and would deadlock under it.
  Note("DoClose");
  std::lock_guard<std::mutex> lock(mu_);
  return defer_close_;
}

// Only the browser held in browser_ clears it. If browser 1 opens pop-up 2, browser_ is 2: closing
// 1 leaves it alone, and closing 2 makes it null rather than 1 again.
void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (browser_ && browser_->IsSame(browser))
      browser_ = nullptr;
  }
  Note("OnBeforeClose " + std::to_string(browser->GetIdentifier()));
}

// --- CefLoadHandler ---

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefFrame> frame,
                                  cef_transition_type_t /*transition*/) {
  Note("OnLoadStart " + frame->GetURL().ToString() +
       (frame->IsMain() ? " main" : " sub"));
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/,
                                CefRefPtr<CefFrame> frame,
                                int http_status) {
  Note("OnLoadEnd " + frame->GetURL().ToString() + " " +
       std::to_string(http_status));
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefFrame> /*frame*/,
                                  cef_errorcode_t error,
                                  const CefString& error_text,
                                  const CefString& failed_url) {
  // The error is written as its number, so an aborted load starts with "OnLoadError -3".
  Note("OnLoadError " + std::to_string(error) + " " + error_text.ToString() +
       " " + failed_url.ToString());
}

// --- CefDisplayHandler ---

void RecordingClient::OnAddressChange(CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/,
                                      const CefString& url) {
  Note("OnAddressChange " + url.ToString());
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/,
                                       cef_log_severity_t /*level*/,
                                       const CefString& message,
                                       const CefString& source,
                                       int line) {
  Note("OnConsoleMessage " + message.ToString() + " " + source.ToString() +
       ":" + std::to_string(line));
  // True keeps CEF from also printing the message to its console output.
  return true;
}

// --- CefRequestHandler and CefResourceRequestHandler ---

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefRequest> request,
                                     bool /*user_gesture*/,
                                     bool is_redirect) {
  const std::string url = request->GetURL().ToString();
  // A read-only request adds no mark, so a test can look for WRITABLE to find the exceptions.
  Note("OnBeforeBrowse " + url + (is_redirect ? " redirect" : "") +
       (request->IsReadOnly() ? "" : " WRITABLE"));
  UrlTest test;
  {
    std::lock_guard<std::mutex> lock(mu_);
    test = refuse_navigations_;
  }
  // True cancels the navigation, which has been noted by then.
  return Refuses(test, url);
}

CefRefPtr<CefResourceRequestHandler> RecordingClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefRequest> /*request*/,
    bool /*is_navigation*/,
    bool /*is_download*/,
    const CefString& /*request_initiator*/,
    bool& /*disable_default_handling*/) {
  // Naming this object is what routes requests to GetResourceHandler below.
  return this;
}

CefRefPtr<CefResourceHandler> RecordingClient::GetResourceHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  // Without a factory the answer is null, as when the factory itself declines. No note is written
  // here, so a test that wants to count requests does so in its factory.
  HandlerFactory factory;
  {
    std::lock_guard<std::mutex> lock(mu_);
    factory = handlers_;
  }
  return factory ? factory(frame, request) : nullptr;
}

void RecordingClient::OnRenderProcessTerminated(
    CefRefPtr<CefBrowser> /*browser*/,
    cef_termination_status_t status) {
  Note("OnRenderProcessTerminated " + std::to_string(status));
}

// --- CefRenderHandler ---

void RecordingClient::GetViewRect(CefRefPtr<CefBrowser> /*browser*/,
                                  CefRect& rect) {
  Note("GetViewRect");
  std::lock_guard<std::mutex> lock(mu_);
  rect = view_rect_;
}

void RecordingClient::OnPaint(CefRefPtr<CefBrowser> /*browser*/,
                              cef_paint_element_type_t /*type*/,
                              const RectList& /*dirty_rects*/,
                              const void* buffer,
                              int width,
                              int height) {
  // The first four bytes are read unconditionally, so the buffer must hold at least one pixel.
  const auto* pixels = static_cast<const uint8_t*>(buffer);
  // Large enough for any size: 8 characters of "OnPaint ", two ints of up to 11, the "x", a space,
  // 8 hex digits and the terminator make 41.
  char text[64];
  snprintf(text, sizeof(text), "OnPaint %dx%d %02x%02x%02x%02x", width, height,
           pixels[0], pixels[1], pixels[2], pixels[3]);
  Note(text);
  PaintHook hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = paint_hook_;
  }
  // The pixels belong to the engine, so a hook that needs them later must copy width * height * 4
  // bytes before it returns, 48 for a 4 x 3 view.
  if (hook)
    hook(pixels, width, height);
}

// --- CefDragHandler ---

bool RecordingClient::OnDragEnter(CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefDragData> drag_data,
                                  cef_drag_operations_mask_t /*mask*/) {
  std::vector<CefString> paths;
  const bool has_paths = drag_data->GetFilePaths(paths);
  // The bool prints as 0 or 1, so a drag of two files gives "OnDragEnter 1 2".
  Note("OnDragEnter " + std::to_string(has_paths) + " " +
       std::to_string(paths.size()));
  // True cancels the drag; the path count decides, not has_paths.
  return paths.empty();
}

// --- CefContextMenuHandler ---

void RecordingClient::OnBeforeContextMenu(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefContextMenuParams> /*params*/,
    CefRefPtr<CefMenuModel> model) {
  // Copied so that the model is filled without holding mu_.
  std::vector<std::pair<int, std::string>> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    items = menu_items_;
  }
  for (const auto& [id, label] : items)
    model->AddItem(id, label);
}

bool RecordingClient::OnContextMenuCommand(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefContextMenuParams> /*params*/,
    int command_id,
    cef_event_flags_t /*event_flags*/) {
  Note("OnContextMenuCommand " + std::to_string(command_id));
  std::lock_guard<std::mutex> lock(mu_);
  // False for an id the client did not add, which leaves the command to CEF's default handling.
  return std::any_of(
      menu_items_.begin(), menu_items_.end(),
      [command_id](const auto& item) { return item.first == command_id; });
}

}  // namespace tsq_platform::cef_engine
