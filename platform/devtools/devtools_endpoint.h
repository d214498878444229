// The developer-tools endpoint of the shell: a small HTTP server on the
// loopback interface that speaks the debugging protocol's discovery
// ("/json/version", "/json/list", "/json") and relays each target's
// WebSocket to a session of the shell's own debugging pipe, so the browser
// itself never opens a debugging port.
//
// Every local user can connect to a loopback port, so a connection is
// accepted only when the kernel's socket table names the shell's own user
// as the owner of the peer's socket; any other connection is closed before
// a byte of it is read. The user's own web browser runs as that user too,
// so, as the browser's own server does, requests must name the loopback
// host (no other name can rebind to it) and a WebSocket must come from no
// web origin except the built-in developer tools.
//
// Ownership: the engine owns it while its browser runs and destroys it
// before the pipe's client. Threads: MHD's listening thread, one thread per
// connection (each relay runs on its connection's thread); the public
// methods may be called from any thread. The destructor ends every relay
// and joins those threads.
#ifndef TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_ENDPOINT_H_
#define TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_ENDPOINT_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_client.h"

struct MHD_Daemon;

namespace tsq_platform::devtools {

class DevToolsEndpoint {
 public:
  struct Options {
    // 0 picks a free port.
    int port = 0;
    // The only user whose connections are accepted; the process's own when
    // unset.
    std::optional<uid_t> allowed_uid;
  };

  // Listens on 127.0.0.1 and, where the machine has it, on ::1 with the
  // same port ("localhost" may name either, and a port left free on one of
  // them could be taken by another user). `client` is not owned and must
  // outlive the endpoint. Null with `error` set when 127.0.0.1 cannot be
  // bound.
  static std::unique_ptr<DevToolsEndpoint> Start(DevToolsClient* client,
                                                 Options options,
                                                 std::string* error);
  ~DevToolsEndpoint();

  DevToolsEndpoint(const DevToolsEndpoint&) = delete;
  DevToolsEndpoint& operator=(const DevToolsEndpoint&) = delete;

  int port() const { return port_; }
  bool listens_on_ipv6() const { return daemon_v6_ != nullptr; }
  // Connections closed unread because of their peer's owner.
  uint64_t refused_count() const { return refused_; }
  // WebSockets relayed to a session right now.
  int open_sessions() const { return open_sessions_; }
  // The browser's built-in developer tools for `target_id`, connected
  // through this endpoint.
  std::string FrontendUrl(std::string_view target_id) const;

 private:
  class Handler;
  struct Listener;

  DevToolsEndpoint(DevToolsClient* client, uid_t allowed_uid);
  std::string FrontendUrlFor(std::string_view host,
                             std::string_view target_id) const;
  // The browser's "targetInfos"; false when it does not answer. Blocks on
  // the browser.
  bool Targets(nlohmann::json* infos) const;
  // Whether the browser has a target of that id. Blocks on the browser.
  bool HasTarget(std::string_view target_id) const;

  DevToolsClient* const client_;
  const uid_t allowed_uid_;
  // Readable once the endpoint is going away; every relay watches it.
  int stop_fd_ = -1;
  int port_ = 0;
  // Names the browser's own WebSocket, as the browser's server does.
  std::string browser_id_;
  std::atomic<uint64_t> refused_{0};
  std::atomic<int> open_sessions_{0};
  std::unique_ptr<Listener> listener_v4_;
  std::unique_ptr<Listener> listener_v6_;
  MHD_Daemon* daemon_v4_ = nullptr;
  MHD_Daemon* daemon_v6_ = nullptr;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_ENDPOINT_H_
