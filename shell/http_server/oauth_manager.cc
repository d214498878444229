/*
 * Starts and stops the single sign-in redirect server on request. StartServer() finds a port,
 * creates a server and keeps it only once it runs; StopServer() ends and deletes it, after which a
 * new start is possible. Both work on server_ under the same lock, so overlapping calls take
 * turns.
 */
#include "shell/http_server/oauth_manager.h"

#include "platform/cef/cef_browser.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"
#include "shell/http_server/oauth_server.h"

namespace tsq_shell {

scoped_refptr<OAuthManager> OAuthManager::Create(
    CefRefPtr<CefBrowser> browser,
    const std::string& root_directory) {
  return scoped_refptr<OAuthManager>(
      new OAuthManager(std::move(browser), root_directory));
}

OAuthManager::OAuthManager(CefRefPtr<CefBrowser> browser,
                           std::string root_directory)
    : browser_(std::move(browser)),
      root_directory_(std::move(root_directory)) {}

OAuthManager::~OAuthManager() {
  // A virtual call in a destructor does not reach a subclass's override, so this class's
  // StopServer() runs.
  StopServer();
}

int OAuthManager::StartServer(int* port) {
  if (!port) {
    TSQ_LOG(ERROR) << "Invalid parameters in StartServer()";
    return kStartFailed;
  }
  if (root_directory_.empty() || !browser_) {
    TSQ_LOG(ERROR) << "Root directory is empty or browser to notify is null "
                      "in StartServer().";
    return kStartFailed;
  }
  // Held from the check to the assignment, so two callers cannot both find no server and start one
  // each.
  core::MutexLock lock(&server_lock_);
  if (server_)
    return kAlreadyRunning;
  *port = GetAvailablePort();
  // The caller's |*port| holds -1 after this failure, but stays untouched when a server already
  // runs.
  if (*port == -1) {
    TSQ_LOG(ERROR) << "OAuth server failed to find an available port";
    return kStartFailed;
  }
  std::unique_ptr<OAuthServer> server = CreateOAuthServer();
  if (!server) {
    TSQ_LOG(ERROR) << "An OAuth server could not be created.";
    return kStartFailed;
  }
  // A server that did not start is dropped, so a later start tries again.
  if (!server->StartServer(*port, root_directory_))
    return kStartFailed;
  server_ = std::move(server);
  return kStarted;
}

bool OAuthManager::StopServer() {
  core::MutexLock lock(&server_lock_);
  if (!server_)
    return false;
  server_->Stop();
  server_.reset();
  return true;
}

int OAuthManager::GetAvailablePort() {
  return core::FindAvailablePort();
}

std::unique_ptr<OAuthServer> OAuthManager::CreateOAuthServer() {
  return std::make_unique<OAuthServer>(browser_);
}

}  // namespace tsq_shell
