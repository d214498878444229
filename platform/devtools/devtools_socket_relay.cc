#include "platform/devtools/devtools_socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/devtools/json_fields.h"
#include "platform/devtools/websocket_frames.h"

namespace tsq_platform::devtools {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// How long the last frames (a close frame) may take to leave once the
// connection is ending.
constexpr int kFinalFlushMs = 1000;
constexpr int kCloseGoingAway = 1001;
constexpr int kClosePolicy = 1008;

// The protocol's own error codes, as the browser's server answers them.
constexpr int kInvalidRequest = -32600;
constexpr int kParseError = -32700;
constexpr int kSessionNotFound = -32001;

std::string Dump(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TextFrame(const nlohmann::json& message) {
  return EncodeWebSocketFrame(WebSocketOpcode::kText, Dump(message));
}

nlohmann::json ErrorMessage(const nlohmann::json* id,
                            int code,
                            std::string_view text) {
  nlohmann::json message = {{"error", {{"code", code}, {"message", text}}}};
  if (id)
    message["id"] = *id;
  return message;
}

}  // namespace

struct DevToolsSocketRelay::Shared {
  explicit Shared(size_t backlog_limit)
      : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        max_backlog(backlog_limit) {}
  ~Shared() {
    if (wake_fd >= 0)
      close(wake_fd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void Wake() {
    const uint64_t one = 1;
    if (wake_fd >= 0 && write(wake_fd, &one, sizeof(one)) < 0) {
      // Already signalled: the counter is far from full, so the loop will
      // wake anyway.
    }
  }

  const int wake_fd;
  const size_t max_backlog;

  std::mutex mutex;
  // Frames waiting for the relay's thread to write them.
  std::string outgoing;
  // The connection must end: the pipe closed, or the client fell behind.
  bool ending = false;
  int ending_code = kWebSocketCloseNormal;
  // Run() has finished; nothing more is queued or subscribed.
  bool finished = false;
  // The client's child sessions and their event subscriptions.
  std::map<std::string, SubscriptionId> children;
  SubscriptionId root_subscription = 0;
};

DevToolsSocketRelay::DevToolsSocketRelay(DevToolsClient* client,
                                         std::string session_id,
                                         int socket,
                                         std::string first_bytes,
                                         int stop_fd,
                                         Limits limits)
    : client_(client),
      session_id_(std::move(session_id)),
      socket_(socket),
      pending_input_(std::move(first_bytes)),
      stop_fd_(stop_fd),
      limits_(limits),
      shared_(std::make_shared<Shared>(limits.max_outgoing_backlog)) {}

DevToolsSocketRelay::~DevToolsSocketRelay() = default;

void DevToolsSocketRelay::Queue(const std::shared_ptr<Shared>& shared,
                                std::string frame) {
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->finished || shared->ending)
      return;
    if (shared->outgoing.size() + frame.size() > shared->max_backlog) {
      shared->ending = true;
      shared->ending_code = kClosePolicy;
    } else {
      shared->outgoing += frame;
    }
  }
  shared->Wake();
}

SubscriptionId DevToolsSocketRelay::SubscribeSession(
    DevToolsClient* client,
    const std::shared_ptr<Shared>& shared,
    const std::string& session_id,
    const std::string& root_id) {
  const bool is_root = session_id == root_id;
  return client->Subscribe(
      session_id, kAllMethods,
      [client, shared, session_id, root_id, is_root](const Event& event) {
        nlohmann::json message = {{"method", event.method},
                                  {"params", event.params}};
        if (!is_root)
          message["sessionId"] = session_id;
        Queue(shared, TextFrame(message));
        const std::string child = StringField(event.params, "sessionId");
        if (child.empty())
          return;
        if (event.method == "Target.attachedToTarget") {
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->finished || shared->children.count(child))
              return;
          }
          const SubscriptionId id =
              SubscribeSession(client, shared, child, root_id);
          bool keep = false;
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->finished) {
              shared->children[child] = id;
              keep = true;
            }
          }
          if (!keep)
            client->Unsubscribe(id);
        } else if (event.method == "Target.detachedFromTarget") {
          SubscriptionId id = 0;
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            auto it = shared->children.find(child);
            if (it == shared->children.end())
              return;
            id = it->second;
            shared->children.erase(it);
          }
          client->Unsubscribe(id);
        }
      });
}

void DevToolsSocketRelay::Enqueue(std::string frame) {
  Queue(shared_, std::move(frame));
}

void DevToolsSocketRelay::Subscribe(const std::string& session_id) {
  const SubscriptionId id =
      SubscribeSession(client_, shared_, session_id, session_id_);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->root_subscription = id;
}

void DevToolsSocketRelay::OnClientMessage(std::string_view text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    Enqueue(TextFrame(
        ErrorMessage(nullptr, kParseError, "Message must be a valid JSON")));
    return;
  }
  const nlohmann::json* id = FindField(message, "id");
  const nlohmann::json* method = FindField(message, "method");
  const nlohmann::json* params = FindField(message, "params");
  const nlohmann::json* session = FindField(message, "sessionId");
  if (!id || !id->is_number_integer() || !method || !method->is_string() ||
      (params && !params->is_object()) || (session && !session->is_string())) {
    Enqueue(TextFrame(ErrorMessage(
        id && id->is_number_integer() ? id : nullptr, kInvalidRequest,
        "Message must have integer 'id' and string 'method' properties")));
    return;
  }
  std::string target = session_id_;
  std::string child;
  if (session) {
    child = session->get<std::string>();
    bool known;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      known = shared_->children.count(child) != 0;
    }
    // Only sessions this client attached to: the shell's own sessions and
    // other clients' stay out of reach.
    if (!known) {
      nlohmann::json answer = ErrorMessage(id, kSessionNotFound,
                                           "Session with given id not found.");
      answer["sessionId"] = child;
      Enqueue(TextFrame(answer));
      return;
    }
    target = child;
  }
  std::shared_ptr<Shared> shared = shared_;
  client_->Send(target, method->get<std::string>(),
                params ? *params : nlohmann::json::object(),
                [shared, id = *id, child](Reply reply) {
                  if (reply.error_code == kErrorDisconnected) {
                    {
                      std::lock_guard<std::mutex> lock(shared->mutex);
                      shared->ending = true;
                      shared->ending_code = kCloseGoingAway;
                    }
                    shared->Wake();
                    return;
                  }
                  nlohmann::json answer =
                      reply.ok()
                          ? nlohmann::json{{"id", id},
                                           {"result", std::move(reply.result)}}
                          : ErrorMessage(&id, reply.error_code,
                                         reply.error_message);
                  if (!child.empty())
                    answer["sessionId"] = child;
                  Queue(shared, TextFrame(answer));
                });
}

void DevToolsSocketRelay::Run() {
  const int flags = fcntl(socket_, F_GETFL);
  if (flags < 0 || fcntl(socket_, F_SETFL, flags | O_NONBLOCK) < 0 ||
      shared_->wake_fd < 0) {
    return;
  }
  Subscribe(session_id_);
  WebSocketReader reader(limits_.max_incoming_message);
  std::string out;
  bool open = true;
  // A close frame has been queued: nothing more is read or sent after it.
  bool closing = false;
  auto close_with = [&](int code) {
    if (!closing)
      out += EncodeWebSocketFrame(WebSocketOpcode::kClose,
                                  WebSocketClosePayload(code));
    closing = true;
  };
  auto take_input = [&](std::string_view bytes) {
    reader.Append(bytes);
    WebSocketReader::Message message;
    while (!closing) {
      const WebSocketReader::Status status = reader.Next(&message);
      if (status == WebSocketReader::Status::kNeedMore)
        return;
      if (status == WebSocketReader::Status::kError) {
        close_with(reader.close_code());
        return;
      }
      switch (message.opcode) {
        case WebSocketOpcode::kText:
        case WebSocketOpcode::kBinary:
          OnClientMessage(message.payload);
          break;
        case WebSocketOpcode::kPing:
          out += EncodeWebSocketFrame(WebSocketOpcode::kPong, message.payload);
          break;
        case WebSocketOpcode::kClose:
          close_with(kWebSocketCloseNormal);
          break;
        default:
          break;
      }
    }
  };
  take_input(pending_input_);
  pending_input_.clear();

  while (open && !closing) {
    pollfd fds[3] = {
        {socket_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
        {shared_->wake_fd, POLLIN, 0},
        {stop_fd_, POLLIN, 0},
    };
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[2].revents) {
      close_with(kCloseGoingAway);
      break;
    }
    if (fds[1].revents) {
      uint64_t count;
      if (read(shared_->wake_fd, &count, sizeof(count)) < 0) {
        // Nothing to drain: another wake-up got there first.
      }
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (out.empty())
        out.swap(shared_->outgoing);
      if (shared_->ending)
        close_with(shared_->ending_code);
    }
    if (fds[0].revents & POLLOUT) {
      const ssize_t sent = send(socket_, out.data(), out.size(), MSG_NOSIGNAL);
      if (sent > 0)
        out.erase(0, static_cast<size_t>(sent));
      else if (sent < 0 && errno != EAGAIN && errno != EINTR)
        open = false;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[kReadChunk];
      const ssize_t got = recv(socket_, buffer, sizeof(buffer), 0);
      if (got > 0)
        take_input(std::string_view(buffer, static_cast<size_t>(got)));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR))
        open = false;
    }
    // Frames queued while the local buffer was full wait for the next turn.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (out.empty() && !shared_->outgoing.empty()) {
      out.swap(shared_->outgoing);
    }
  }

  // The last frames, the close frame among them, get a moment to leave.
  while (open && !out.empty()) {
    pollfd fd = {socket_, POLLOUT, 0};
    if (poll(&fd, 1, kFinalFlushMs) <= 0)
      break;
    const ssize_t sent = send(socket_, out.data(), out.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      break;
    out.erase(0, static_cast<size_t>(sent));
  }

  std::map<std::string, SubscriptionId> children;
  SubscriptionId root;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->finished = true;
    shared_->outgoing.clear();
    children.swap(shared_->children);
    root = shared_->root_subscription;
  }
  client_->Unsubscribe(root);
  for (const auto& [child, id] : children)
    client_->Unsubscribe(id);
  // The client's own sessions under it end with it.
  client_->Send("", "Target.detachFromTarget", {{"sessionId", session_id_}});
}

}  // namespace tsq_platform::devtools
