#ifndef TSQ_SHELL_HTTP_SERVER_OAUTH_MANAGER_H_
#define TSQ_SHELL_HTTP_SERVER_OAUTH_MANAGER_H_

#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

class OAuthServer;

// Owns the sign-in redirect server, of which at most one runs. Reference
// counted: the CEF client holds it from the first "/api/oauth" request until
// the main browser closes, and each request's worker thread holds it while
// it works, so that closing the browser cannot free it under a running
// request. StartServer() and StopServer() run on worker threads and on the
// UI thread; one lock, the server lock, serialises them and is held while a
// server starts or stops (joining its thread: at most one poll of 100 ms
// plus a request in progress).
class OAuthManager : public base::RefCountedThreadSafe<OAuthManager> {
 public:
  enum StartResult : int {
    kStarted = 1,
    kStartFailed = 2,
    kAlreadyRunning = 3,
  };

  // |browser| receives the sign-in answers; |root_directory| is passed to
  // the listener and must not be empty (nothing is served from it).
  static scoped_refptr<OAuthManager> Create(CefRefPtr<CefBrowser> browser,
                                            const std::string& root_directory);

  OAuthManager(const OAuthManager&) = delete;
  OAuthManager& operator=(const OAuthManager&) = delete;

  // Starts a server on a free port and stores the port in |*port| (also
  // when the start fails after a port was found). kAlreadyRunning when a
  // server exists; kStartFailed, logged, for a null |port|, a manager
  // without root directory or browser, or a server that does not start.
  // Blocks while the server starts.
  virtual int StartServer(int* port);

  // Stops (joins) and deletes the server. True when there was one. Blocks.
  virtual bool StopServer();

  // A TCP port that was free a moment ago, or -1.
  virtual int GetAvailablePort();

  // A new, unstarted server for the manager's browser.
  virtual std::unique_ptr<OAuthServer> CreateOAuthServer();

 protected:
  OAuthManager(CefRefPtr<CefBrowser> browser, std::string root_directory);
  // Stops the server when one is still running. Must not run on the
  // server's own thread.
  virtual ~OAuthManager();

  CefRefPtr<CefBrowser> browser() const { return browser_; }

 private:
  friend class base::RefCountedThreadSafe<OAuthManager>;

  const CefRefPtr<CefBrowser> browser_;
  const std::string root_directory_;
  core::Mutex server_lock_;
  std::unique_ptr<OAuthServer> server_;  // Guarded by server_lock_.
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_HTTP_SERVER_OAUTH_MANAGER_H_
