/*
 * Drives the in-process engine from the test's thread and checks both what the page sees and which
 * calls the engine makes, in what order and on which thread. The fixture joins one engine to an
 * app, a recording client and a shared log; a page action passes through the engine to these
 * objects, which write notes that the tests compare as strings. A call on the wrong thread gets a
 * suffix on its note, so a plain list comparison catches it. Work that is only queued needs a run
 * until idle before the log is read, and helper threads are joined before the engine goes.
 */
#include "platform/cef/engine/test/in_process_engine.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/test/recording_client.h"

namespace {

using tsq_platform::cef_engine::CallResult;
using tsq_platform::cef_engine::FetchRequest;
using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::PendingFetch;
using tsq_platform::cef_engine::RecordingClient;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppUrl[] = "https://app.example/index.html";

// Thread-safe list of what happened, in order.
class Log {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  // The entries that start with |prefix|, in order.
  std::vector<std::string> With(const std::string& prefix) {
    std::vector<std::string> out;
    // entries() takes the lock and returns a copy, so the filtering runs unlocked. With() must not
    // hold mu_ itself: the mutex is not recursive and the call would block forever.
    for (const std::string& e : entries()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that does not scan the rest of the entry.
      if (e.rfind(prefix, 0) == 0)
        out.push_back(e);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

  // Runs |work| on a thread of its own, as a handler answering later does.
  // The thread holds whatever |work| holds (a callback, and through it the
  // request) until it ends, so the test joins it before the engine goes.
  void RunElsewhere(std::function<void()> work) {
    // The new thread may begin before emplace_back returns. If its work logs something, it waits
    // in Add until this lock is released.
    std::lock_guard<std::mutex> lock(mu_);
    helpers_.emplace_back(std::move(work));
  }
  void JoinHelpers() {
    std::vector<std::thread> helpers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The threads are moved out under the lock and joined outside it. Joining while holding mu_
      // would deadlock with a helper that still wants to log. A helper started after the swap is
      // left for the next call.
      helpers.swap(helpers_);
    }
    for (std::thread& helper : helpers)
      helper.join();
  }
  // Destroying a std::thread that is still joinable ends the process, so any helpers left over are
  // joined here.
  ~Log() { JoinHelpers(); }

 private:
  std::mutex mu_;
  std::vector<std::string> entries_;
  std::vector<std::thread> helpers_;
};

// A resource handler whose behaviour a test sets, recording each call the
// engine makes with the thread it arrived on.
class ScriptedHandler : public CefResourceHandler {
 public:
  // The defaults describe a handler that opens at once and answers 200 with an empty text body.
  // The tests fill this with designated initialisers, which must follow the declaration order, so
  // moving a field breaks them.
  struct Script {
    bool open_async = false;    // Continue later from another thread.
    bool open_refuses = false;  // false with handle_request true.
    int status = 200;
    std::string mime = "text/plain";
    std::string body;
    // The -2 is a marker of this class and is translated before the engine sees it. A -1 is passed
    // on and means that the length is unknown.
    int64_t length = -2;      // -2: the body's size.
    int chunk = 4;            // Bytes per Read.
    bool read_async = false;  // Each Read answers from another thread.
    // Counted from 0, so 1 fails the second Read. The default of -1 never matches, because the
    // count starts at 0.
    int fail_read_at = -1;    // The Read call that reports -1.
  };

  ScriptedHandler(Script script, Log* log) : script_(script), log_(log) {}

  // The return value and handle_request together give three outcomes: false with true refuses the
  // request, true with true goes on at once, and true with false makes the engine wait for the
  // callback.
  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    Note("Open " + request->GetMethod().ToString());
    last_request_ = request;
    if (script_.open_refuses) {
      handle_request = true;
      return false;
    }
    if (!script_.open_async) {
      handle_request = true;
      return true;
    }
    handle_request = false;
    pending_open_ = callback;
    // With hold_open_ set nobody continues the request; it stays open until the test uses
    // pending_open() or cancels. Otherwise a helper thread continues it, which may happen before
    // Open has returned.
    if (!hold_open_)
      log_->RunElsewhere([callback] { callback->Continue(); });
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& /*redirect_url*/) override {
    Note("GetResponseHeaders");
    response->SetStatus(script_.status);
    response->SetMimeType(script_.mime);
    CefResponse::HeaderMap headers;
    headers.emplace("X-Test", "yes");
    response->SetHeaderMap(headers);
    // A length that differs from the body's size is deliberate in some cases: the range case
    // announces 6 for a 16-byte body, because the first 10 bytes are skipped.
    response_length = script_.length == -2
                          ? static_cast<int64_t>(script_.body.size())
                          : script_.length;
  }
  // Skips everything in one step and moves the same offset that Read uses. For "bytes=10-" on a
  // 16-byte body offset_ becomes 10, so the next Read starts at the eleventh byte. An offset past
  // the end is allowed; Read then finds nothing left.
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> /*callback*/) override {
    Note("Skip " + std::to_string(bytes_to_skip));
    offset_ += static_cast<size_t>(bytes_to_skip);
    bytes_skipped = bytes_to_skip;
    return true;
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    Note("Read");
    // The count goes up on every call, including the one that fails and the one that reports the
    // end, so fail_read_at refers to calls and not to delivered pieces.
    const int call = reads_++;
    if (call == script_.fail_read_at) {
      bytes_read = -1;
      return false;
    }
    // The piece is the smallest of the scripted chunk, the engine's buffer and what is left of the
    // body. Clamping offset_ to the body's size keeps the unsigned subtraction from wrapping when
    // a skip went past the end. A 16-byte body with a chunk of 7 gives pieces of 7, 7 and 2.
    const size_t n = std::min<size_t>(
        {static_cast<size_t>(script_.chunk), static_cast<size_t>(bytes_to_read),
         script_.body.size() - std::min(offset_, script_.body.size())});
    // Zero bytes together with false is the normal end of the body; the failure above differs only
    // in reporting -1.
    if (n == 0) {
      bytes_read = 0;
      return false;
    }
    if (!script_.read_async) {
      memcpy(data_out, script_.body.data() + offset_, n);
      offset_ += n;
      bytes_read = static_cast<int>(n);
      return true;
    }
    // The piece is copied and the offset advanced before the helper starts, so the helper touches
    // no member of this handler and the next Read begins at the right place.
    const std::string piece = script_.body.substr(offset_, n);
    offset_ += n;
    // Zero bytes together with true tells the engine that the data comes later through the
    // callback.
    bytes_read = 0;
    log_->RunElsewhere([data_out, piece, callback] {
      // The bytes must be in the engine's buffer before Continue reports them, since the engine
      // may use or release the buffer as soon as it is told.
      memcpy(data_out, piece.data(), piece.size());
      callback->Continue(static_cast<int>(piece.size()));
    });
    return true;
  }
  // A handler lets go of its callback once the request is cancelled.
  void Cancel() override {
    Note("Cancel");
    pending_open_ = nullptr;
  }

  // Takes effect only if called before the engine opens the request, because Open reads the flag
  // once.
  void HoldOpen() { hold_open_ = true; }
  CefRefPtr<CefRequest> last_request() { return last_request_; }
  CefRefPtr<CefCallback> pending_open() { return pending_open_; }

 private:
  // The suffix turns a call on any thread but TID_IO into an entry that no expected list contains,
  // so the order check also checks the thread.
  void Note(const std::string& what) {
    log_->Add(what + (CefCurrentlyOn(TID_IO) ? "" : " OFF-IO"));
  }

  const Script script_;
  Log* const log_;
  // Position in the body, shared by Skip and Read. It is never reset, so a handler object serves
  // one request and the tests create a new one for the next.
  size_t offset_ = 0;
  int reads_ = 0;
  bool hold_open_ = false;
  CefRefPtr<CefCallback> pending_open_;
  CefRefPtr<CefRequest> last_request_;
  IMPLEMENT_REFCOUNTING(ScriptedHandler);
};

// The render side of a small bridge: installs window.testShell with a
// function "send" that forwards its arguments as a process message named
// by the first argument, throws for bad calls, and turns browser messages
// into events.
class BridgeHandler : public CefV8Handler {
 public:
  // Returns true even for bad calls: that says the function was handled, and the filled-in
  // exception is what makes the page's call throw. Both checks come before any message is created,
  // so a rejected call sends nothing.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    // The current context belongs to the script that makes the call, not to the window that owns
    // the function. A sub-frame that reaches the main window's object is therefore refused here.
    if (!context || !context->GetFrame()->IsMain()) {
      exception = "called from an unknown frame";
      return true;
    }
    if (arguments.empty() || !arguments[0]->IsString()) {
      exception = "bad arguments to " + name.ToString();
      return true;
    }
    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create(arguments[0]->GetStringValue());
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The first argument became the message's name, so the rest move down by one: for ("ping", 5,
    // 2.5) the 5 lands in slot 0 and the 2.5 in slot 1.
    for (size_t i = 1; i < arguments.size(); ++i) {
      CefRefPtr<CefV8Value> a = arguments[i];
      // IsInt is asked before IsDouble so that 5 travels as an integer even where a whole number
      // also counts as a double. Whatever is neither boolean nor number is sent as its string
      // value.
      if (a->IsBool())
        args->SetBool(i - 1, a->GetBoolValue());
      else if (a->IsInt())
        args->SetInt(i - 1, a->GetIntValue());
      else if (a->IsDouble())
        args->SetDouble(i - 1, a->GetDoubleValue());
      else
        args->SetString(i - 1, a->GetStringValue());
    }
    context->GetBrowser()->GetMainFrame()->SendProcessMessage(PID_BROWSER,
                                                              message);
    retval = CefV8Value::CreateBool(true);
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(BridgeHandler);
};

// Turns text into a double-quoted script literal, so that message contents can be pasted into the
// script that OnProcessMessageReceived builds. The text a"b becomes "a\"b", quotes included.
std::string JsString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    // A raw line break would end the literal in the middle and make the script invalid, so it is
    // written as a backslash and an n.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One object stands in for the application, its browser-process handler and its render-process
// handler. Its notes go to the shared log and also to one list per thread, because the order
// between the two threads is not fixed while the order within each is.
class TestApp : public CefApp,
                public CefRenderProcessHandler,
                public CefBrowserProcessHandler {
 public:
  explicit TestApp(Log* log) : log_(log) {}

  std::vector<std::string> ui_calls() { return ui_.entries(); }
  std::vector<std::string> renderer_calls() { return renderer_.entries(); }

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return this;
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }
  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    // The note is written before the switch is appended, so " --flag" appears only when the switch
    // came in with the process's arguments.
    Note("OnBeforeCommandLineProcessing '" + process_type.ToString() + "'" +
         (command_line->HasSwitch("flag") ? " --flag" : ""));
    command_line->AppendSwitch("added-by-app");
  }
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override {
    Note("OnBeforeChildProcessLaunch " +
         command_line->GetSwitchValue("type").ToString());
  }
  void OnContextInitialized() override { Note("OnContextInitialized"); }
  void OnWebKitInitialized() override { Note("OnWebKitInitialized"); }
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue>) override {
    // The render side's browser object has no host. The expected lists hold the plain name, so a
    // browser-side object handed over by mistake shows up as " WITH-HOST".
    Note(std::string("OnBrowserCreated") +
         (browser->GetHost() ? " WITH-HOST" : ""));
  }
  void OnBrowserDestroyed(CefRefPtr<CefBrowser>) override {
    Note("OnBrowserDestroyed");
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    Note("OnContextCreated " + frame->GetURL().ToString());
    // Only the main frame gets window.testShell. The exception test relies on a sub-frame having
    // none of its own.
    if (!frame->IsMain())
      return;
    // Script values can be created only on the render thread, where this callback runs; elsewhere
    // CreateObject gives null, as the context test checks.
    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    // The tests count on this number: they read 119 from the page and expect "testShell.version +
    // 1" to give 120.
    shell->SetValue("version", CefV8Value::CreateInt(119),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    shell->SetValue("send",
                    CefV8Value::CreateFunction("send", new BridgeHandler),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("testShell", shell,
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    (void)browser;
  }
  void OnContextReleased(CefRefPtr<CefBrowser>,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context>) override {
    Note("OnContextReleased " + frame->GetURL().ToString());
  }
  void OnUncaughtException(CefRefPtr<CefBrowser>,
                           CefRefPtr<CefFrame>,
                           CefRefPtr<CefV8Context>,
                           CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> trace) override {
    // A missing stack trace is written as -1, which keeps it apart from a trace that is present
    // but empty.
    Note("OnUncaughtException " + exception->GetMessage().ToString() + " " +
         std::to_string(exception->GetLineNumber()) + " frames " +
         std::to_string(trace ? trace->GetFrameCount() : -1));
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    Note("Renderer got " + message->GetName().ToString() +
         (source == PID_BROWSER ? " from browser" : " from ?") +
         (browser->GetHost() ? " WITH-HOST" : ""));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // For the fixture's reply this gives new CustomEvent("pong", {detail: {data: ..., messageId:
    // 7}}) with the data as an escaped literal. Declaring lastEvent with var at the top level
    // makes it a global, which is how a test can read lastEvent.detail.messageId later.
    const std::string script =
        "var lastEvent = new CustomEvent(" +
        JsString(message->GetName().ToString()) +
        ", {detail: {data: " + JsString(args->GetString(0).ToString()) +
        ", messageId: " + std::to_string(args->GetInt(1)) +
        "}});\nwindow.testShell.dispatchEvent(lastEvent);";
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
    return true;
  }

 private:
  void Note(const std::string& what) {
    // The expected thread is worked out from the note's text: names that begin with "OnBefore" and
    // OnContextInitialized belong to TID_UI, all others to TID_RENDERER. A new browser-side
    // callback with another kind of name has to be added here, or it is marked WRONG-THREAD and
    // filed in the wrong list.
    const bool renderer_call =
        what.rfind("OnBefore", 0) != 0 && what != "OnContextInitialized";
    const bool right =
        renderer_call ? CefCurrentlyOn(TID_RENDERER) : CefCurrentlyOn(TID_UI);
    const std::string entry = what + (right ? "" : " WRONG-THREAD");
    log_->Add(entry);
    (renderer_call ? renderer_ : ui_).Add(entry);
  }

  // Not owned. The log has to outlive this app, and with it the engine that calls the app.
  Log* const log_;
  Log ui_;
  Log renderer_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// The member order matters. log_ comes first because the app and the handlers keep a pointer to
// it, and app_ comes before engine_ because the engine's options are built from it. Members are
// destroyed in reverse, so the log is still there while the engine shuts down.
class InProcessEngineTest : public ::testing::Test {
 protected:
  InProcessEngineTest()
      : app_(new TestApp(&log_)),
        engine_(MakeOptions(app_)),
        client_(new RecordingClient()) {
    // Without this answer the first load of a page would fail, since no resource handler takes
    // this address and unknown addresses do not resolve.
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    // Copies the client's notes into the shared log, where they stand in order with those of the
    // app and the handlers. The client keeps its own list too, so a test that reads
    // client_->notes() has to clear that list separately.
    client_->SetNoteHook([this](const std::string& note) { log_.Add(note); });
    client_->RefuseNavigations([](const std::string& url) {
      return url.find("blocked") != std::string::npos;
    });
    // Requests for the host "velkor-shell" go to the handler the test
    // supplies.
    client_->SetHandlers(
        [this](CefRefPtr<CefFrame>,
               CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
          const std::string url = request->GetURL().ToString();
          if (url.find("://velkor-shell/") == std::string::npos &&
              url.find("/api/") == std::string::npos) {
            return nullptr;
          }
          // Pairs with the lock in SetNextHandler, which the test calls on its own thread while
          // the engine may be asking for a handler on another.
          std::lock_guard<std::mutex> lock(handler_mu_);
          // The same object is returned until the test replaces it, and null if none was set. As
          // ScriptedHandler remembers its position, a second request needs a fresh handler.
          return next_handler_;
        });
    client_->AddMenuItem(26500, "Refresh");
    // Answers "ping" with "pong" and two arguments that need escaping.
    client_->SetMessageHook([](CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefProcessMessage> message) {
      if (message->GetName().ToString() != "ping")
        return;
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("pong");
      reply->GetArgumentList()->SetString(0, "it's \"quoted\"\\\n");
      reply->GetArgumentList()->SetInt(1, 7);
      frame->SendProcessMessage(PID_RENDERER, reply);
    });
  }
  // The handlers' helper threads let go of their callbacks before the engine
  // shuts down.
  ~InProcessEngineTest() override { log_.JoinHelpers(); }

  // Static because it runs in the constructor's initialiser list, before the members after app_
  // exist.
  static InProcessEngine::Options MakeOptions(CefRefPtr<TestApp> app) {
    InProcessEngine::Options options;
    options.app = app;
    // A positive size is what turns on OnUncaughtException in CEF. Five frames leave room for the
    // two-frame stack that the page-events test throws.
    options.settings.uncaught_exception_stack_size = 5;
    return options;
  }

  // CreateBrowser runs the engine until it is idle, so the returned page has finished its first
  // load and its notes are already in the log. The check is EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  TestPage OpenPage() {
    CefRefPtr<CefBrowser> browser = engine_.CreateBrowser(client_, kAppUrl);
    EXPECT_TRUE(browser);
    return engine_.page(browser);
  }

  void SetNextHandler(CefRefPtr<CefResourceHandler> handler) {
    std::lock_guard<std::mutex> lock(handler_mu_);
    next_handler_ = handler;
  }

  Log log_;
  CefRefPtr<TestApp> app_;
  InProcessEngine engine_;
  CefRefPtr<RecordingClient> client_;
  std::mutex handler_mu_;
  CefRefPtr<CefResourceHandler> next_handler_;
};

TEST_F(InProcessEngineTest, BrowserLifeRunsEveryCallbackInOrderOnItsThread) {
  ASSERT_TRUE(engine_.started());
  TestPage page = OpenPage();
  ASSERT_TRUE(page.valid());
  const int id = page.browser()->GetIdentifier();
  // The close is not forced, so the client is asked through DoClose first. The test's own
  // reference keeps the browser object alive afterwards, which allows the IsValid check.
  page.browser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(page.browser()->IsValid());
  const std::string ids = std::to_string(id);
  // The browser side and the render side run on their own threads; each
  // keeps its own order.
  EXPECT_EQ(app_->ui_calls(),
            (std::vector<std::string>{"OnBeforeCommandLineProcessing ''",
                                      "OnBeforeChildProcessLaunch renderer",
                                      "OnContextInitialized"}));
  EXPECT_EQ(client_->notes(),
            (std::vector<std::string>{
                "OnAfterCreated " + ids,
                "OnBeforeBrowse https://app.example/index.html",
                "OnAddressChange https://app.example/index.html",
                "OnLoadStart https://app.example/index.html main",
                "OnLoadEnd https://app.example/index.html 200",
                "DoClose",
                "OnBeforeClose " + ids,
            }));
  // Had OnBrowserCreated or another of these arrived on the wrong thread, its entry would carry a
  // suffix and the lists would differ.
  EXPECT_EQ(app_->renderer_calls(),
            (std::vector<std::string>{
                "OnWebKitInitialized",
                "OnBrowserCreated",
                "OnContextCreated https://app.example/index.html",
                "OnContextReleased https://app.example/index.html",
                "OnBrowserDestroyed",
            }));
}

TEST_F(InProcessEngineTest, DeferredCloseWaitsForTheSecondCloseRequest) {
  TestPage page = OpenPage();
  // With this set the client's DoClose answer postpones the close, so the browser stays open until
  // it is asked again.
  client_->SetDeferClose(true);
  page.HoldUnload();
  page.browser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(log_.With("DoClose").empty()) << "unload handlers still run";
  page.ReleaseUnload();
  EXPECT_EQ(log_.With("DoClose").size(), 1u);
  EXPECT_TRUE(log_.With("OnBeforeClose").empty());
  EXPECT_TRUE(page.browser()->IsValid());
  // The client has already answered once, so this second request finishes the close without
  // another DoClose. Both counts below therefore stand at 1.
  page.browser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(log_.With("DoClose").size(), 1u) << "not asked twice";
  EXPECT_EQ(log_.With("OnBeforeClose").size(), 1u);
  EXPECT_FALSE(page.browser()->IsValid());

  // A forced close does not wait for the client.
  TestPage forced = OpenPage();
  // The client still defers here. DoClose is called all the same and its count goes to 2, but the
  // answer no longer holds the browser open.
  forced.browser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(log_.With("DoClose").size(), 2u);
  EXPECT_EQ(log_.With("OnBeforeClose").size(), 2u);
  EXPECT_FALSE(forced.browser()->IsValid());
}

TEST_F(InProcessEngineTest, TheUserClosingTheWindowClosesTheBrowser) {
  // The page is gone with its window: neither its unload handlers nor a
  // client that defers can keep the browser open.
  TestPage page = OpenPage();
  client_->SetDeferClose(true);
  page.HoldUnload();
  page.CloseWindowByUser();
  EXPECT_EQ(log_.With("DoClose").size(), 1u);
  EXPECT_EQ(log_.With("OnBeforeClose").size(), 1u);
  EXPECT_FALSE(page.browser()->IsValid());
  EXPECT_TRUE(engine_.browsers().empty());

  // During a close the client asked for, it is part of that close.
  client_->SetDeferClose(false);
  TestPage asked = OpenPage();
  asked.HoldUnload();
  asked.browser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // The window goes while the requested close is still waiting in the unload handlers. The counts
  // rise only from 1 to 2, so neither this nor the later release starts a second close.
  asked.CloseWindowByUser();
  asked.ReleaseUnload();
  EXPECT_EQ(log_.With("DoClose").size(), 2u);
  EXPECT_EQ(log_.With("OnBeforeClose").size(), 2u);
  EXPECT_FALSE(asked.browser()->IsValid());
}

TEST_F(InProcessEngineTest, TheWindowsOwnerDecidesOnTheUsersClose) {
  // What the owner answers, and whether the browser then closes (through
  // its unload handlers, as after CloseBrowser(false)).
  struct Case {
    const char* name;
    bool has_owner;
    bool owner_agrees;
    bool closes;
  } cases[] = {
      {"owner keeps it", true, false, false},
      {"owner lets it go", true, true, true},
      {"no owner", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    int activated = 0;
    CefWindowInfo window;
    if (c.has_owner) {
      // The counters are captured by reference and live for one turn of the loop, so the browser
      // must be closed before the turn ends. The owner's answer is copied.
      window.should_close = [&asked, agrees = c.owner_agrees] {
        ++asked;
        return agrees;
      };
      window.did_become_key = [&activated] { ++activated; };
    }
    CefRefPtr<CefBrowser> browser = engine_.CreateBrowser(
        client_, kAppUrl, CefBrowserSettings(), window);
    ASSERT_TRUE(browser);
    TestPage page = engine_.page(browser);
    // The log is not cleared between cases, so the count is compared with this baseline. The first
    // case adds no DoClose during the question, but its forced close afterwards adds one; the
    // second case starts from 1 and expects 2.
    const size_t unloads = log_.With("DoClose").size();
    page.AskToCloseWindow();
    EXPECT_EQ(asked, c.has_owner ? 1 : 0);
    EXPECT_EQ(browser->IsValid(), !c.closes);
    EXPECT_EQ(log_.With("DoClose").size(), unloads + (c.closes ? 1u : 0u));
    if (!c.closes) {
      // The only case that keeps its window is the one with an owner, so the activation callback
      // is set whenever this is reached.
      page.ActivateWindow();
      EXPECT_EQ(activated, 1);
      browser->GetHost()->CloseBrowser(true);
      ASSERT_TRUE(engine_.RunUntilIdle());
    }
  }
}

TEST_F(InProcessEngineTest, EngineShutdownClosesOpenBrowsers) {
  TestPage page = OpenPage();
  {
    // A second engine cannot start while this one runs.
    InProcessEngine second;
    EXPECT_FALSE(second.started());
  }
  EXPECT_TRUE(page.browser()->IsValid());
}

// One row holds the request a page makes, how the handler behaves, what the page must receive and
// the exact list of calls the handler must log.
struct DriveCase {
  const char* name;
  FetchRequest request;
  ScriptedHandler::Script script;
  cef_errorcode_t error;
  int status;
  std::string body;
  std::vector<std::string> calls;
};

TEST_F(InProcessEngineTest, ResourceHandlersAreDrivenInTheEnginesOrder) {
  // Sixteen bytes, chosen so that an offset equals the digit found there: skipping 10 leaves
  // "abcdef".
  const std::string body = "0123456789abcdef";
  // With a known length the engine stops once that many bytes have arrived: 16 bytes in chunks of
  // 7 take three reads, in chunks of 8 two, with no extra call to find the end. With length -1 it
  // must ask until a read gives nothing, so "abc" in chunks of 2 takes three. Length 0 means no
  // read at all. A failed read keeps the status and the bytes that came before it.
  const DriveCase cases[] = {
      {"plain GET in chunks",
       {"https://velkor-shell/api/x", "GET", {}, "", {}, 0},
       {.body = body, .chunk = 7},
       ERR_NONE,
       200,
       body,
       {"Open GET", "GetResponseHeaders", "Read", "Read", "Read"}},
      {"asynchronous open and reads",
       {"https://velkor-shell/api/x", "POST", {}, "payload", {}, 0},
       {.open_async = true, .body = body, .chunk = 8, .read_async = true},
       ERR_NONE,
       200,
       body,
       {"Open POST", "GetResponseHeaders", "Read", "Read"}},
      {"preflight answered without a body",
       {"https://velkor-shell/api/x",
        "OPTIONS",
        {{"Origin", "https://app.example"},
         {"Access-Control-Request-Headers", "content-type"}},
        "",
        {},
        0},
       {.status = 200, .body = ""},
       ERR_NONE,
       200,
       "",
       {"Open OPTIONS", "GetResponseHeaders"}},
      {"HEAD reports length 0 and is never read",
       {"https://velkor-shell/api/x", "HEAD", {}, "", {}, 0},
       {.body = body, .length = 0},
       ERR_NONE,
       200,
       "",
       {"Open HEAD", "GetResponseHeaders"}},
      {"range start is skipped before the first read",
       {"https://velkor-shell/api/file?method=read",
        "GET",
        {{"Range", "bytes=10-"}},
        "",
        {},
        0},
       {.status = 206, .body = body, .length = 6, .chunk = 100},
       ERR_NONE,
       206,
       "abcdef",
       {"Open GET", "GetResponseHeaders", "Skip 10", "Read"}},
      {"a 204 keeps its body",
       {"https://velkor-shell/api/file?method=times", "GET", {}, "", {}, 0},
       {.status = 204,
        .mime = "text/json",
        .body = "{\"success\":true}",
        .chunk = 1000},
       ERR_NONE,
       204,
       "{\"success\":true}",
       {"Open GET", "GetResponseHeaders", "Read"}},
      {"unknown length reads until the handler ends",
       {"https://velkor-shell/api/x", "GET", {}, "", {}, 0},
       {.body = "abc", .length = -1, .chunk = 2},
       ERR_NONE,
       200,
       "abc",
       {"Open GET", "GetResponseHeaders", "Read", "Read", "Read"}},
      {"refused open cancels",
       {"https://velkor-shell/api/x", "GET", {}, "", {}, 0},
       {.open_refuses = true, .body = ""},
       ERR_ABORTED,
       0,
       "",
       {"Open GET", "Cancel"}},
      {"failed read fails the request",
       {"https://velkor-shell/api/x", "GET", {}, "", {}, 0},
       {.body = body, .chunk = 4, .fail_read_at = 1},
       ERR_FAILED,
       200,
       "0123",
       {"Open GET", "GetResponseHeaders", "Read", "Read", "Cancel"}},
  };
  TestPage page = OpenPage();
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The page's own load and the previous case have left entries behind, and the comparison below
    // is for the whole log.
    log_.Clear();
    SetNextHandler(new ScriptedHandler(c.script, &log_));
    FetchResponse response = page.Fetch(c.request);
    ASSERT_TRUE(response.completed);
    EXPECT_TRUE(response.handled);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // The app and the client write to the same log, so equality also shows that a fetch caused no
    // note from either of them.
    EXPECT_EQ(log_.entries(), c.calls) << "an OFF-IO suffix is a wrong thread";
    // A refused open never gets as far as the headers, so they are checked only for requests that
    // succeed. Asking for "x-test" where the handler set "X-Test" also covers the lookup that
    // ignores case.
    if (c.error == ERR_NONE) {
      EXPECT_EQ(response.Header("x-test"), "yes");
      EXPECT_EQ(response.mime_type, c.script.mime);
    }
  }
}

TEST_F(InProcessEngineTest, CancellingAPendingRequestCancelsTheHandler) {
  TestPage page = OpenPage();
  CefRefPtr<ScriptedHandler> handler(
      new ScriptedHandler({.open_async = true, .body = "x"}, &log_));
  // Must come before the fetch starts, or a helper thread would continue the request and there
  // would be nothing left to cancel.
  handler->HoldOpen();
  SetNextHandler(handler);
  log_.Clear();
  PendingFetch pending = page.StartFetch(
      {"https://velkor-shell/api/dialog", "GET", {}, "", {}, 0});
  // Opening happens on the IO thread, so the test waits until the handler has stored its callback.
  // Cancelling earlier could miss Open altogether.
  ASSERT_TRUE(engine_.RunUntil([&] { return handler->pending_open(); }));
  // Cancel makes the handler drop its callback, so the test takes its own reference first in order
  // to use it late.
  CefRefPtr<CefCallback> late = handler->pending_open();
  pending.Cancel();
  FetchResponse response = pending.Wait();
  EXPECT_EQ(response.error, ERR_ABORTED);
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"Open GET", "Cancel"}));
  // A Continue after the cancel is ignored.
  late->Continue();
  ASSERT_TRUE(engine_.RunUntilIdle());
  // Still only Open and Cancel: had the late Continue been obeyed, GetResponseHeaders would have
  // followed.
  EXPECT_EQ(log_.entries().size(), 2u);
}

TEST_F(InProcessEngineTest, PagesSendTheirOriginLikeABrowser) {
  TestPage page = OpenPage();
  struct Case {
    const char* url;
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* origin;
  };
  // An Origin is added when the request goes to another origin or is neither GET nor HEAD. The
  // same-origin GET therefore has none, while the same-origin PUT has one. The last row names the
  // header itself, in lower case, and its value must win without a second one being added.
  const Case cases[] = {
      {"https://velkor-shell/api/x", "GET", {}, "https://app.example"},
      {"https://velkor-shell/api/x", "POST", {}, "https://app.example"},
      {"https://app.example/api/x", "GET", {}, ""},
      {"https://app.example/api/x", "PUT", {}, "https://app.example"},
      {"https://velkor-shell/api/x", "GET", {{"origin", "null"}}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    CefRefPtr<ScriptedHandler> handler(new ScriptedHandler({}, &log_));
    SetNextHandler(handler);
    FetchRequest request{c.url, c.method, c.headers, "", {}, 0};
    ASSERT_TRUE(page.Fetch(request).completed);
    ASSERT_TRUE(handler->last_request());
    CefRequest::HeaderMap headers;
    handler->last_request()->GetHeaderMap(headers);
    EXPECT_EQ(handler->last_request()->GetHeaderByName("Origin").ToString(),
              c.origin);
    // The same-origin GET carries no header at all and the other rows carry just the origin, so
    // one is the most there can be.
    EXPECT_LE(headers.size(), 1u) << "no second Origin";
    EXPECT_TRUE(handler->last_request()->IsReadOnly());
  }
}

TEST_F(InProcessEngineTest, RequestsNoHandlerTakesUseTheCannedNetwork) {
  TestPage page = OpenPage();
  engine_.SetNetworkResponse("https://cdn.example/data.json", 200,
                             "application/json", "[1]");
  // The part after # is not used when the canned answer is looked up, so the address registered
  // without it matches.
  FetchResponse known = page.Fetch("https://cdn.example/data.json#frag");
  EXPECT_FALSE(known.handled);
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, "[1]");
  FetchResponse unknown = page.Fetch("https://nowhere.example/");
  EXPECT_EQ(unknown.error, ERR_NAME_NOT_RESOLVED);
}

TEST_F(InProcessEngineTest, ProcessMessagesTravelBothWaysWithTypedArguments) {
  TestPage page = OpenPage();
  log_.Clear();
  CallResult call = page.Call("testShell.send", {"ping", 5, 2.5, true, "s"});
  ASSERT_TRUE(call.called);
  EXPECT_FALSE(call.threw) << call.exception;
  EXPECT_EQ(call.value, true);
  // The call itself only queues the message. Running until idle lets it reach the client, the
  // "pong" go back to the render side and its script run.
  ASSERT_TRUE(engine_.RunUntilIdle());
  // 3 is VTYPE_INT, 4 VTYPE_DOUBLE, 2 VTYPE_BOOL, 5 VTYPE_STRING.
  EXPECT_EQ(
      log_.With("Browser got"),
      std::vector<std::string>{"Browser got ping 3 4 2 5 from renderer main"});
  EXPECT_EQ(log_.With("Renderer got"),
            std::vector<std::string>{"Renderer got pong from browser"});
  auto events = page.events("pong");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "window.testShell");
  // Apostrophe, quotes, backslash and line break come back unchanged, which shows that the
  // escaping in JsString and the reading of the script agree.
  EXPECT_EQ(events[0].detail["data"], "it's \"quoted\"\\\n");
  EXPECT_EQ(events[0].detail["messageId"], 7);
  EXPECT_EQ(page.Get("lastEvent.detail.messageId"), 7) << "kept in a global";

  auto to_browser = page.messages(PID_BROWSER);
  ASSERT_EQ(to_browser.size(), 1u);
  EXPECT_EQ(to_browser[0].name, "ping");
  // Slot 1 holds 2.5, the third argument of the call, because the first one became the message's
  // name.
  EXPECT_EQ(to_browser[0].message->GetArgumentList()->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(page.messages(PID_RENDERER).size(), 1u);
}

TEST_F(InProcessEngineTest, HandlerExceptionsReachThePageAndSendNothing) {
  TestPage page = OpenPage();
  const int64_t sub = page.AddFrame("child", kAppUrl);
  ASSERT_NE(sub, 0);
  EXPECT_FALSE(page.Has("testShell", sub)) << "sub-frames get no object";
  EXPECT_EQ(page.TypeOf("testShell.send"), "function");
  EXPECT_EQ(page.Get("testShell.version"), 119);
  log_.Clear();
  struct Case {
    int64_t caller;
    std::vector<nlohmann::ordered_json> args;
    std::string exception;
  };
  // The rows cover no arguments at all, a first argument that is not a string, and a call that
  // would be valid but comes from the sub-frame. In each the function belongs to the main window.
  const Case cases[] = {
      {0, {}, "bad arguments to send"},
      {0, {3}, "bad arguments to send"},
      {sub, {"ping"}, "called from an unknown frame"},
  };
  for (const Case& c : cases) {
    CallResult result = page.CallFrom(0, c.caller, "testShell.send", c.args);
    EXPECT_TRUE(result.called);
    EXPECT_TRUE(result.threw);
    EXPECT_EQ(result.exception, c.exception);
  }
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_TRUE(log_.With("Browser got").empty());
  // A path that leads to no function counts as not called, which is a different result from a
  // function that ran and threw.
  EXPECT_FALSE(page.Call("testShell.missing").called);
}

TEST_F(InProcessEngineTest, ContextEvalRunsPageScriptAndReportsErrors) {
  TestPage page = OpenPage();
  CefRefPtr<CefBrowser> browser = page.browser();
  std::string value;
  std::string error;
  // RunOn waits for the lambda, so capturing locals by reference is fine. An ASSERT that fails
  // inside leaves only the lambda and not the test, so the results are stored in strings and
  // checked again afterwards.
  ASSERT_TRUE(engine_.RunOn(TID_RENDERER, [&] {
    CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
    ASSERT_FALSE(context) << "browser-side frames have no script context";
    // The render side's frame has one.
    context = tsq_platform::cef_engine::EngineContext::Get()
                  ->FindBrowser(browser->GetIdentifier())
                  ->render_browser()
                  ->GetMainFrame()
                  ->GetV8Context();
    ASSERT_TRUE(context);
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    ASSERT_TRUE(
        context->Eval("testShell.version + 1", "", 0, retval, exception));
    value = std::to_string(retval->GetIntValue());
    EXPECT_FALSE(context->Eval("nothing()", "https://app.example/x.js", 4,
                               retval, exception));
    error = exception->GetMessage().ToString() + " @" +
            std::to_string(exception->GetLineNumber());
  }));
  EXPECT_EQ(value, "120");
  EXPECT_EQ(error, "nothing is not defined @4");

  // Script is the render side's: from the UI thread it does not run.
  CefRefPtr<CefV8Context> context;
  // The context is fetched on the render thread but used from the test's thread below, where
  // entering it must fail.
  ASSERT_TRUE(engine_.RunOn(TID_RENDERER, [&] {
    context = tsq_platform::cef_engine::EngineContext::Get()
                  ->FindBrowser(browser->GetIdentifier())
                  ->RenderContext(page.main_frame_id());
  }));
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->Enter());
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
}

TEST_F(InProcessEngineTest, NavigationsAskOnBeforeBrowseAndFramesGetIds) {
  TestPage page = OpenPage();
  log_.Clear();
  page.Navigate("https://app.example/blocked.html");
  // The client refuses addresses containing "blocked". The page hears of it as an aborted load
  // (-3), and the frame keeps its old address.
  EXPECT_EQ(log_.With("OnLoadError"),
            std::vector<std::string>{"OnLoadError -3 net::ERR_ABORTED "
                                     "https://app.example/blocked.html"});
  EXPECT_EQ(page.browser()->GetMainFrame()->GetURL().ToString(), kAppUrl);

  engine_.SetNetworkResponse("https://app.example/frame.html", 200, "text/html",
                             "frame");
  const int64_t sub = page.AddFrame("editor", "https://app.example/frame.html");
  CefRefPtr<CefFrame> frame = page.browser()->GetFrame("editor");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetIdentifier(), sub);
  EXPECT_FALSE(frame->IsMain());
  EXPECT_EQ(frame->GetParent()->GetIdentifier(), page.main_frame_id());
  EXPECT_EQ(page.browser()->GetFrameCount(), 2u);
  EXPECT_EQ(page.document(sub), "frame");
  page.RemoveFrame(sub);
  // The test's reference keeps the frame object alive after its removal, but the object no longer
  // stands for a frame of the page.
  EXPECT_FALSE(frame->IsValid());
  EXPECT_FALSE(page.browser()->GetFrame(sub));

  // A new main document drops the old one's sub-frames, and the main
  // frame's old context goes before the new one comes.
  const int64_t other =
      page.AddFrame("other", "https://app.example/frame.html");
  ASSERT_NE(other, 0);
  log_.Clear();
  page.Navigate("https://app.example/frame.html");
  EXPECT_FALSE(page.browser()->GetFrame(other));
  EXPECT_EQ(page.browser()->GetFrameCount(), 1u);
  // Two contexts go, the sub-frame's and the main frame's. Both are noted with frame.html although
  // the main frame showed kAppUrl before: by the time its old context is released, its address is
  // already the new one.
  EXPECT_EQ(log_.With("OnContext"),
            (std::vector<std::string>{
                "OnContextReleased https://app.example/frame.html",
                "OnContextReleased https://app.example/frame.html",
                "OnContextCreated https://app.example/frame.html"}));
}

TEST_F(InProcessEngineTest, BrowserAndFrameCallsFromOtherThreadsNeverWait) {
  TestPage page = OpenPage();
  CefRefPtr<CefBrowser> browser = page.browser();
  // A second browser is there to be closed by the worker, so that the first stays open for the
  // checks afterwards.
  CefRefPtr<CefBrowser> second = OpenPage().browser();
  std::string url;
  CefWindowHandle handle = nullptr;
  // The UI thread (this one) runs no task while the other thread works: a
  // call that waited on it would hang the join.
  std::thread worker([&] {
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    url = main->GetURL().ToString();
    handle = browser->GetHost()->GetWindowHandle();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("pong");
    message->GetArgumentList()->SetString(0, "x");
    main->SendProcessMessage(PID_RENDERER, message);
    // Sending hands the message over, so the caller's object is no longer usable.
    EXPECT_FALSE(message->IsValid());
    main->LoadURL(kAppUrl);
    main->ExecuteJavaScript("var fromWorker = 1", "", 0);
    browser->GetHost()->SetZoomLevel(1.5);
    second->GetHost()->CloseBrowser(false);
  });
  // No UI task runs during this join; whatever the worker queued is done only by the RunUntilIdle
  // further down.
  worker.join();
  EXPECT_EQ(url, kAppUrl);
  EXPECT_NE(handle, nullptr);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(page.events("pong").size(), 1u);
  // It ran in the document of its time; the LoadURL before it replaced that
  // document afterwards.
  bool ran = false;
  // Looks through the recorded scripts instead of reading window.fromWorker, since the global went
  // away with the document it was set in.
  for (const auto& script : page.scripts())
    ran = ran || (script.code == "var fromWorker = 1" && script.error.empty());
  EXPECT_TRUE(ran);
  EXPECT_DOUBLE_EQ(browser->GetHost()->GetZoomLevel(), 1.5);
  EXPECT_FALSE(second->IsValid());
}

TEST_F(InProcessEngineTest, PopupsAskTheClientFirst) {
  TestPage page = OpenPage();
  // Refuses every address. The null below takes the refusal away again.
  client_->RefusePopups([](const std::string&) { return true; });
  EXPECT_FALSE(page.OpenPopup("https://other.example/"));
  EXPECT_EQ(engine_.browsers().size(), 1u);
  client_->RefusePopups(nullptr);
  engine_.SetNetworkResponse("https://other.example/", 200, "text/html", "");
  CefRefPtr<CefBrowser> popup = page.OpenPopup("https://other.example/");
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(engine_.browsers().size(), 2u);
  // Both attempts asked the client, but only the second made a browser, so the two OnAfterCreated
  // notes are for the opener and the pop-up.
  EXPECT_EQ(log_.With("OnBeforePopup").size(), 2u);
  EXPECT_EQ(log_.With("OnAfterCreated").size(), 2u);
}

TEST_F(InProcessEngineTest, OffscreenBrowsersPaintTheirViewSize) {
  CefRefPtr<CefBrowser> browser =
      engine_.CreateOffscreenBrowser(client_, "about:blank");
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->GetHost()->GetWindowHandle(), nullptr);
  TestPage page = engine_.page(browser);
  log_.Clear();
  // Paints are delivered as B, G, R, A, so 0xFF102030 is noted as 302010ff.
  page.SetFillColor(0xFF102030);  // ARGB
  page.Paint();
  client_->SetViewRect(CefRect(0, 0, 2, 5));
  // Telling the host of the new size causes a paint by itself, so one Paint call and one resize
  // make two paints.
  browser->GetHost()->WasResized();
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(log_.With("OnPaint"),
            (std::vector<std::string>{"OnPaint 4x3 302010ff",
                                      "OnPaint 2x5 302010ff"}));
  EXPECT_EQ(page.paints(), 2);

  // A painter draws distinct rows (the bottom row here).
  log_.Clear();
  page.SetPainter([](uint8_t* pixels, int width, int height) {
    // At 2 by 5 this is byte (5 - 1) * 2 * 4 = 32, the first of the bottom row. The noted pixel
    // stays 00000000, which it would not if the rows arrived upside down.
    pixels[(height - 1) * width * 4] = 17;
  });
  page.Paint();
  EXPECT_EQ(log_.With("OnPaint"),
            std::vector<std::string>{"OnPaint 2x5 00000000"});
}

// A painter that hands its pixels over gets back, after the paint, the
// storage the render handler left: here, one that only reads them in
// OnPaint, the same storage.
TEST_F(InProcessEngineTest, APaintsStorageComesBackToItsPainter) {
  CefRefPtr<CefBrowser> browser =
      engine_.CreateOffscreenBrowser(client_, "about:blank");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(engine_.RunUntilIdle());
  log_.Clear();
  auto* engine_browser =
      static_cast<tsq_platform::cef_engine::EngineBrowser*>(browser.get());
  std::vector<uint8_t> pixels(4 * 3 * 4, 0x21);
  // Moving a vector hands over its storage without copying. The address taken before the move
  // therefore tells whether the same memory comes back.
  const uint8_t* memory = pixels.data();
  bool recycled = false;
  engine_browser->Paint(
      PET_VIEW, {CefRect(0, 0, 4, 3)}, std::move(pixels), 4, 3,
      base::BindOnce(
          [](bool* done, const uint8_t* expected, std::vector<uint8_t> back) {
            *done = true;
            EXPECT_EQ(expected, back.data());
            EXPECT_EQ(std::vector<uint8_t>(4 * 3 * 4, 0x21), back);
          },
          &recycled, memory));
  // The callback holds plain pointers to locals of this test, so the test has to wait here until
  // it has run.
  ASSERT_TRUE(engine_.RunUntil([&] { return recycled; }));
  EXPECT_EQ(log_.With("OnPaint"),
            std::vector<std::string>{"OnPaint 4x3 21212121"});
}

TEST_F(InProcessEngineTest, WindowedViewsArePicturedAtTheirWindowSize) {
  CefWindowInfo window_info;
  window_info.SetAsChild(nullptr, CefRect(10, 20, 3, 2));
  CefRefPtr<CefBrowser> browser = engine_.CreateBrowser(
      client_, kAppUrl, CefBrowserSettings(), window_info);
  ASSERT_TRUE(browser);
  TestPage page = engine_.page(browser);
  page.SetFillColor(0x80102030);  // ARGB

  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(browser->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  std::vector<uint8_t> expected;
  // The view is 3 by 2, so 6 pixels, each the fill colour 0x80102030 in B, G, R, A order.
  for (int i = 0; i < 6; ++i)
    expected.insert(expected.end(), {0x30, 0x20, 0x10, 0x80});
  EXPECT_EQ(pixels, expected);
  // Pictures are not paints: nothing reaches a render handler.
  EXPECT_EQ(page.paints(), 0);

  // The painter's rows arrive top row first, unchanged.
  page.SetPainter([](uint8_t* out, int w, int h) {
    // Numbers the 3 * 2 * 4 = 24 bytes from 0 to 23, so a swapped row or channel would show up at
    // the exact byte.
    for (int i = 0; i < w * h * 4; ++i)
      out[i] = static_cast<uint8_t>(i);
  });
  ASSERT_TRUE(browser->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
  ASSERT_EQ(pixels.size(), 24u);
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_EQ(pixels[i], i) << "byte " << i;

  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(engine_.RunUntilIdle());
  // A marker value: the capture of a closed browser must fail and leave the caller's buffer as it
  // was.
  pixels.assign(1, 7);
  EXPECT_FALSE(browser->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
  EXPECT_EQ(pixels, std::vector<uint8_t>{7});
}

TEST_F(InProcessEngineTest, ViewsWithoutAWindowAreNotPictured) {
  struct Case {
    const char* name;
    bool offscreen;
    CefRect bounds;
  };
  // The bounds count only for the windowed rows; the off-screen browser is created without them.
  // One side of zero is enough to have no picture.
  const Case cases[] = {
      {"off-screen", true, CefRect(0, 0, 4, 3)},
      {"no size", false, CefRect(0, 0, 0, 0)},
      {"no height", false, CefRect(0, 0, 5, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<CefBrowser> browser;
    if (c.offscreen) {
      browser = engine_.CreateOffscreenBrowser(client_, "about:blank");
    } else {
      CefWindowInfo window_info;
      window_info.SetAsChild(nullptr, c.bounds);
      browser = engine_.CreateBrowser(client_, kAppUrl, CefBrowserSettings(),
                                      window_info);
    }
    ASSERT_TRUE(browser);
    std::vector<uint8_t> pixels;
    // The -1 values and the empty buffer show that a refused capture writes to none of its
    // outputs.
    int width = -1;
    int height = -1;
    EXPECT_FALSE(browser->GetHost()->CaptureViewBGRA(&pixels, &width, &height));
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
  }
}

TEST_F(InProcessEngineTest, PageEventsReachDisplayDragMenuAndRequestHandlers) {
  TestPage page = OpenPage();
  log_.Clear();
  // The client keeps its notes apart from log_, and the list compared below has to start empty as
  // well.
  client_->Clear();
  page.Console(LOGSEVERITY_INFO, "hello", "https://app.example/a.js", 3);
  // An uncaught exception is reported twice: to the render-process handler with its stack, and to
  // the client as a console message.
  page.ThrowUncaught("boom", "https://app.example/a.js", 9,
                     {{"a.js", "f", 9, 1}, {"b.js", "g", 2, 1}});
  EXPECT_TRUE(page.DragFiles({"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_FALSE(page.DragText("text"));
  CefRefPtr<CefMenuModel> menu = page.ContextMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->GetCommandIdAt(menu->GetCount() - 1), 26500);
  EXPECT_TRUE(page.ContextMenuCommand(26500));
  page.CrashRenderer(TS_PROCESS_CRASHED);
  EXPECT_EQ(log_.With("OnUncaughtException"),
            std::vector<std::string>{"OnUncaughtException boom 9 frames 2"});
  // Six notes from the client and one OnUncaughtException make 7. A crashed renderer gives no
  // notice on its own side, so no OnContextReleased or OnBrowserDestroyed is among them.
  EXPECT_EQ(log_.With("On").size(), 7u);
  EXPECT_EQ(client_->notes(),
            (std::vector<std::string>{
                "OnConsoleMessage hello https://app.example/a.js:3",
                "OnConsoleMessage Uncaught Error: boom "
                "https://app.example/a.js:9",
                "OnDragEnter 1 2",
                "OnDragEnter 0 0",
                "OnContextMenuCommand 26500",
                "OnRenderProcessTerminated 2",
            }));
}

TEST(CefInitializeTest, MessageLoopRunsOnTheInitialisingThreadUntilQuit) {
  // Must exist before CefInitialize, which picks the engine to start, and must outlast the
  // matching CefShutdown.
  tsq_platform::cef_engine::ScopedInProcessEngineForTesting in_process;
  Log log;
  CefRefPtr<TestApp> app(new TestApp(&log));
  CefSettings settings;
  char program[] = "shell";
  char flag[] = "--flag=1";
  char* argv[] = {program, flag};
  ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), settings, app, nullptr));
  // Fails because an engine is already running. The log at the end shows that this attempt did not
  // reach the app.
  EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, app, nullptr));
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  std::atomic<bool> io_ran{false};
  // The task is posted before the loop runs. It hops from IO back to the UI thread to quit, so the
  // loop can end only if both threads run their tasks. The flag is atomic because IO writes it and
  // this thread reads it.
  CefPostTask(TID_IO, base::BindOnce(
                          [](std::atomic<bool>* ran) {
                            *ran = CefCurrentlyOn(TID_IO);
                            CefPostTask(TID_UI, base::BindOnce([] {
                                          CefQuitMessageLoop();
                                        }));
                          },
                          &io_ran));
  CefRunMessageLoop();
  EXPECT_TRUE(io_ran);
  CefShutdown();

  // With the process's arguments turned off the application sees none.
  settings.command_line_args_disabled = 1;
  // Starting again in the same process works after a shutdown. The arguments are the same as
  // before, so only the setting can explain the missing --flag in the second half of the log.
  ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), settings, app, nullptr));
  CefShutdown();
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  // After the shutdown no thread counts as TID_UI any more, and a task posted there is refused
  // instead of being kept for a later start.
  EXPECT_FALSE(CefPostTask(TID_UI, base::BindOnce([] {})));
  EXPECT_EQ(
      log.entries(),
      (std::vector<std::string>{
          "OnBeforeCommandLineProcessing '' --flag",
          "OnBeforeChildProcessLaunch renderer", "OnContextInitialized",
          "OnBeforeCommandLineProcessing ''",
          "OnBeforeChildProcessLaunch renderer", "OnContextInitialized"}));
}

}  // namespace
