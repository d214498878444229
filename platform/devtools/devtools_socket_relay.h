// One WebSocket client of the debugging endpoint, relayed to a session of
// the shell's own debugging pipe. The client speaks the protocol as if it
// had the target to itself: its commands go to the session with the
// session's id added, and the session's replies and events come back with
// it removed. Sessions the client attaches to through its own (flattened
// child sessions) keep their ids both ways, and only those are accepted.
//
// Ownership: the endpoint creates one per upgraded connection and runs it
// on that connection's thread. Threads: Run() blocks on its caller's thread;
// replies and events are queued from the client's reader thread and written
// by Run(). The queue's state is shared with those callbacks, so a reply
// arriving after Run() returned is dropped harmlessly.
#ifndef TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SOCKET_RELAY_H_
#define TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SOCKET_RELAY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/devtools/devtools_client.h"

namespace tsq_platform::devtools {

class DevToolsSocketRelay {
 public:
  struct Limits {
    // A longer message from the client closes the connection (1009).
    size_t max_incoming_message = size_t{64} << 20;
    // More unsent bytes than this (a client that stopped reading) close it.
    size_t max_outgoing_backlog = size_t{512} << 20;
  };

  // `client` is not owned and must outlive Run(). `session_id` is a session
  // attached for this connection alone; Run() detaches it at the end.
  // `socket` is the connected socket (not owned, not closed here);
  // `first_bytes` what was read from it with the handshake. Run() returns
  // soon after `stop_fd` (not owned) becomes readable.
  DevToolsSocketRelay(DevToolsClient* client,
                      std::string session_id,
                      int socket,
                      std::string first_bytes,
                      int stop_fd,
                      Limits limits);
  ~DevToolsSocketRelay();

  DevToolsSocketRelay(const DevToolsSocketRelay&) = delete;
  DevToolsSocketRelay& operator=(const DevToolsSocketRelay&) = delete;

  // Relays until the client closes, breaks the protocol, the pipe closes or
  // `stop_fd` is readable. Blocks. Call once.
  void Run();

 private:
  struct Shared;

  // Handles one text message of the client: sends it on, or answers a
  // malformed one with the protocol's error.
  void OnClientMessage(std::string_view text);
  void Subscribe(const std::string& session_id);
  // Queues a frame for the client unless the connection is ending. Any
  // thread.
  static void Queue(const std::shared_ptr<Shared>& shared, std::string frame);
  // Events of `session_id` (the relay's own session when it equals
  // `root_id`) go to the client; a child session the client attaches to is
  // followed from its attachment on. The handler runs on the reader thread.
  static SubscriptionId SubscribeSession(DevToolsClient* client,
                                         const std::shared_ptr<Shared>& shared,
                                         const std::string& session_id,
                                         const std::string& root_id);
  void Enqueue(std::string frame);

  DevToolsClient* const client_;
  const std::string session_id_;
  const int socket_;
  std::string pending_input_;
  const int stop_fd_;
  const Limits limits_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_SOCKET_RELAY_H_
