#include "shell/http_server/preview_server.h"

#include <string>

#include "shell/core/logging.h"
#include "shell/core/utils.h"
#include "shell/http_server/mongoose_wrapper.h"

namespace tsq_shell::http_server {

PreviewServer::PreviewServer(std::unique_ptr<MongooseWrapper> wrapper)
    : mongoose_wrapper_(std::move(wrapper)) {}

PreviewServer::~PreviewServer() {
  // The thread uses this object; it must end before the members go.
  if (state() == STARTED)
    Stop();
}

bool PreviewServer::StartServer(const char* folder) {
  if (!mongoose_wrapper_)
    return false;
  if (!folder || !*folder) {
    TSQ_LOG(ERROR) << "Invalid document root passed to StartServer()";
    return false;
  }
  int port = GetAvailablePort();
  if (port == -1) {
    TSQ_LOG(ERROR) << "Preview server failed to find available port";
    return false;
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (!mongoose_wrapper_->Start(folder, this, address.c_str(),
                                &ForwardEventToServer<PreviewServer>)) {
    TSQ_LOG(ERROR) << "Failed to start preview server";
    return false;
  }
  // Both values are set before Start() because the server thread reads port_ for each Host check;
  // setting them later would race with the first request.
  port_ = port;
  base_url_ = "http://localhost:" + std::to_string(port) + "/";
  TSQ_LOG(INFO) << "Started preview server on port " << port << " with url "
                << base_url_;
  return Start();
}

int PreviewServer::GetAvailablePort() {
  return core::FindAvailablePort();
}

void PreviewServer::Run() {
  while (!stop_requested())
    mongoose_wrapper_->Poll();
  mongoose_wrapper_->FreeMongooseManager();
}

void PreviewServer::EventHandler(mg_connection* connection,
                                 int event,
                                 void* event_data) {
  if (event != MG_EV_HTTP_MSG || !connection || !event_data)
    return;
  auto* message = static_cast<mg_http_message*>(event_data);
  struct mg_str* fetch_site = mg_http_get_header(message, "Sec-Fetch-Site");
  // Clients that don't send this header are let through to the Host check. A header value is not
  // null-terminated, hence the copy before the comparison.
  if (fetch_site) {
    std::string value(fetch_site->buf, fetch_site->len);
    if (mg_casecmp(value.c_str(), "cross-site") == 0) {
      mongoose_wrapper_->SendNotFoundResponse(connection);
      return;
    }
  }
  if (!IsAddressedToThisServer(message)) {
    mongoose_wrapper_->SendNotFoundResponse(connection);
    return;
  }
  mongoose_wrapper_->ServeHttpRequest(connection, message);
}

bool PreviewServer::IsAddressedToThisServer(mg_http_message* message) const {
  struct mg_str* host = mg_http_get_header(message, "Host");
  if (!host)
    return false;
  // The port is part of the comparison. With port 8123, "LOCALHOST:8123" passes, while "localhost"
  // and "localhost:81230" are refused.
  std::string port = ":" + std::to_string(port_);
  for (const char* name : {"localhost", "127.0.0.1"}) {
    std::string expected = name + port;
    if (mg_strcasecmp(*host, mg_str(expected.c_str())) == 0)
      return true;
  }
  return false;
}

}  // namespace tsq_shell::http_server
