// Request interception on one session with the Fetch domain: the browser
// pauses each request that matches a pattern and the owner answers it with a
// response of its own, lets it continue (possibly to another URL), or fails
// it. Every paused request must be answered exactly once, or the page waits
// for it forever.
//
// Interception is per session: an out-of-process iframe's requests pause
// only on that frame's own session, which needs its own interceptor.
//
// Ownership: the engine owns one interceptor per session; the client must
// outlive it. Threads: the handler runs on the client's reader thread; the
// answering methods may be called from any thread, at any later time. The
// destructor waits for a running handler.
#ifndef TSQ_PLATFORM_DEVTOOLS_FETCH_INTERCEPTOR_H_
#define TSQ_PLATFORM_DEVTOOLS_FETCH_INTERCEPTOR_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/command_batch.h"
#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
bool HeaderNameEquals(std::string_view a, std::string_view b);

// The value of the first header named `name` (ASCII case-insensitive), or
// nothing.
std::optional<std::string> FindHeader(const HeaderList& headers,
                                      std::string_view name);

// One "Fetch.requestPaused" event.
struct PausedRequest {
  std::string session_id;
  std::string request_id;
  std::string url;
  std::string method;
  HeaderList headers;
  // "Document", "XHR", "Fetch", "Image", "Preflight", ...
  std::string resource_type;
  std::string frame_id;
  std::string network_id;
  bool has_post_data = false;
  // The upload, decoded from the base64 "postDataEntries" and joined. Only
  // when no entries came does the "postData" text stand in; it is lossy for
  // binary bodies.
  std::string post_data;
  // False when the body is not all here: an entry without bytes (a file
  // part), an undecodable entry, or only the lossy text. `post_data` is then
  // empty or not to be trusted byte for byte.
  bool post_data_complete = true;
  // Set when the request is paused at the response stage.
  std::optional<int> response_status;
  HeaderList response_headers;
};

// Reads a "Fetch.requestPaused" parameter object. Returns false when it has
// no request id, which the browser never omits; other missing fields stay
// empty.
bool ParsePausedRequest(const nlohmann::json& params, PausedRequest* request);

// A CORS preflight: OPTIONS with Access-Control-Request-Method. Preflights of
// cross-origin requests to intercepted hosts pause like any request and must
// be answered.
bool IsCorsPreflight(const PausedRequest& request);

struct FetchPattern {
  // Wildcards '*' and '?'; empty matches every URL.
  std::string url_pattern;
  // Empty matches every type.
  std::string resource_type;
  // "Request" or "Response".
  std::string request_stage = "Request";
};

// What continueRequest may change; unset fields keep the original.
struct ContinueOverrides {
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::optional<HeaderList> headers;
};

// The parameter text of "Fetch.fulfillRequest", with the body encoded
// straight into it.
std::string FulfillParams(std::string_view request_id,
                          int status,
                          const HeaderList& headers,
                          std::string_view body);

class FetchInterceptor {
 public:
  // Runs on the reader thread for each paused request. It must not wait for
  // the browser; answering at once from the handler is the fastest path.
  using Handler = std::function<void(PausedRequest request)>;

  // Subscribes to the session's paused requests. Nothing pauses before
  // Enable().
  FetchInterceptor(DevToolsSession session, Handler handler);
  ~FetchInterceptor();

  FetchInterceptor(const FetchInterceptor&) = delete;
  FetchInterceptor& operator=(const FetchInterceptor&) = delete;

  const DevToolsSession& session() const { return session_; }

  // The "Fetch.enable" command for `patterns`. Enable it before the first
  // navigation of the target, or its first requests go past.
  static Command EnableCommand(const std::vector<FetchPattern>& patterns);

  // Answers with a response of our own. `body` may be empty. A 204 or 304
  // keeps its body here; what the page then sees is the browser's business.
  void Fulfill(std::string_view request_id,
               int status,
               const HeaderList& headers,
               std::string_view body,
               ReplyCallback done = {}) const;

  // Lets the request go on, changed by `overrides`. A changed URL is not
  // visible to the page.
  void Continue(std::string_view request_id,
                const ContinueOverrides& overrides = {},
                ReplyCallback done = {}) const;

  // Fails the request with a network error reason ("Failed", "Aborted",
  // "AccessDenied", "BlockedByClient", ...).
  void Fail(std::string_view request_id,
            std::string_view reason = "Failed",
            ReplyCallback done = {}) const;

 private:
  const DevToolsSession session_;
  SubscriptionId subscription_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_FETCH_INTERCEPTOR_H_
