/*
 * Runs a Mongoose manager on a background thread and passes complete HTTP messages to the handler.
 * Start() sets up the manager before the thread exists; from then on that thread alone polls and
 * frees it.
 */
#include "platform/mongoose/test/polled_server.h"

namespace tsq_mongoose::test {

PolledServer::PolledServer(Handler handler) : handler_(std::move(handler)) {}

PolledServer::~PolledServer() {
  Stop();
}

bool PolledServer::Start(int port, int request_deadline_ms) {
  mg_mgr_init(&mgr_);
  mgr_.userdata = this;
  if (request_deadline_ms > 0)
    mg_mgr_set_request_deadline(&mgr_, request_deadline_ms);
  std::string address = "127.0.0.1:" + std::to_string(port);
  mg_connection* listener =
      mg_http_listen(&mgr_, address.c_str(), &PolledServer::OnEvent, nullptr);
  if (!listener) {
    mg_mgr_free(&mgr_);
    return false;
  }
  // With port 0 the system picks the number, so it is read back from the listener.
  port_ = listener->port;
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_)
      mg_mgr_poll(&mgr_, 20);
    mg_mgr_free(&mgr_);
  });
  return true;
}

void PolledServer::Stop() {
  if (!thread_.joinable())
    return;
  // The loop sees the flag after its current poll, which waits up to 20 ms for events.
  stop_ = true;
  thread_.join();
}

std::string PolledServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void PolledServer::OnEvent(mg_connection* c, int ev, void* ev_data) {
  if (ev != MG_EV_HTTP_MSG || !c->mgr->userdata)
    return;
  auto* server = static_cast<PolledServer*>(c->mgr->userdata);
  server->handler_(c, static_cast<mg_http_message*>(ev_data));
}

}  // namespace tsq_mongoose::test
