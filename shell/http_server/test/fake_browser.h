// Test support: a browser whose main frame records the process messages sent
// to it, from any thread.
#ifndef TSQ_SHELL_HTTP_SERVER_TEST_FAKE_BROWSER_H_
#define TSQ_SHELL_HTTP_SERVER_TEST_FAKE_BROWSER_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_v8.h"

namespace tsq_shell::test {

// One message as the frame received it: its name, the process it was sent
// to and its first string argument.
struct SentMessage {
  std::string name;
  CefProcessId target;
  // Empty when the message carries no arguments.
  std::string first_string;
};

class FakeFrame : public CefFrame {
 public:
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // sending.
  std::vector<SentMessage> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  void SendProcessMessage(CefProcessId target,
                          CefRefPtr<CefProcessMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Entries are kept in the order in which senders obtain the lock. Only argument 0 is stored: a
    // message with "a" and "b" is recorded with "a". A null or empty list is checked for first, so
    // GetString is not called without an argument.
    sent_.push_back({message->GetName().ToString(), target,
                     args && args->GetSize() > 0 ? args->GetString(0).ToString()
                                                 : std::string()});
  }

  bool IsValid() override { return true; }
  void LoadURL(const CefString&) override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  // The same number that FakeBrowser lists in GetFrameIdentifiers.
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return CefString(); }
  // The frame keeps no reference to its browser, so the two reference-counted objects form no
  // cycle. Code that goes from the frame to its browser gets null here.
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

 private:
  // Guards sent_, which senders and the test may use from different threads.
  std::mutex mutex_;
  std::vector<SentMessage> sent_;

  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser {
 public:
  FakeBrowser() : frame_(new FakeFrame()) {}

  // Borrowed: the pointer is valid as long as the browser, or another reference, keeps the frame
  // alive.
  FakeFrame* frame() { return frame_.get(); }

  // The same object as frame() returns, so what code sends through the CefBrowser interface can be
  // read back with frame()->sent().
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }

  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return 1; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    // Identity is the object's address, because every FakeBrowser reports the identifier 1.
    return that.get() == this;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
  // Lookups by identifier or by name find no frame; the frame is reached through GetMainFrame or
  // GetFocusedFrame.
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override {
    // Replaces whatever the caller's vector held, leaving one entry to match GetFrameCount.
    identifiers = {1};
  }
  void GetFrameNames(std::vector<CefString>& names) override { names.clear(); }

 private:
  CefRefPtr<FakeFrame> frame_;

  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_HTTP_SERVER_TEST_FAKE_BROWSER_H_
