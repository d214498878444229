// A handle on one protocol session: the browser's own (empty id) or that of
// an attached target. A copyable value; it owns nothing.
//
// Lifetime: the client must outlive every handle. Threads: as the client's
// methods, which these forward to.
#ifndef TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SESSION_H_
#define TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SESSION_H_

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_client.h"

namespace tsq_platform::devtools {

class DevToolsSession {
 public:
  DevToolsSession() = default;
  // `client` is not owned and must outlive the handle.
  DevToolsSession(DevToolsClient* client, std::string session_id);

  DevToolsSession(const DevToolsSession&) = default;
  DevToolsSession& operator=(const DevToolsSession&) = default;
  DevToolsSession(DevToolsSession&&) = default;
  DevToolsSession& operator=(DevToolsSession&&) = default;

  bool is_valid() const { return client_ != nullptr; }
  DevToolsClient* client() const { return client_; }
  const std::string& id() const { return id_; }

  Reply Call(std::string_view method,
             const nlohmann::json& params = nlohmann::json::object(),
             std::chrono::milliseconds timeout = kDefaultCallTimeout) const;
  void Send(std::string_view method,
            const nlohmann::json& params,
            ReplyCallback callback = {}) const;
  void SendSerialized(std::string_view method,
                      std::string_view params_text,
                      ReplyCallback callback = {}) const;
  SubscriptionId Subscribe(std::string_view method, EventHandler handler) const;
  void Unsubscribe(SubscriptionId id) const;

 private:
  DevToolsClient* client_ = nullptr;
  std::string id_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SESSION_H_
