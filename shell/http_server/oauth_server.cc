/*
 * Runs the sign-in redirect listener on a thread of its own and hands the query of a matching
 * request to the browser's renderer process. StartServer() opens the listener on the calling
 * thread and then starts the new one, where Run() polls until a stop is requested. EventHandler()
 * is called from within those polls and chooses between redirect and 404. run_state_ is atomic
 * because the server thread writes it while other threads may read it.
 */
#include "shell/http_server/oauth_server.h"

#include <string>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_process_message.h"
#include "shell/core/logging.h"
#include "shell/http_server/mongoose_wrapper.h"

namespace tsq_shell {

namespace {

constexpr char kOAuthResponseMessage[] = "oauthResponse";

}  // namespace

OAuthServer::OAuthServer(CefRefPtr<CefBrowser> browser)
    : browser_(std::move(browser)) {}

OAuthServer::~OAuthServer() {
  // The thread uses this object; it must end before the members go.
  if (state() == STARTED)
    Stop();
}

void OAuthServer::Run() {
  while (!stop_requested())
    mongoose_wrapper_->Poll();
  run_state_ = kStopped;
  mongoose_wrapper_->FreeMongooseManager();
}

bool OAuthServer::StartServer(int port, const std::string& root_directory) {
  // A server runs once: kStopped is refused just like kRunning, so a restart needs a new
  // OAuthServer. A missing wrapper or a listener that fails to open changes neither value, and the
  // same object may then be tried again.
  if (run_state_ != kNotStarted || state() != NOT_STARTED) {
    TSQ_LOG(ERROR) << "StartServer(): the oauth server is already running.";
    return false;
  }
  mongoose_wrapper_ = CreateServer();
  if (!mongoose_wrapper_) {
    TSQ_LOG(ERROR)
        << "mongoose_wrapper_ failed to instantiate in StartServer()";
    return false;
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (!mongoose_wrapper_->Start(
          root_directory.c_str(), this, address.c_str(),
          &http_server::ForwardEventToServer<OAuthServer>)) {
    TSQ_LOG(ERROR) << "Failed to open the OAuth server's listener on port "
                   << port;
    mongoose_wrapper_.reset();
    return false;
  }
  TSQ_LOG(INFO) << "Started OAuth server on port " << port
                << " with url http://" << address;
  // Set before Start(), because the new thread may finish at once and store kStopped; setting
  // kRunning afterwards would overwrite that.
  run_state_ = kRunning;
  if (!Start()) {
    run_state_ = kStopped;
    // Run() normally frees this at its end, but without a thread it never runs.
    mongoose_wrapper_->FreeMongooseManager();
    return false;
  }
  return true;
}

std::unique_ptr<http_server::MongooseWrapper> OAuthServer::CreateServer() {
  return std::make_unique<http_server::MongooseWrapper>();
}

void OAuthServer::EventHandler(mg_connection* connection,
                               int event,
                               void* event_data) {
  if (event != MG_EV_HTTP_MSG || !connection || !event_data)
    return;
  auto* message = static_cast<mg_http_message*>(event_data);
  if (mongoose_wrapper_->RequestMatchesUri(message, kOAuthRedirectPath)) {
    std::string query;
    // On success the wrapper has already answered with the redirect, so this branch must not send
    // a second response.
    if (mongoose_wrapper_->ExtractRequestQueryAndRedirect(connection, message,
                                                          &query)) {
      NotifyBrowser(query);
    } else {
      // Without a query there is nothing to pass on; answering keeps the
      // browser from waiting on an open connection.
      mongoose_wrapper_->SendNotFoundResponse(connection);
    }
    return;
  }
  mongoose_wrapper_->SendNotFoundResponse(connection);
  TSQ_LOG(WARNING) << "OAuthServer EventHandler: the request didn't match the "
                      "required uri path. Send a 404 response back.";
}

void OAuthServer::NotifyBrowser(const std::string& query) {
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(kOAuthResponseMessage);
  message->GetArgumentList()->SetString(0, CefString(query));
  if (!browser_)
    return;
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  if (frame)
    frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace tsq_shell
