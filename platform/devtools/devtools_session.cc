#include "platform/devtools/devtools_session.h"

#include <utility>

namespace tsq_platform::devtools {

DevToolsSession::DevToolsSession(DevToolsClient* client, std::string session_id)
    : client_(client), id_(std::move(session_id)) {}

Reply DevToolsSession::Call(std::string_view method,
                            const nlohmann::json& params,
                            std::chrono::milliseconds timeout) const {
  return client_->Call(id_, method, params, timeout);
}

void DevToolsSession::Send(std::string_view method,
                           const nlohmann::json& params,
                           ReplyCallback callback) const {
  client_->Send(id_, method, params, std::move(callback));
}

void DevToolsSession::SendSerialized(std::string_view method,
                                     std::string_view params_text,
                                     ReplyCallback callback) const {
  client_->SendSerialized(id_, method, params_text, std::move(callback));
}

SubscriptionId DevToolsSession::Subscribe(std::string_view method,
                                          EventHandler handler) const {
  return client_->Subscribe(id_, method, std::move(handler));
}

void DevToolsSession::Unsubscribe(SubscriptionId id) const {
  client_->Unsubscribe(id);
}

}  // namespace tsq_platform::devtools
