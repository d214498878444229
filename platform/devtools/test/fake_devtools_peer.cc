/*
 * Plays the browser's end of a protocol of null-terminated JSON messages over two pipes. A thread
 * started by the constructor splits the incoming bytes into commands, queues them for NextCommand
 * and writes back what the auto-reply returns. MakeClient hands the other end of both pipes to a
 * client. write_mutex_ guards the output descriptor and keeps messages from mixing, while mutex_
 * guards the queue and the auto-reply.
 */
#include "platform/devtools/test/fake_devtools_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/devtools/json_fields.h"
#include "platform/devtools/message_framer.h"
#include "platform/devtools/pipe_io.h"

namespace tsq_platform::devtools {

FakeDevToolsPeer::FakeDevToolsPeer() {
  int to_client[2];
  int from_client[2];
  MakePipe(to_client, 10);
  MakePipe(from_client, 10);
  client_read_fd_ = to_client[0];
  peer_write_fd_ = to_client[1];
  peer_read_fd_ = from_client[0];
  client_write_fd_ = from_client[1];
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  // The thread starts last because it polls peer_read_fd_ and wake_fd_ at once.
  reader_ = std::thread([this] { ReaderLoop(); });
}

FakeDevToolsPeer::~FakeDevToolsPeer() {
  CloseOutput();
  // This joins the reader, which must happen before wake_fd_ is closed below, as the reader polls
  // it.
  CloseInput();
  if (client_write_fd_ >= 0)
    close(client_write_fd_);
  if (client_read_fd_ >= 0)
    close(client_read_fd_);
  close(wake_fd_);
}

std::unique_ptr<DevToolsClient> FakeDevToolsPeer::MakeClient(
    DevToolsClient::Options options) {
  auto client = std::make_unique<DevToolsClient>(client_read_fd_,
                                                 client_write_fd_, options);
  // The client has the descriptors now; -1 keeps the destructor from closing them a second time.
  client_read_fd_ = -1;
  client_write_fd_ = -1;
  client->Start();
  return client;
}

std::optional<nlohmann::json> FakeDevToolsPeer::NextCommand(
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A command queued before the call satisfies the predicate at once, without waiting.
  if (!arrived_.wait_for(lock, timeout, [&] { return !commands_.empty(); }))
    return std::nullopt;
  nlohmann::json command = std::move(commands_.front());
  commands_.pop_front();
  return command;
}

void FakeDevToolsPeer::WriteRaw(std::string_view text) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // After CloseOutput, text is dropped silently.
  if (peer_write_fd_ >= 0)
    WriteAll(peer_write_fd_, text);
}

void FakeDevToolsPeer::Write(const nlohmann::json& message) {
  std::string text = message.dump();
  // dump() escapes control characters inside strings, so the null byte appears only here, at the
  // end of the message.
  text.push_back('\0');
  WriteRaw(text);
}

void FakeDevToolsPeer::Reply(int64_t id, const nlohmann::json& result) {
  Write({{"id", id}, {"result", result}});
}

void FakeDevToolsPeer::ReplyError(int64_t id,
                                  int code,
                                  std::string_view message) {
  Write({{"id", id},
         {"error", {{"code", code}, {"message", std::string(message)}}}});
}

void FakeDevToolsPeer::Event(std::string_view session_id,
                             std::string_view method,
                             const nlohmann::json& params) {
  nlohmann::json message = {{"method", std::string(method)},
                            {"params", params}};
  // An empty id leaves the field out, which marks an event that belongs to no session.
  if (!session_id.empty())
    message["sessionId"] = std::string(session_id);
  Write(message);
}

void FakeDevToolsPeer::SetAutoReply(AutoReply auto_reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_reply_ = std::move(auto_reply);
}

void FakeDevToolsPeer::CloseOutput() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (peer_write_fd_ >= 0) {
    close(peer_write_fd_);
    peer_write_fd_ = -1;
  }
}

void FakeDevToolsPeer::CloseInput() {
  // A repeated call, such as the destructor's after the test's own, finds the thread already
  // joined.
  if (!reader_.joinable())
    return;
  uint64_t one = 1;
  // The reader polls without a time-out, so this write is what ends its wait. The join then comes
  // before the close, so that it never reads a closed descriptor.
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
  reader_.join();
  close(peer_read_fd_);
  peer_read_fd_ = -1;
}

void FakeDevToolsPeer::ReaderLoop() {
  MessageFramer framer(size_t{1} << 30);
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{peer_read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      continue;
    if (fds[1].revents != 0)
      break;
    // One read may bring part of a command or several; the framer calls back for each complete
    // one.
    ssize_t n = read(peer_read_fd_, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    framer.Append(std::string_view(buffer, static_cast<size_t>(n)),
                  [this](std::string_view text) {
                    nlohmann::json command = ParseJson(text);
                    std::optional<nlohmann::json> result;
                    {
                      std::lock_guard<std::mutex> lock(mutex_);
                      // The auto-reply runs with mutex_ held, so it must not call NextCommand or
                      // SetAutoReply.
                      if (auto_reply_)
                        result = auto_reply_(command);
                      commands_.push_back(command);
                      arrived_.notify_all();
                    }
                    // The reply is written after the lock is released, so a full pipe does not
                    // block NextCommand. A test may thus see a command before its reply is sent.
                    if (result)
                      Reply(IntField(command, "id"), *result);
                  });
  }
}

}  // namespace tsq_platform::devtools
