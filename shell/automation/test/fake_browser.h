// Test support: a main browser whose host records the input it is sent and
// captures a chosen picture, and a client whose synchronous messages are
// answered by the test instead of a web app.
#ifndef TSQ_SHELL_AUTOMATION_TEST_FAKE_BROWSER_H_
#define TSQ_SHELL_AUTOMATION_TEST_FAKE_BROWSER_H_

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/cef_objects/velkor_cef_client.h"

namespace tsq_shell::automation::test {

// Input events as text, from any thread:
//   "down left (100,84) x1 0x10", "up left (100,84) x1 0x0",
//   "move (3,4) 0x0", "wheel (10,44) by (0,-120) 0x0",
//   "keydown 65 'A' 0x2", "rawkeydown 13 0x0", "keyup 65 0x2"
class EventLog {
 public:
  // The lock lets input sent from a script's thread and reads by the test overlap without tearing
  // the list.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
  }
  // Returns a copy made under the lock, so the caller can walk or compare it while other threads
  // go on adding events.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  // Drops what was logged so far, so that a later Get() holds only the events that follow.
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> events_;
};

// Lower-case hex without padding: 0 gives "0x0" and 1026 gives "0x402". Eight digits, the prefix
// and the terminator take 11 bytes, so a 32-bit value fits the buffer.
inline std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

// Also used for wheel deltas, which is why they appear in brackets too: At(0, -120) gives
// "(0,-120)".
inline std::string At(int x, int y) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// A frame that only knows its URL. Loads, scripts and process messages are dropped, so GetURL()
// keeps giving the constructor's text even after LoadURL().
class RecordingFrame : public CefFrame {
 public:
  explicit RecordingFrame(std::string url) : url_(std::move(url)) {}

  bool IsValid() override { return true; }
  void LoadURL(const CefString&) override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  // No way back to the browser: the browser holds this frame by reference, and a counted pointer
  // in the other direction would keep both alive for good.
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {
  }

 private:
  const std::string url_;

  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

// Turns mouse and key calls into lines of the event log, counts focus and capture calls, and
// passes test-made events to an input observer. The other methods do nothing or give a fixed
// answer.
class RecordingHost : public CefBrowserHost {
 public:
  explicit RecordingHost(EventLog* log) : log_(log) {}

  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser(bool) override {}
  bool TryCloseBrowser() override { return true; }
  // Counts only calls that give focus; SetFocus(false) leaves no trace.
  void SetFocus(bool focus) override {
    if (focus)
      ++focus_calls;
  }
  CefWindowHandle GetWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  double GetZoomLevel() override { return 0; }
  void SetZoomLevel(double) override {}
  void ShowDevTools(const CefWindowInfo&,
                    CefRefPtr<CefClient>,
                    const CefBrowserSettings&,
                    const CefPoint&) override {}
  void CloseDevTools() override {}
  bool HasDevTools() override { return false; }
  void WasResized() override {}
  void WasHidden(bool) override {}
  void NotifyScreenInfoChanged() override {}
  void Invalidate(cef_paint_element_type_t) override {}
  bool IsWindowRenderingDisabled() override { return false; }
  void SetWindowlessFrameRate(int) override {}
  int GetWindowlessFrameRate() override { return 0; }
  void SendKeyEvent(const CefKeyEvent& event) override {
    // Indexed by event.type, so the order must stay that of CEF's key event types, which start
    // with the raw key down at 0.
    static const char* const kTypes[] = {"rawkeydown", "keydown", "keyup",
                                         "char"};
    std::string text = std::string(kTypes[event.type]) + " " +
                       std::to_string(event.windows_key_code);
    // A zero character is left out, as in "rawkeydown 13 0x0". Others are cut to one byte, so only
    // ASCII characters come out readable: code 65 with 'A' and modifiers 2 on a key down gives
    // "keydown 65 'A' 0x2".
    if (event.character)
      text += std::string(" '") + static_cast<char>(event.character) + "'";
    log_->Add(text + " " + Hex(event.modifiers));
  }
  void SendMouseClickEvent(const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouse_up,
                           int click_count) override {
    // Indexed by the button type, so the order must stay that of CEF's enum: left, middle, right.
    static const char* const kButtons[] = {"left", "middle", "right"};
    log_->Add(std::string(mouse_up ? "up " : "down ") + kButtons[type] + " " +
              At(event.x, event.y) + " x" + std::to_string(click_count) + " " +
              Hex(event.modifiers));
  }
  // The flag for the mouse leaving the view is not logged, so a leave reads like a plain move.
  void SendMouseMoveEvent(const CefMouseEvent& event, bool) override {
    log_->Add("move " + At(event.x, event.y) + " " + Hex(event.modifiers));
  }
  void SendMouseWheelEvent(const CefMouseEvent& event,
                           int delta_x,
                           int delta_y) override {
    log_->Add("wheel " + At(event.x, event.y) + " by " + At(delta_x, delta_y) +
              " " + Hex(event.modifiers));
  }
  void SendCaptureLostEvent() override {}
  // There is a single observer slot: a second observer replaces the first. With `observing` false
  // the call returns 0 and leaves the slot as it was.
  int AddInputObserver(CefInputObserver observer) override {
    std::lock_guard<std::mutex> lock(observer_lock_);
    if (!observing)
      return 0;
    observer_ = std::move(observer);
    // The same non-zero id is given each time; RemoveInputObserver() ignores the id and empties
    // the slot.
    return 7;
  }
  void RemoveInputObserver(int) override {
    // Observe() holds this lock while it calls the observer, so once removal returns, no call from
    // Observe() is still running and what the observer captured may be destroyed.
    std::lock_guard<std::mutex> lock(observer_lock_);
    observer_ = nullptr;
  }
  // Reports an event to the observer, as the engine would; false without
  // one.
  bool Observe(const CefObservedInputEvent& event) {
    std::lock_guard<std::mutex> lock(observer_lock_);
    if (!observer_)
      return false;
    // Called with observer_lock_ held, on the thread of the test's call. The observer must
    // therefore not add or remove an observer on this host, as the mutex is not recursive.
    observer_(event);
    return true;
  }
  bool CaptureViewBGRA(std::vector<uint8_t>* pixels,
                       int* width,
                       int* height) override {
    // Counted before the size check, so failed captures are included.
    ++captures;
    // Only the width decides about failure, and a failed capture leaves the output arguments
    // untouched.
    if (capture_width <= 0)
      return false;
    *width = capture_width;
    *height = capture_height;
    // Four bytes per pixel, each 0x80, alpha included: 10 by 5 gives 200 bytes. The cast comes
    // first so that the product is computed in size_t rather than int.
    pixels->assign(static_cast<size_t>(capture_width) * capture_height * 4,
                   0x80);
    return true;
  }

  // The counters are atomic because input and captures may come from another thread than the one
  // that reads them.
  std::atomic<int> focus_calls{0};
  std::atomic<int> captures{0};
  // Whether input can be observed.
  bool observing = true;
  // A capture gives a grey picture of this size; 0 makes it fail.
  int capture_width = 0;
  // Read only when capture_width is above 0, so set both before a capture.
  int capture_height = 0;

 private:
  // Not owned. The host is reference counted and may be kept by others, so the log must outlive
  // the last reference that still sends input.
  EventLog* const log_;
  std::mutex observer_lock_;
  CefInputObserver observer_;

  IMPLEMENT_REFCOUNTING(RecordingHost);
};

// Ties one frame and one host together for the browser's whole life. It reports itself as valid,
// loaded and not a popup, and navigation calls do nothing.
class RecordingBrowser : public CefBrowser {
 public:
  RecordingBrowser(EventLog* log, const std::string& url)
      : frame_(new RecordingFrame(url)), host_(new RecordingHost(log)) {}

  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return 1; }
  // Compares addresses, since GetIdentifier() gives 1 for every RecordingBrowser and cannot tell
  // two apart.
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that.get() == this;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
  // Lookups by id or name give null; the frame is reached through GetMainFrame() or
  // GetFocusedFrame().
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 1; }
  // Both list getters replace what the caller's vector held instead of appending to it.
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override { ids = {1}; }
  void GetFrameNames(std::vector<CefString>& names) override { names = {}; }

  // The concrete type, so that a test can read the counters, set the capture size and call
  // Observe(). The pointer is valid as long as something, such as this browser, holds the host.
  RecordingHost* host() { return host_.get(); }

 private:
  const CefRefPtr<RecordingFrame> frame_;
  const CefRefPtr<RecordingHost> host_;

  IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// A client whose synchronous messages the test answers: `answer` gets each
// request (name and arguments, without the id) and returns the answer, or
// null to let the message time out. The answer is given at once, on the
// sending thread. Requests are also counted by name.
class AnsweringClient : public cef_objects::VelkorCefClient {
 public:
  using Answer = std::function<CefRefPtr<CefProcessMessage>(
      const std::string& name,
      CefRefPtr<CefListValue> args)>;

  using VelkorCefClient::VelkorCefClient;

  // Notes the request, asks the test's handler and delivers its answer before returning. Without a
  // handler, or with a null answer, nothing is delivered and the message is left to its time-out.
  void SendSynchronousIPCMessage(
      cef_objects::SynchronousIPCMessage* message) override {
    const std::string name = message->request->GetName().ToString();
    CefRefPtr<CefListValue> args = message->request->GetArgumentList();
    Answer handler;
    {
      // The handler is copied under the lock but called after it is released, so it may itself
      // call requests() or send another message without deadlocking.
      std::lock_guard<std::mutex> lock(lock_);
      requests_.push_back(name);
      handler = answer;
    }
    CefRefPtr<CefProcessMessage> response =
        handler ? handler(name, args) : nullptr;
    if (response)
      message->OnResponseReceived(response);
    else if (!answer_wait_forever)
      message->timeout_ms = 1;
  }

  // A copy in sending order with repeats kept, so a test can check both the order and how often a
  // name was sent.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

  // Set before use.
  Answer answer;
  // Unanswered messages wait their full time-out instead of 1 ms.
  bool answer_wait_forever = false;

 private:
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// An answer message with the given arguments after an empty first one (the
// place of the id or the looked-up name).
inline CefRefPtr<CefProcessMessage> LookupAnswer(const std::string& name,
                                                 const std::string& id,
                                                 std::vector<double> numbers,
                                                 bool as_ints = true) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // Index 0 is taken by the id, so number i goes to index i + 1. With an empty id and numbers {3,
  // 4.7} the arguments are "", 3, 4, because the cast to int drops the fraction; with as_ints
  // false they are "", 3.0, 4.7.
  args->SetString(0, id);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (as_ints)
      args->SetInt(i + 1, static_cast<int>(numbers[i]));
    else
      args->SetDouble(i + 1, numbers[i]);
  }
  return message;
}

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_FAKE_BROWSER_H_
