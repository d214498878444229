/*
 * Drives one page of a real browser and answers its requests from inside the test. Start launches
 * the browser, attaches a session to the first page and turns interception on; it must succeed
 * before Load or Eval is used. A paused request reaches OnRequest on the client's reader thread,
 * is recorded, and is offered to the handler, then to the canned responses, and otherwise gets a
 * 404. mutex_ guards the canned map, the handler and the request log, which that thread shares
 * with the test's.
 */
#include "platform/devtools/test/browser_test_page.h"

#include "platform/devtools/command_batch.h"
#include "platform/devtools/event_waiter.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/page_commands.h"
#include "platform/devtools/targets.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {

BrowserTestPage::BrowserTestPage() = default;

BrowserTestPage::~BrowserTestPage() {
  // The browser goes first: once it is shut down, its pipe's reader has
  // ended, and with it any late request's handler, which reaches the
  // interceptor through this member (an interceptor reset first left a
  // request arriving meanwhile, such as the page's icon, a null one).
  if (browser_)
    browser_->Shutdown();
  interceptor_.reset();
}

bool BrowserTestPage::Start(LaunchOptions options,
                            std::string* error,
                            std::vector<FetchPattern> extra_patterns) {
  browser_ = BrowserProcess::Launch(options, error);
  if (!browser_)
    return false;
  std::vector<TargetInfo> pages;
  if (!ListPageTargets(browser_->browser_session(), &pages, error))
    return false;
  if (pages.empty()) {
    *error = "the browser has no page";
    return false;
  }
  target_id_ = pages.front().target_id;
  std::string session =
      AttachToTarget(browser_->browser_session(), target_id_, error);
  if (session.empty())
    return false;
  page_ = DevToolsSession(browser_->client(), session);
  // The interceptor must exist before interception is enabled below, because OnRequest
  // dereferences it. The callback keeps a bare `this`, so the object must outlive the reader
  // thread.
  interceptor_ = std::make_unique<FetchInterceptor>(
      page_, [this](PausedRequest request) { OnRequest(std::move(request)); });
  std::vector<FetchPattern> patterns = {
      {std::string(kAppOrigin) + "/*", "", "Request"},
      {std::string(kApiOrigin) + "/*", "", "Request"}};
  patterns.insert(patterns.end(), extra_patterns.begin(), extra_patterns.end());
  // Each reply is checked before the next command goes out, so `error` names the command that
  // failed. Load depends on Page.enable: without it no load event is delivered.
  for (const Command& command :
       {FetchInterceptor::EnableCommand(patterns), Command{"Page.enable"},
        Command{"Runtime.enable"}}) {
    Reply reply = page_.Call(command.method, command.params);
    if (!reply.ok()) {
      *error = command.method + " failed: " + reply.error_message;
      return false;
    }
  }
  return true;
}

void BrowserTestPage::Serve(const std::string& url, CannedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second response for the same URL replaces the first. OnRequest looks up the whole URL, so
  // one served for "/a" does not answer "/a?x=1".
  canned_[url] = std::move(response);
}

void BrowserTestPage::ServeHtml(const std::string& url,
                                const std::string& html) {
  Serve(url, {200, {{"Content-Type", "text/html; charset=utf-8"}}, html});
}

// A request already being handled keeps its own copy of the old handler, which may therefore still
// run after this returns.
void BrowserTestPage::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<PausedRequest> BrowserTestPage::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the caller can walk it while more requests arrive.
  return requests_;
}

bool BrowserTestPage::Load(const std::string& url, std::string* error) {
  // The waiter is made before navigating, since a fast page can fire its load event before
  // Navigate returns.
  EventWaiter loaded(page_, "Page.loadEventFired");
  NavigationResult result;
  if (!Navigate(page_, url, &result, error))
    return false;
  if (!loaded.Wait(std::chrono::seconds(30))) {
    *error = "no load event for " + url;
    return false;
  }
  return true;
}

nlohmann::json BrowserTestPage::Eval(const std::string& expression,
                                     std::chrono::milliseconds timeout) {
  Reply reply = page_.Call("Runtime.evaluate",
                           {{"expression", expression},
                            {"awaitPromise", true},
                            {"returnByValue", true}},
                           timeout);
  // A failed call takes the same shape as a script error, so a test has one key to look for.
  if (!reply.ok())
    return {{"exception", reply.error_message}};
  if (const nlohmann::json* details =
          FindField(reply.result, "exceptionDetails")) {
    const nlohmann::json* exception = FindField(*details, "exception");
    return {{"exception", exception ? StringField(*exception, "description")
                                    : StringField(*details, "text")}};
  }
  // An expression that gives undefined has no "value" field, so it yields a JSON null, just as
  // null itself does.
  const nlohmann::json* result = FindField(reply.result, "result");
  const nlohmann::json* value = result ? FindField(*result, "value") : nullptr;
  return value ? *value : nlohmann::json();
}

bool BrowserTestPage::WaitForValue(const std::string& expression,
                                   const nlohmann::json& expected,
                                   std::chrono::milliseconds timeout) {
  // A script error compares as an ordinary unequal value, so an expression that throws until the
  // page is ready does not end the wait.
  return tsq_testing::WaitUntil([&] { return Eval(expression) == expected; },
                                timeout, std::chrono::milliseconds(10));
}

HeaderList BrowserTestPage::CorsHeaders() {
  // Scripts on the app's origin can read a non-standard response header only if it is exposed
  // here, so a test that checks another one must add it.
  return {{"Access-Control-Allow-Origin", kAppOrigin},
          {"Access-Control-Allow-Methods",
           "GET, POST, PUT, DELETE, PATCH, OPTIONS, HEAD"},
          {"Access-Control-Allow-Headers", "Content-Type, X-Test, Range"},
          {"Access-Control-Expose-Headers",
           "Content-Range, X-Method, X-Body-Size"}};
}

void BrowserTestPage::OnRequest(PausedRequest request) {
  Handler handler;
  CannedResponse canned;
  bool found = false;
  {
    // The lock covers only the recording and the copies. The handler runs after it is released and
    // may call Serve, SetHandler or requests() without deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
    auto it = canned_.find(request.url);
    if (it != canned_.end()) {
      canned = it->second;
      found = true;
    }
  }
  // A handler that returns true takes over the answer: nothing below fulfills the request. One
  // that returns false must leave it unanswered, as it is fulfilled below.
  if (handler && handler(request, *interceptor_))
    return;
  if (found) {
    interceptor_->Fulfill(request.request_id, canned.status, canned.headers,
                          canned.body);
    return;
  }
  // Unexpected URLs are answered too, since a paused request would otherwise hang and could hold
  // back the page's load event.
  interceptor_->Fulfill(request.request_id, 404,
                        {{"Content-Type", "text/plain"}}, "not found");
}

}  // namespace tsq_platform::devtools
