// Test support: a browser with one main frame and a host that do nothing of
// their own but note what they are asked to do, from any thread, for the
// tests of the code that drives a browser. The notes are lines of text, in
// the order the calls came:
//   "LoadURL:<url>", "GoBack", "GoForward", "Reload", "ReloadIgnoreCache",
//   "ShowDevTools:<x>,<y>" (the point to inspect),
//   "down left (100,84) x1 0x10", "up left (100,84) x1 0x0",
//   "move (3,4) 0x0", "wheel (10,44) by (0,-120) 0x0",
//   "keydown 65 'A' 0x2", "rawkeydown 13 0x0", "keyup 65 0x2"
//   (input events: position, click count, delta and key code in decimal,
//   modifiers in hex).
// Process messages sent to the frame are kept apart, with their target.
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_FAKE_BROWSER_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_FAKE_BROWSER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"
#include "testing/call_log.h"

namespace tsq_platform::cef_engine {

// Modifiers and a point as the notes write them: "0x12", "(3,4)".
inline std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%x", value);
  return text;
}
inline std::string At(int x, int y) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// One message as the frame received it: its name, the process it was sent
// to and its first string argument.
struct SentMessage {
  std::string name;
  CefProcessId target;
  std::string first_string;
};

class FakeFrame : public CefFrame {
 public:
  FakeFrame(std::shared_ptr<tsq_testing::CallLog> log, std::string url)
      : log_(std::move(log)), url_(std::move(url)) {}

  std::vector<SentMessage> sent() {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }

  bool IsValid() override { return true; }
  void LoadURL(const CefString& url) override {
    log_->Add("LoadURL:" + url.ToString());
  }
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
  void SendProcessMessage(CefProcessId target,
                          CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::lock_guard<std::mutex> lock(lock_);
    sent_.push_back({message->GetName().ToString(), target,
                     args && args->GetSize() > 0 ? args->GetString(0).ToString()
                                                 : std::string()});
  }

 private:
  const std::shared_ptr<tsq_testing::CallLog> log_;
  const std::string url_;
  std::mutex lock_;
  std::vector<SentMessage> sent_;

  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowserHost : public CefBrowserHost {
 public:
  explicit FakeBrowserHost(std::shared_ptr<tsq_testing::CallLog> log)
      : log_(std::move(log)) {}

  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser(bool) override {}
  bool TryCloseBrowser() override { return true; }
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
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings&,
                    const CefPoint& inspect) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      tools_client_ = client;
    }
    log_->Add("ShowDevTools:" + std::to_string(inspect.x) + "," +
              std::to_string(inspect.y));
  }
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
    static const char* const kTypes[] = {"rawkeydown", "keydown", "keyup",
                                         "char"};
    std::string text = std::string(kTypes[event.type]) + " " +
                       std::to_string(event.windows_key_code);
    if (event.character)
      text += std::string(" '") + static_cast<char>(event.character) + "'";
    log_->Add(text + " " + Hex(event.modifiers));
  }
  void InsertText(const CefString& text) override {
    log_->Add("insert \"" + text.ToString() + "\"");
  }
  void SendMouseClickEvent(const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouse_up,
                           int click_count) override {
    static const char* const kButtons[] = {"left", "middle", "right"};
    log_->Add(std::string(mouse_up ? "up " : "down ") + kButtons[type] + " " +
              At(event.x, event.y) + " x" + std::to_string(click_count) + " " +
              Hex(event.modifiers));
  }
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
  int AddInputObserver(CefInputObserver observer) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!observing)
      return 0;
    observer_ = std::move(observer);
    return 7;
  }
  void RemoveInputObserver(int) override {
    std::lock_guard<std::mutex> lock(lock_);
    observer_ = nullptr;
  }
  bool CaptureViewBGRA(std::vector<uint8_t>* pixels,
                       int* width,
                       int* height) override {
    ++captures;
    if (capture_width <= 0)
      return false;
    *width = capture_width;
    *height = capture_height;
    pixels->assign(static_cast<size_t>(capture_width) * capture_height * 4,
                   0x80);
    return true;
  }

  // Reports an event to the input observer, as the engine would; false
  // without one.
  bool Observe(const CefObservedInputEvent& event) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!observer_)
      return false;
    observer_(event);
    return true;
  }

  // The client the developer tools were last shown with.
  CefRefPtr<CefClient> tools_client() {
    std::lock_guard<std::mutex> lock(lock_);
    return tools_client_;
  }

  std::atomic<int> focus_calls{0};
  std::atomic<int> captures{0};
  // Set before use: whether input can be observed, and the size of the grey
  // picture a capture gives (a width of 0 makes it fail).
  bool observing = true;
  int capture_width = 0;
  int capture_height = 0;

 private:
  const std::shared_ptr<tsq_testing::CallLog> log_;
  std::mutex lock_;
  CefInputObserver observer_;
  CefRefPtr<CefClient> tools_client_;

  IMPLEMENT_REFCOUNTING(FakeBrowserHost);
};

class FakeBrowser : public CefBrowser {
 public:
  // Notes go to |log| when given (which must outlive the browser, its frame
  // and its host), else to a log of the browser's own that its frame and
  // host keep while they live; |url| is the main frame's.
  explicit FakeBrowser(tsq_testing::CallLog* log = nullptr,
                       const std::string& url = std::string())
      : log_(log ? std::shared_ptr<tsq_testing::CallLog>(
                       std::shared_ptr<tsq_testing::CallLog>(),
                       log)
                 : std::make_shared<tsq_testing::CallLog>()),
        frame_(new FakeFrame(log_, url)),
        host_(new FakeBrowserHost(log_)) {}

  tsq_testing::CallLog* log() { return log_.get(); }
  FakeFrame* frame() { return frame_.get(); }
  FakeBrowserHost* host() { return host_.get(); }

  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  bool CanGoBack() override { return false; }
  void GoBack() override { log_->Add("GoBack"); }
  bool CanGoForward() override { return false; }
  void GoForward() override { log_->Add("GoForward"); }
  bool IsLoading() override { return false; }
  void Reload() override { log_->Add("Reload"); }
  void ReloadIgnoreCache() override { log_->Add("ReloadIgnoreCache"); }
  void StopLoad() override {}
  int GetIdentifier() override { return 1; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that.get() == this;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override {
    identifiers = {1};
  }
  void GetFrameNames(std::vector<CefString>& names) override { names.clear(); }

 private:
  const std::shared_ptr<tsq_testing::CallLog> log_;
  const CefRefPtr<FakeFrame> frame_;
  const CefRefPtr<FakeBrowserHost> host_;

  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_FAKE_BROWSER_H_
