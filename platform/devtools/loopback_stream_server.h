// An HTTP server on 127.0.0.1 that serves large response bodies to the
// browser as a stream. A paused request is continued to a one-time URL of
// this server ("Fetch.continueRequest" with a new url), which the page never
// sees: for the page the response still comes from the intercepted URL. This
// avoids putting the whole body, base64-encoded, into one protocol message.
//
// Other local processes can reach the port, so every URL carries a secret
// drawn at start-up and a random one-time token; anything else gets a 404.
// The browser's local-network checks must let pages reach the server: the
// engine starts it with the server's port taken as a public address
// ("--ip-address-space-overrides"), or LaunchOptions::allow_loopback_redirects
// turns the checks off altogether.
//
// Ownership: the engine owns one server for all its browsers. Threads:
// Register() and Route() may be called from any thread, including the
// client's reader thread (they do not wait). Bodies are read on the
// server's connection threads, one thread per connection. The destructor
// stops the server and drops responses that were never fetched.
#ifndef TSQ_PLATFORM_DEVTOOLS_LOOPBACK_STREAM_SERVER_H_
#define TSQ_PLATFORM_DEVTOOLS_LOOPBACK_STREAM_SERVER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/loopback_http.h"
#include "platform/devtools/stream_body.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tsq_platform::devtools {

class LoopbackStreamServer {
 public:
  // Unfetched responses are dropped after this long.
  static constexpr std::chrono::seconds kDefaultLifetime{120};

  // Starts listening on a free port of 127.0.0.1. Returns null with `error`
  // set on failure.
  static std::unique_ptr<LoopbackStreamServer> Start(std::string* error);
  ~LoopbackStreamServer();

  LoopbackStreamServer(const LoopbackStreamServer&) = delete;
  LoopbackStreamServer& operator=(const LoopbackStreamServer&) = delete;

  // Keeps `response` for one request and returns the URL that fetches it.
  std::string Register(StreamResponse response);

  // Answers a paused request with `response` through this server.
  void Route(const FetchInterceptor& interceptor,
             std::string_view request_id,
             StreamResponse response,
             ReplyCallback done = {});

  uint16_t port() const { return port_; }
  // Responses registered and not yet fetched.
  size_t pending_count() const;

  void SetLifetimeForTesting(std::chrono::milliseconds lifetime);

 private:
  struct Entry {
    StreamResponse response;
    std::chrono::steady_clock::time_point registered;
  };

  friend class StreamRequestHandler;

  LoopbackStreamServer();

  // Takes the entry for `path`, if the path carries our secret and a live
  // token.
  bool TakeEntry(std::string_view path, StreamResponse* response);

  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
  std::string secret_;

  // Guards everything below.
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::chrono::milliseconds lifetime_ = kDefaultLifetime;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_LOOPBACK_STREAM_SERVER_H_
