// The fixture of the Chromium engine's browser tests: an engine started on a
// real Chromium for each test, a page of the test's own served by the
// client's resource handlers, and the helpers that drive and read it.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_TEST_CHROMIUM_ENGINE_TEST_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_TEST_CHROMIUM_ENGINE_TEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_render_process_handler.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/chromium/chromium_engine_backend.h"
#include "platform/cef/chromium/chromium_engine_options.h"
#include "platform/cef/engine/test/recording_client.h"
#include "testing/x11_display.h"

namespace tsq_platform::cef_engine {

inline constexpr char kAppUrl[] = "https://app.test/";
inline constexpr int64_t kWaitMs = 30000;

struct Answer {
  int status = 200;
  std::string mime = "text/plain";
  CefResponse::HeaderMap headers;
  std::string body;
  // Bytes announced and served after a skip; -1 for the whole body.
  int64_t length = -1;
};

// Serves one prepared answer, a few kilobytes per read.
class FixedHandler : public CefResourceHandler {
 public:
  explicit FixedHandler(Answer answer);

  bool Open(CefRefPtr<CefRequest>,
            bool& handle_request,
            CefRefPtr<CefCallback>) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString&) override;
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback>) override;
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override;
  void Cancel() override {}

 private:
  Answer answer_;
  size_t offset_ = 0;
  size_t start_ = 0;
  IMPLEMENT_REFCOUNTING(FixedHandler);
};

// A frame's script that posts a body of 300 KB, over the upload threshold,
// to "https://velkor-shell/counted" and tells its parent "posted " and the
// answer's text, or "posted failed"; served to frames as
// "https://other.test/large-post".
inline constexpr char kLargePostScript[] =
    "fetch('https://velkor-shell/counted', {method: 'POST',"
    " body: new Blob([new Uint8Array(300 << 10)])})"
    ".then(r => r.text(), e => 'failed').then(t => parent.postMessage("
    "'posted ' + t, '*'))";

// A frame's script that tells its parent "sending", then posts |bytes| zero
// bytes to "https://velkor-shell/counted" with fetch (with XHR when |xhr|)
// and tells it "posted " and the answer's text, or "posted failed". Served to
// frames as ".../large-post?bytes=N" (and "&xhr") of "https://other.test"
// and of the app's own origin.
std::string LargePostScript(uint64_t bytes, bool xhr);

// The checksum (h = h * 31 + byte) of the first |size| bytes that
// "https://velkor-shell/generated?size=N" serves.
uint32_t GeneratedChecksum(uint64_t size);

// The native functions the render side installs as window.velkorShell:
// add(a, b), and note(text), which refuses anything but one text.
class TestApp : public CefApp,
                public CefRenderProcessHandler,
                public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return this;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;
  std::vector<std::string> noted() {
    std::lock_guard<std::mutex> lock(mu_);
    return noted_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> noted_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// The app's answers: its pages, a cross-origin frame and the shell's test
// endpoints, with a record of what the page asked for. Shared by the test
// and the handler factory of its clients; any thread.
class AppServer {
 public:
  // TID_IO: the handler for |request| of |frame|; null for the network.
  CefRefPtr<CefResourceHandler> Serve(CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefRequest> request);

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::vector<std::string> sub_frame_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return sub_frame_requests_;
  }
  std::string upload() {
    std::lock_guard<std::mutex> lock(mu_);
    return upload_;
  }
  // How many requests brought their body as a stream (the upload route).
  int streamed_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return streamed_count_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> sub_frame_requests_;
  std::string upload_;
  int streamed_count_ = 0;
};

// A recording client of the app: served by |server|, refusing navigations
// and pop-ups to ".../refused".
CefRefPtr<RecordingClient> AppClient(std::shared_ptr<AppServer> server);

// Each test's own engine on a real Chromium, with one browser of the app
// loaded by SetUp. The test's thread initialises the engine and so is
// TID_UI: it runs the engine's tasks only while it waits in RunUntil (or in
// Eval and EvalUntil, which wait through it).
class ChromiumEngineTest : public ::testing::Test {
 protected:
  // Headed under a display of the test's own when set by a test.
  std::string display_;

  void SetUp() override;
  void TearDown() override;

  // Adds a cross-origin frame whose page has no bridge and asks the shell
  // for "echo?from-frame".
  void AddFrameAndSeeItsRequest();

  // How many pages the browser has open; 0 when it cannot tell.
  size_t PageTargetCount();

  bool RunUntil(const std::function<bool()>& done, int64_t wait_ms = kWaitMs);

  ChromiumEngineBackend& backend();

  // Appends an iframe named |name| (none when empty) showing |src| and waits
  // for its load event.
  void AppendFrame(const std::string& name, const std::string& src);

  // Runs |expression| in the page, awaiting a promise, while the UI thread
  // keeps running; an exception becomes {"exception": text}.
  nlohmann::json Eval(const std::string& expression, int64_t wait_ms = kWaitMs);

  // Starts Xvfb on a display number of its choosing and points DISPLAY at
  // it (browser tests run one at a time, each in a process of its own).
  bool StartXvfb();

  // A port nobody listens on now, picked by the system.
  static int FreePort();

  // The first line of the answer to GET |path| on 127.0.0.1:|port|.
  static std::string HttpStatusLine(int port, const std::string& path);

  // A site of the test's own on 127.0.0.1:|site_port_| that the browser
  // takes for a public server elsewhere, as a frame's own server would be:
  // a wrapper adds its port to the engine's own address-space overrides.
  bool UsePublicSiteOnTheLoopback(ChromiumEngineOptions* options);

  int site_port_ = 0;
  int debugging_port_ = 0;
  // Set by a test that kills the browser process.
  bool browser_killed_ = false;
  tsq_testing::XvfbDisplay xvfb_;
  bool had_display_ = false;
  std::string old_display_;
  // Evaluates |expression| until |done| accepts its value (the UI thread
  // runs meanwhile), for at most kWaitMs.
  bool EvalUntil(const std::string& expression,
                 const std::function<bool(const nlohmann::json&)>& done);

  // Asks |done| until it holds, for at most kWaitMs, for states the browser
  // reaches without an event to wait for.
  static bool PollUntil(const std::function<bool()>& done);

  std::string dir_;
  CefRefPtr<TestApp> app_;
  std::shared_ptr<AppServer> server_ = std::make_shared<AppServer>();
  CefRefPtr<RecordingClient> client_;
  CefRefPtr<CefBrowser> browser_;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_TEST_CHROMIUM_ENGINE_TEST_H_
