// The browser's end of a debugging pipe, for tests of the protocol client:
// it records the commands the client sends and writes replies and events of
// the test's choosing.
//
// Owned by the test. Its reader thread starts in the constructor and stops
// in the destructor; every method may be called from any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_TEST_FAKE_DEVTOOLS_PEER_H_
#define TSQ_PLATFORM_DEVTOOLS_TEST_FAKE_DEVTOOLS_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_client.h"

namespace tsq_platform::devtools {

class FakeDevToolsPeer {
 public:
  // Answers a command with a result object, or nothing to leave it to the
  // test.
  using AutoReply =
      std::function<std::optional<nlohmann::json>(const nlohmann::json&)>;

  FakeDevToolsPeer();
  ~FakeDevToolsPeer();

  FakeDevToolsPeer(const FakeDevToolsPeer&) = delete;
  FakeDevToolsPeer& operator=(const FakeDevToolsPeer&) = delete;

  // A started client connected to this peer. Call once.
  std::unique_ptr<DevToolsClient> MakeClient(
      DevToolsClient::Options options = {});

  // The next command the client sent (in order), or nothing after
  // `timeout`. Commands answered by the auto-reply are queued as well.
  std::optional<nlohmann::json> NextCommand(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Writes `text` as is; the test supplies any terminators.
  void WriteRaw(std::string_view text);
  // Writes `message` and its terminator.
  void Write(const nlohmann::json& message);
  void Reply(int64_t id, const nlohmann::json& result);
  void ReplyError(int64_t id, int code, std::string_view message);
  void Event(std::string_view session_id,
             std::string_view method,
             const nlohmann::json& params);

  void SetAutoReply(AutoReply auto_reply);

  // Closes the peer's output: the client reads the end of its input.
  void CloseOutput();
  // Stops reading and closes the peer's input: the client's writes fail.
  void CloseInput();

 private:
  void ReaderLoop();

  int client_read_fd_ = -1;   // handed to the client
  int client_write_fd_ = -1;  // handed to the client
  int peer_read_fd_ = -1;
  int peer_write_fd_ = -1;
  int wake_fd_ = -1;
  std::thread reader_;

  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> commands_;
  AutoReply auto_reply_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TEST_FAKE_DEVTOOLS_PEER_H_
