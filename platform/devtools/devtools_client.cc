#include "platform/devtools/devtools_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devtools/json_fields.h"
#include "platform/devtools/message_framer.h"
#include "platform/devtools/pipe_io.h"
#include "platform/log.h"

namespace tsq_platform::devtools {

namespace {

constexpr char kScreenshotDataField[] = "screenshotData";

// Pipe reads come in pieces of at most the pipe's size; a larger read buffer
// only wastes memory.
constexpr size_t kReadChunk = 1 << 20;

// A paused request's upload comes twice in its event: as base64 entries and
// as a text in which each byte outside printable ASCII is a six-character
// escape, some 7.7 bytes of event for each byte of body. Parsed whole, a
// frame's 8 MB upload held the reader, and every other page's answers, for
// seconds. From this size on, the entries are cut out of the text and put
// back into the tree as they are; the text, which is lossy and never taken
// for a body (see ParsePausedRequest), is dropped.
constexpr size_t kLargeMessage = 1 << 20;

// The tree of a large "Fetch.requestPaused" event; false when `text` is
// anything else, or not as expected, for a parse of the whole to deal with.
bool ParseLargePausedRequest(std::string_view text, nlohmann::json* message) {
  std::vector<std::string_view> entries;
  bool paused = false;
  bool cut = false;
  std::string rest;
  const bool walked = CutStringValues(
      text,
      [&](const JsonPath& path, std::string_view quoted) {
        if (path.size() == 1 && path[0] == "method")
          paused = quoted == "\"Fetch.requestPaused\"";
        if (path.size() < 3 || path[0] != "params" || path[1] != "request")
          return false;
        if (path.size() == 3 && path[2] == "postData")
          return cut = true;
        if (path.size() == 5 && path[2] == "postDataEntries" &&
            path[3] == kJsonArrayStep && path[4] == "bytes") {
          entries.push_back(quoted);
          return cut = true;
        }
        return false;
      },
      &rest);
  // Anything else is parsed once, whole, as any message.
  if (!walked || !paused || !cut)
    return false;
  nlohmann::json parsed = ParseJson(rest);
  if (!parsed.is_object() ||
      StringField(parsed, "method") != "Fetch.requestPaused") {
    return false;
  }
  // Each entry whose bytes were cut holds "" in their place, in order.
  nlohmann::json* list = nullptr;
  auto params = parsed.find("params");
  if (params != parsed.end()) {
    auto request = params->find("request");
    if (request != params->end()) {
      auto found = request->find("postDataEntries");
      if (found != request->end() && found->is_array())
        list = &*found;
    }
  }
  size_t next = 0;
  for (size_t i = 0; list && i < list->size(); ++i) {
    nlohmann::json& entry = (*list)[i];
    auto bytes = entry.find("bytes");
    if (bytes == entry.end() || *bytes != "")
      continue;
    if (next == entries.size())
      return false;
    std::optional<std::string> value = UnquoteJsonString(entries[next++]);
    if (!value)
      return false;
    *bytes = std::move(*value);
  }
  if (next != entries.size())
    return false;
  *message = std::move(parsed);
  return true;
}

// What is kept of each end of a message past the limit: enough for the
// fields that say what it was, which the browser writes first (a reply's
// id; an event's method and its first parameter) and last (its session).
constexpr size_t kOversizedKeptBytes = 4096;

// The string value right after `prefix` at the start of `text`; nullopt
// unless it is there and plain (no escapes, as the browser's ids are).
std::optional<std::string> PlainStringAfter(std::string_view text,
                                            std::string_view prefix) {
  if (!text.starts_with(prefix))
    return std::nullopt;
  text.remove_prefix(prefix.size());
  const size_t quote = text.find_first_of("\"\\");
  if (quote == std::string_view::npos || text[quote] != '"')
    return std::nullopt;
  return std::string(text.substr(0, quote));
}

Reply ErrorReply(int code, std::string message) {
  Reply reply;
  reply.error_code = code;
  reply.error_message = std::move(message);
  return reply;
}

}  // namespace

struct DevToolsClient::Subscription {
  SubscriptionId id = 0;
  std::string key;
  EventHandler handler;
  bool active = true;
};

DevToolsClient::DevToolsClient(int read_fd, int write_fd, Options options)
    : options_(options), read_fd_(read_fd), write_fd_(write_fd) {}

DevToolsClient::DevToolsClient(int read_fd, int write_fd)
    : DevToolsClient(read_fd, write_fd, Options()) {}

DevToolsClient::~DevToolsClient() {
  Close();
}

bool DevToolsClient::Start() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    Disconnect("cannot create the reader's wake-up descriptor", false);
    return false;
  }
  reader_ = std::thread([this] { ReaderLoop(); });
  return true;
}

Reply DevToolsClient::Call(std::string_view session_id,
                           std::string_view method,
                           const nlohmann::json& params,
                           std::chrono::milliseconds timeout) {
  if (IsOnReaderThread()) {
    return ErrorReply(kErrorOnReaderThread,
                      "a blocking call on the protocol reader thread");
  }
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Reply reply;
  };
  auto waiter = std::make_shared<Waiter>();
  int64_t id = SendMessage(session_id, method,
                           params.is_null() ? "{}" : ToJsonText(params),
                           [waiter](Reply reply) {
                             std::lock_guard<std::mutex> lock(waiter->mutex);
                             waiter->reply = std::move(reply);
                             waiter->finished = true;
                             waiter->done.notify_all();
                           });
  std::unique_lock<std::mutex> lock(waiter->mutex);
  if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->finished; })) {
    lock.unlock();
    TakePending(id);
    lock.lock();
    // The reply may have arrived between the time-out and the removal.
    if (!waiter->finished) {
      return ErrorReply(kErrorTimedOut,
                        "no reply to " + std::string(method) + " in time");
    }
  }
  return std::move(waiter->reply);
}

void DevToolsClient::Send(std::string_view session_id,
                          std::string_view method,
                          const nlohmann::json& params,
                          ReplyCallback callback) {
  SendMessage(session_id, method, params.is_null() ? "{}" : ToJsonText(params),
              std::move(callback));
}

void DevToolsClient::SendSerialized(std::string_view session_id,
                                    std::string_view method,
                                    std::string_view params_text,
                                    ReplyCallback callback) {
  SendMessage(session_id, method, params_text, std::move(callback));
}

int64_t DevToolsClient::SendMessage(std::string_view session_id,
                                    std::string_view method,
                                    std::string_view params_text,
                                    ReplyCallback callback) {
  int64_t id = next_id_.fetch_add(1);
  bool connected;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    connected = connected_;
    // Registered before writing: the reply can arrive before write returns.
    if (connected && callback)
      pending_[id] = std::move(callback);
  }
  if (!connected) {
    if (callback)
      callback(ErrorReply(kErrorDisconnected, "the browser is not connected"));
    return id;
  }
  std::string text = "{\"id\":" + std::to_string(id) +
                     ",\"method\":" + QuoteJsonString(method);
  if (!session_id.empty())
    text += ",\"sessionId\":" + QuoteJsonString(session_id);
  text += ",\"params\":";
  text.reserve(text.size() + params_text.size() + 2);
  text += params_text;
  text += '}';
  text.push_back('\0');
  bool written;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    written = !write_closed_ && WriteAll(write_fd_, text);
  }
  if (written)
    return id;
  if (ReplyCallback failed = TakePending(id))
    failed(ErrorReply(kErrorDisconnected, "the browser is not connected"));
  return id;
}

ReplyCallback DevToolsClient::TakePending(int64_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end())
    return nullptr;
  ReplyCallback callback = std::move(it->second);
  pending_.erase(it);
  return callback;
}

SubscriptionId DevToolsClient::Subscribe(std::string_view session_id,
                                         std::string_view method,
                                         EventHandler handler) {
  auto subscription = std::make_shared<Subscription>();
  subscription->key = SubscriptionKey(session_id, method);
  subscription->handler = std::move(handler);
  std::lock_guard<std::mutex> lock(state_mutex_);
  subscription->id = next_subscription_id_++;
  subscriptions_[subscription->id] = subscription;
  subscriptions_by_key_[subscription->key].push_back(subscription);
  return subscription->id;
}

void DevToolsClient::Unsubscribe(SubscriptionId id) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  auto it = subscriptions_.find(id);
  if (it == subscriptions_.end())
    return;
  std::shared_ptr<Subscription> subscription = std::move(it->second);
  subscriptions_.erase(it);
  subscription->active = false;
  auto by_key = subscriptions_by_key_.find(subscription->key);
  if (by_key != subscriptions_by_key_.end()) {
    auto& list = by_key->second;
    std::erase(list, subscription);
    if (list.empty())
      subscriptions_by_key_.erase(by_key);
  }
  if (!IsOnReaderThread() && running_handler_ == subscription.get()) {
    ++unsubscribe_waiters_;
    handler_done_.wait(lock,
                       [&] { return running_handler_ != subscription.get(); });
    --unsubscribe_waiters_;
  }
  // The handler (and what it captured) is destroyed here, outside the
  // reader's dispatch loop, unless the reader still holds a reference.
  lock.unlock();
}

int DevToolsClient::unsubscribe_waiters_for_testing() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return unsubscribe_waiters_;
}

void DevToolsClient::SetDisconnectHandler(
    std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  disconnect_handler_ = std::move(handler);
}

void DevToolsClient::Close() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (closed_)
      return;
    closed_ = true;
  }
  if (reader_.joinable()) {
    uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    reader_.join();
  }
  Disconnect("the client was closed", false);
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    write_closed_ = true;
    close(write_fd_);
  }
  close(read_fd_);
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

bool DevToolsClient::IsConnected() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return connected_;
}

bool DevToolsClient::IsOnReaderThread() const {
  return reader_id_.load() == std::this_thread::get_id();
}

void DevToolsClient::ReaderLoop() {
  reader_id_.store(std::this_thread::get_id());
  MessageFramer framer(
      options_.max_message_size, kOversizedKeptBytes,
      [this](const OversizedMessage& message) { DispatchOversized(message); });
  auto on_message = [this](std::string_view text) { Dispatch(text); };
  std::string reason;
  for (;;) {
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      reason = "polling the browser's pipe failed";
      break;
    }
    if (fds[1].revents != 0)
      return;  // Close() takes it from here.
    if (fds[0].revents == 0)
      continue;
    char* at = framer.PrepareWrite(kReadChunk);
    ssize_t n = read(read_fd_, at, kReadChunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      reason = "reading the browser's pipe failed";
      break;
    }
    if (n == 0) {
      reason = "the browser closed its pipe";
      break;
    }
    framer.Commit(static_cast<size_t>(n), on_message);
  }
  Disconnect(reason, true);
}

void DevToolsClient::Dispatch(std::string_view text) {
  // The reader asks for nothing else until this returns, so a frame's
  // megabytes of image text are moved out before the small rest is parsed.
  std::optional<std::string> screenshot_data;
  nlohmann::json message;
  std::string image;
  std::string rest;
  if (TakeNestedStringMember(text, "result", kScreenshotDataField, &image,
                             &rest)) {
    screenshot_data = std::move(image);
    message = ParseJson(rest);
  } else if (text.size() < kLargeMessage ||
             !ParseLargePausedRequest(text, &message)) {
    message = ParseJson(text);
  }
  if (!message.is_object()) {
    ++malformed_messages_;
    return;
  }
  const nlohmann::json* id = FindField(message, "id");
  if (id) {
    if (!id->is_number_integer()) {
      ++malformed_messages_;
      return;
    }
    DispatchReply(id->get<int64_t>(), message, std::move(screenshot_data));
    return;
  }
  // Events never carry an image; what looked like one is put back.
  if (screenshot_data) {
    message = ParseJson(text);
    if (!message.is_object()) {
      ++malformed_messages_;
      return;
    }
  }
  DispatchEvent(message);
}

// A message past the limit cannot be parsed, but must not end the
// connection: a page can make one (a frame's upload of some 140 MB makes a
// paused request's event of over 1 GB), and the browser ends with its pipe.
// What it was is read from its ends, written by the browser before and after
// anything a page controls.
void DevToolsClient::DispatchOversized(const OversizedMessage& message) {
  ++oversized_messages_;
  const std::string size = std::to_string(message.length);
  std::string_view head = message.head;
  if (head.starts_with("{\"id\":")) {
    head.remove_prefix(6);
    int64_t id = 0;
    size_t digits = 0;
    while (digits < head.size() && digits < 18 && head[digits] >= '0' &&
           head[digits] <= '9') {
      id = id * 10 + (head[digits++] - '0');
    }
    ReplyCallback callback = digits > 0 ? TakePending(id) : nullptr;
    TSQ_PLATFORM_LOG(kWarning, "The browser's reply to command " +
                                   std::to_string(id) + " was " + size +
                                   " bytes, over the limit; it failed.");
    if (callback) {
      callback(ErrorReply(kErrorOversized,
                          "the browser's reply was larger than the limit"));
    }
    return;
  }
  // A paused request whose event could not be read would stay paused for
  // good, holding its page's later requests to the same host; it fails.
  const std::optional<std::string> request = PlainStringAfter(
      head, R"({"method":"Fetch.requestPaused","params":{"requestId":")");
  if (request) {
    // The session, when there is one, is the message's last member.
    std::string session;
    const std::string_view tail = message.tail;
    constexpr std::string_view kSession = R"(,"sessionId":")";
    const size_t at = tail.rfind(kSession);
    if (at != std::string_view::npos && tail.ends_with("\"}")) {
      const std::optional<std::string> id =
          PlainStringAfter(tail.substr(at), kSession);
      if (id && at + kSession.size() + id->size() + 2 == tail.size())
        session = *id;
    }
    TSQ_PLATFORM_LOG(kWarning, "A paused request's event was " + size +
                                   " bytes, over the limit; the request "
                                   "failed.");
    nlohmann::json params = {{"requestId", *request},
                             {"errorReason", "Failed"}};
    SendMessage(session, "Fetch.failRequest", ToJsonText(params), nullptr);
    return;
  }
  const std::optional<std::string> method =
      PlainStringAfter(head, R"({"method":")");
  TSQ_PLATFORM_LOG(kWarning, "The browser's event " +
                                 method.value_or("(unknown)") + " was " + size +
                                 " bytes, over the limit; it was "
                                 "dropped.");
}

void DevToolsClient::DispatchReply(int64_t id,
                                   nlohmann::json& message,
                                   std::optional<std::string> screenshot_data) {
  ReplyCallback callback = TakePending(id);
  if (!callback)
    return;
  Reply reply;
  if (const nlohmann::json* error = FindField(message, "error")) {
    reply.error_code = static_cast<int>(IntField(*error, "code", -1));
    if (reply.error_code == 0)
      reply.error_code = -1;
    reply.error_message = StringField(*error, "message", "unknown error");
  } else if (auto result = message.find("result"); result != message.end()) {
    reply.result = std::move(*result);
    auto image = reply.result.is_object()
                     ? reply.result.find(kScreenshotDataField)
                     : reply.result.end();
    if (image != reply.result.end()) {
      // Only the placeholder is left where the image was taken out; an
      // image the scan passed over (an escaped name) is moved, not copied.
      if (!screenshot_data && image->is_string())
        screenshot_data = std::move(image->get_ref<std::string&>());
      if (screenshot_data)
        reply.result.erase(image);
    }
    reply.screenshot_data = std::move(screenshot_data);
  } else {
    reply.result = nlohmann::json::object();
  }
  callback(std::move(reply));
}

void DevToolsClient::DispatchEvent(const nlohmann::json& message) {
  const nlohmann::json* method = FindField(message, "method");
  if (!method || !method->is_string()) {
    ++malformed_messages_;
    return;
  }
  const std::string& method_name = method->get_ref<const std::string&>();
  std::string session_id = StringField(message, "sessionId");
  static const nlohmann::json kNoParams = nlohmann::json::object();
  const nlohmann::json* params = FindField(message, "params");
  if (!params || !params->is_object())
    params = &kNoParams;

  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (const std::string& key : {SubscriptionKey(session_id, method_name),
                                   SubscriptionKey(session_id, kAllMethods)}) {
      auto it = subscriptions_by_key_.find(key);
      if (it != subscriptions_by_key_.end())
        targets.insert(targets.end(), it->second.begin(), it->second.end());
    }
  }
  Event event{session_id, method_name, *params};
  for (const auto& subscription : targets) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (!subscription->active)
        continue;
      running_handler_ = subscription.get();
    }
    subscription->handler(event);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      running_handler_ = nullptr;
    }
    handler_done_.notify_all();
  }
}

void DevToolsClient::Disconnect(const std::string& reason, bool notify) {
  std::unordered_map<int64_t, ReplyCallback> pending;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    bool was_connected = connected_;
    connected_ = false;
    pending.swap(pending_);
    if (notify && was_connected)
      handler = disconnect_handler_;
  }
  for (auto& [id, callback] : pending)
    callback(ErrorReply(kErrorDisconnected, reason));
  if (handler)
    handler(reason);
}

std::string DevToolsClient::SubscriptionKey(std::string_view session_id,
                                            std::string_view method) {
  std::string key(session_id);
  key.push_back('\0');
  key += method;
  return key;
}

}  // namespace tsq_platform::devtools
