// A browser with one page whose requests to made-up https hosts are
// answered by the test, for tests that drive a real Chromium.
//
// Owned by the test, used from the test's thread. The request handler runs
// on the client's reader thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_TEST_BROWSER_TEST_PAGE_H_
#define TSQ_PLATFORM_DEVTOOLS_TEST_BROWSER_TEST_PAGE_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/browser_process.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/fetch_interceptor.h"

namespace tsq_platform::devtools {

// The page's own origin and a second, cross-origin host for its API calls.
inline constexpr char kAppOrigin[] = "https://app.example";
inline constexpr char kApiOrigin[] = "https://api.example";

struct CannedResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
};

class BrowserTestPage {
 public:
  // Answers a paused request and returns true, or returns false to leave it
  // to the canned responses.
  using Handler =
      std::function<bool(const PausedRequest&, const FetchInterceptor&)>;

  BrowserTestPage();
  ~BrowserTestPage();

  // Starts the browser, attaches to its first page and intercepts both
  // hosts (and `extra_patterns`). Returns false with `error` set.
  bool Start(LaunchOptions options,
             std::string* error,
             std::vector<FetchPattern> extra_patterns = {});

  // Answers GET (and every other method) of `url` with `response`.
  void Serve(const std::string& url, CannedResponse response);
  void ServeHtml(const std::string& url, const std::string& html);
  void SetHandler(Handler handler);

  // Every request paused so far, in order.
  std::vector<PausedRequest> requests() const;

  // Navigates the page and waits for its load event.
  bool Load(const std::string& url, std::string* error);

  // Evaluates `expression` in the main frame, awaiting a promise, and
  // returns its value; an exception becomes {"exception": text}.
  nlohmann::json Eval(
      const std::string& expression,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Evaluates `expression` until it gives `expected`, for at most `timeout`:
  // for effects the browser delivers after answering the command that
  // caused them, with no event to wait for.
  bool WaitForValue(
      const std::string& expression,
      const nlohmann::json& expected,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  BrowserProcess* browser() const { return browser_.get(); }
  DevToolsClient* client() const { return browser_->client(); }
  const DevToolsSession& page() const { return page_; }
  const std::string& target_id() const { return target_id_; }
  FetchInterceptor* interceptor() const { return interceptor_.get(); }

  // CORS headers that let the app's origin read an API response.
  static HeaderList CorsHeaders();

 private:
  void OnRequest(PausedRequest request);

  std::unique_ptr<BrowserProcess> browser_;
  DevToolsSession page_;
  std::string target_id_;
  std::unique_ptr<FetchInterceptor> interceptor_;

  mutable std::mutex mutex_;
  std::map<std::string, CannedResponse> canned_;
  Handler handler_;
  std::vector<PausedRequest> requests_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TEST_BROWSER_TEST_PAGE_H_
