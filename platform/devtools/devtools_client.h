// The DevTools protocol over a browser's debugging pipe: commands with ids
// and their replies, events handed to subscribers, and flattened sessions
// (every message of an attached target carries its "sessionId").
//
// Ownership: the owner of the browser process owns the client (see
// BrowserProcess); a client takes ownership of the two pipe descriptors it is
// given and closes them.
//
// Threads: one reader thread per client, started by Start() and joined by
// Close() or the destructor. Every public method may be called from any
// thread. Reply callbacks and event handlers run on the reader thread, one at
// a time, in the order the browser sent the messages; a reply callback runs
// on the calling thread instead when the command could not be sent at all,
// and on the thread calling Close() for commands still unanswered then.
// Code on the reader thread must not wait for the browser: Call() from the
// reader thread fails at once with kErrorOnReaderThread. Use Send() with a
// callback there.
//
// Locks: `write_mutex_` (held while writing a message to the pipe) and
// `state_mutex_` (pending commands, subscriptions, state) are never nested,
// and neither is held while a callback or handler runs.
#ifndef TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_CLIENT_H_
#define TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/message_framer.h"

namespace tsq_platform::devtools {

// Client-side failures of a command. Protocol errors keep the browser's own
// (negative) codes, so these positive values never collide with them.
inline constexpr int kErrorTimedOut = 1;
inline constexpr int kErrorDisconnected = 2;
inline constexpr int kErrorOnReaderThread = 3;
// The reply was longer than the client's limit and was skipped.
inline constexpr int kErrorOversized = 4;

// The answer to one command.
struct Reply {
  bool ok() const { return error_code == 0; }

  // The "result" object of a successful reply.
  nlohmann::json result;
  // 0 on success; the protocol's error code, or one of kError* above.
  int error_code = 0;
  std::string error_message;
  // A frame's image ("screenshotData" of the result), kept out of `result`
  // so that its megabytes are never built into the tree nor copied; unset
  // when the result has none.
  std::optional<std::string> screenshot_data = std::nullopt;
};

// One event. The references are valid only during the handler call.
struct Event {
  std::string_view session_id;  // empty for the browser's own session
  std::string_view method;
  const nlohmann::json& params;
};

using ReplyCallback = std::function<void(Reply)>;
using EventHandler = std::function<void(const Event&)>;
using SubscriptionId = uint64_t;

// Subscribes to every event of a session, whatever its method.
inline constexpr std::string_view kAllMethods = "";

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{30000};

class DevToolsClient {
 public:
  struct Options {
    // A message from the browser longer than this is skipped (see
    // DispatchOversized); the connection goes on.
    size_t max_message_size = size_t{1} << 30;
  };

  // Takes ownership of `read_fd` (the browser's output) and `write_fd` (its
  // input). Nothing is read until Start().
  DevToolsClient(int read_fd, int write_fd, Options options);
  DevToolsClient(int read_fd, int write_fd);
  // Closes the connection (see Close()). Must not run on the reader thread.
  ~DevToolsClient();

  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // Starts the reader thread. Returns false if it could not be started, in
  // which case the client is disconnected.
  bool Start();

  // Sends a command and blocks until its reply, a disconnection or the
  // time-out. An empty `session_id` addresses the browser session.
  Reply Call(std::string_view session_id,
             std::string_view method,
             const nlohmann::json& params = nlohmann::json::object(),
             std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Sends a command without waiting. `callback` (may be empty) runs exactly
  // once with the reply; see the class comment for its thread.
  void Send(std::string_view session_id,
            std::string_view method,
            const nlohmann::json& params,
            ReplyCallback callback = {});

  // As Send(), with the parameters already serialised as a JSON object text,
  // so a large body is not copied into a JSON value first. `params_text` must
  // be a well-formed JSON object.
  void SendSerialized(std::string_view session_id,
                      std::string_view method,
                      std::string_view params_text,
                      ReplyCallback callback = {});

  // Calls `handler` on the reader thread for each event of `session_id`
  // whose method is `method` (or every method, with kAllMethods).
  SubscriptionId Subscribe(std::string_view session_id,
                           std::string_view method,
                           EventHandler handler);

  // After Unsubscribe returns the handler is not called again, and is not
  // running (unless Unsubscribe was called from inside it, on the reader
  // thread). It may wait for a running handler: do not call it while holding
  // a lock that the handler takes. Unknown ids are ignored.
  void Unsubscribe(SubscriptionId id);

  // Called once, on the reader thread, when the browser closes its end of the
  // pipe or sends something that ends the connection; not called for Close().
  void SetDisconnectHandler(std::function<void(const std::string& reason)>);

  // Stops the reader, closes both descriptors and fails unanswered commands
  // with kErrorDisconnected. The browser sees its input end. Idempotent; must
  // not be called from the reader thread.
  void Close();

  bool IsConnected() const;
  bool IsOnReaderThread() const;

  // Number of received messages that were not JSON objects, or replies to no
  // known command.
  uint64_t malformed_message_count() const { return malformed_messages_; }
  // Number of messages skipped for being longer than the limit.
  uint64_t oversized_message_count() const { return oversized_messages_; }

  // Number of Unsubscribe calls blocked right now until a running handler
  // returns, so a test can see the wait without guessing how long it takes.
  int unsubscribe_waiters_for_testing() const;

 private:
  struct Subscription;

  // Registers `callback` and writes the message; fails the callback if the
  // write is impossible. Returns the command's id.
  int64_t SendMessage(std::string_view session_id,
                      std::string_view method,
                      std::string_view params_text,
                      ReplyCallback callback);
  // Removes and returns the callback waiting for command `id`; empty when
  // none waits (sent without one, answered, or its caller timed out).
  ReplyCallback TakePending(int64_t id);
  void ReaderLoop();
  void Dispatch(std::string_view text);
  void DispatchOversized(const OversizedMessage& message);
  void DispatchReply(int64_t id,
                     nlohmann::json& message,
                     std::optional<std::string> screenshot_data);
  void DispatchEvent(const nlohmann::json& message);
  // Marks the client disconnected and fails every unanswered command.
  void Disconnect(const std::string& reason, bool notify);

  static std::string SubscriptionKey(std::string_view session_id,
                                     std::string_view method);

  const Options options_;
  const int read_fd_;
  const int write_fd_;
  int wake_fd_ = -1;
  std::thread reader_;
  std::atomic<std::thread::id> reader_id_{};
  std::atomic<int64_t> next_id_{1};
  std::atomic<uint64_t> malformed_messages_{0};
  std::atomic<uint64_t> oversized_messages_{0};

  // Guards writes to `write_fd_` and its closing.
  std::mutex write_mutex_;
  bool write_closed_ = false;

  // Guards everything below.
  mutable std::mutex state_mutex_;
  std::condition_variable handler_done_;
  bool connected_ = true;
  bool closed_ = false;
  std::unordered_map<int64_t, ReplyCallback> pending_;
  uint64_t next_subscription_id_ = 1;
  std::unordered_map<SubscriptionId, std::shared_ptr<Subscription>>
      subscriptions_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Subscription>>>
      subscriptions_by_key_;
  // The subscription whose handler is running on the reader thread.
  const Subscription* running_handler_ = nullptr;
  // Unsubscribe calls waiting for `running_handler_` to return.
  int unsubscribe_waiters_ = 0;
  std::function<void(const std::string&)> disconnect_handler_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_DEVTOOLS_CLIENT_H_
