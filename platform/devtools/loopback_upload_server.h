// An HTTP server on 127.0.0.1 that takes large request bodies of the page
// without sending them through the debugging pipe, where the browser would
// put each paused request's whole body into one event. The page's own
// script sends such a request here, with the method, path, query, headers
// and body it was given, and the key of its document in kKeyHeader; the
// server hands it to the key's sink, which answers it as the intercepted
// request would have been answered, reading the body as it arrives.
//
// Other local processes and other frames can reach the port, so nothing is
// read of a request without a live key: it gets a 403 before its body. Keys
// are drawn from the kernel's random source, are never logged and live as
// long as their owner's document (IssueKey, RevokeKeys). Preflights are
// answered without a key: they carry no body and reach no sink.
//
// The answer travels as a 200 whose body is the sink's body; the sink's
// status and headers go, as JSON, in kAnswerHeader, so that statuses
// without a body on the wire (204) keep it, and the page sees exactly the
// sink's headers and not the server's own.
//
// Ownership: the engine owns one server for all its browsers. Threads:
// IssueKey and RevokeKeys from any thread; sinks run on the server's
// connection threads (one per connection) and may answer from any thread.
// The destructor stops the server; requests still waiting for their answer
// get a 503.
#ifndef TSQ_PLATFORM_DEVTOOLS_LOOPBACK_UPLOAD_SERVER_H_
#define TSQ_PLATFORM_DEVTOOLS_LOOPBACK_UPLOAD_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/loopback_http.h"
#include "platform/devtools/upload_body.h"

struct MHD_Daemon;

namespace tsq_platform::devtools {

// One accepted request, as the page made it.
struct UploadRequest {
  std::string method;
  // The path and query, as sent.
  std::string target;
  // Every header but the key's.
  HeaderList headers;
  // Read as it arrives; its length is the announced one, -1 when unknown.
  std::shared_ptr<UploadBody> body;
};

// Answers one request; runs once, on any thread.
using UploadResponder = std::function<void(StreamResponse)>;
// Takes an accepted request; runs on the request's connection thread and
// must not block on the body (the connection writes it after the sink
// returns).
using UploadSink = std::function<void(UploadRequest, UploadResponder)>;

class LoopbackUploadServer {
 public:
  static constexpr char kKeyHeader[] = "X-Tsq-Upload-Key";
  static constexpr char kAnswerHeader[] = "X-Tsq-Answer";
  // Bytes of randomness in a key.
  static constexpr size_t kKeyBytes = 32;

  // Starts listening on a free port of 127.0.0.1. Returns null with `error`
  // set on failure.
  static std::unique_ptr<LoopbackUploadServer> Start(std::string* error);
  ~LoopbackUploadServer();

  LoopbackUploadServer(const LoopbackUploadServer&) = delete;
  LoopbackUploadServer& operator=(const LoopbackUploadServer&) = delete;

  // A new key for `owner`, whose requests go to `sink`; the owner's previous
  // key dies. Returns the empty string (and leaves the owner without a key)
  // when no random bytes can be had.
  std::string IssueKey(uint64_t owner, UploadSink sink);
  // The owner's key dies; requests already accepted go on.
  void RevokeKeys(uint64_t owner);

  uint16_t port() const { return port_; }
  size_t live_key_count() const;

 private:
  struct Key {
    uint64_t owner;
    std::string key;
    UploadSink sink;
  };
  struct Exchange;
  struct Connection;
  friend class UploadRequestHandler;

  LoopbackUploadServer();

  // The sink of a live key; null for anything else.
  UploadSink FindSink(std::string_view key) const;
  void AddExchange(const std::shared_ptr<Exchange>& exchange);
  void RemoveExchange(const std::shared_ptr<Exchange>& exchange);

  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;

  // Guards everything below.
  mutable std::mutex mutex_;
  std::vector<Key> keys_;
  bool stopping_ = false;
  std::set<std::shared_ptr<Exchange>> exchanges_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_LOOPBACK_UPLOAD_SERVER_H_
