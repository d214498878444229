#ifndef TSQ_SHELL_HTTP_SERVER_OAUTH_SERVER_H_
#define TSQ_SHELL_HTTP_SERVER_OAUTH_SERVER_H_

#include <atomic>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/mongoose/mongoose.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

namespace http_server {
class MongooseWrapper;
}

// The path the sign-in provider sends the user's browser back to.
inline constexpr char kOAuthRedirectPath[] = "/tmggyXhgoguex_7446406";

// The local redirect server of sign-in: a thread that runs one listener on
// 127.0.0.1 and answers one path. A redirect there that carries a query is
// sent on to the hosted success page, and its query (the authorisation
// answer) goes to the web app as the process message "oauthResponse". Every
// other request gets the plain 404 refusal. Owned by the OAuthManager, which
// starts it on a handler's worker thread and stops it from there or from the
// UI thread; after the start only the server's own thread uses the listener.
// The query is never logged: it carries the authorisation code.
class OAuthServer : public core::StoppableThread {
 public:
  enum RunState : int {
    kNotStarted = 0,
    kRunning = 1,
    // Set by the thread when its loop has ended.
    kStopped = 2,
  };

  // |browser| receives the answer's message; it may be null, in which case
  // answers are dropped.
  explicit OAuthServer(CefRefPtr<CefBrowser> browser);
  OAuthServer(const OAuthServer&) = delete;
  OAuthServer& operator=(const OAuthServer&) = delete;
  // Stops the thread first when it is still running.
  ~OAuthServer() override;

  void Run() override;

  // Opens the listener on 127.0.0.1:|port| and starts the thread.
  // |root_directory| must not be empty; nothing is served from it. Returns
  // false, logging why, when the server was started before or the listener
  // cannot be opened.
  virtual bool StartServer(int port, const std::string& root_directory);

  // A new wrapper for the listener; null when none can be made.
  virtual std::unique_ptr<http_server::MongooseWrapper> CreateServer();

  // Answers one complete request; other events are ignored. Server thread.
  void EventHandler(mg_connection* connection, int event, void* event_data);

  // Sends |query| to the main frame of the browser as "oauthResponse". Any
  // thread; does not wait for the UI thread.
  void NotifyBrowser(const std::string& query);

  RunState run_state() const { return run_state_.load(); }

 private:
  CefRefPtr<CefBrowser> browser_;
  std::unique_ptr<http_server::MongooseWrapper> mongoose_wrapper_;
  std::atomic<RunState> run_state_{kNotStarted};
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_HTTP_SERVER_OAUTH_SERVER_H_
