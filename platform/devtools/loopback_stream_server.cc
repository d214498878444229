/*
 * Hands out one-time URLs for responses and serves each to the first request that names it.
 * Register stores a response under a random token, and a connection thread later moves it out
 * through TakeEntry and streams it without holding the lock. The map and the lifetime are shared
 * between threads under the mutex, while the secret and the port stay fixed after Start and are
 * read without it. Expired entries go when the next response is registered or when their own URL
 * is requested.
 */
#include "platform/devtools/loopback_stream_server.h"

#include <microhttpd.h>

#include <utility>

#include "platform/devtools/loopback_daemon.h"
#include "platform/devtools/loopback_http.h"

namespace tsq_platform::devtools {

namespace {

constexpr unsigned int kConnectionLimit = 256;
constexpr size_t kSecretBytes = 16;

// Marks a request whose headers have been seen.
char kRequestStarted;

}  // namespace

class StreamRequestHandler {
 public:
  static MHD_Result Handle(void* server_pointer,
                           MHD_Connection* connection,
                           const char* url,
                           const char*,
                           const char*,
                           const char*,
                           size_t* upload_data_size,
                           void** request_state) {
    auto* server = static_cast<LoopbackStreamServer*>(server_pointer);
    // The library calls this several times per request: once after the headers, once per piece of
    // upload, and a last time with size 0, when the answer is queued. The marker is a static
    // address, so nothing has to be freed at the end.
    if (*request_state == nullptr) {
      *request_state = &kRequestStarted;
      return MHD_YES;
    }
    // The browser forwards the page's upload along with the request; the
    // response was decided before, so the upload is read and dropped.
    if (*upload_data_size != 0) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    // The method is not looked at, so a HEAD request uses the entry up just as a GET does.
    StreamResponse response;
    if (!server->TakeEntry(url ? url : "", &response))
      return static_cast<MHD_Result>(QueueEmptyResponse(connection, 404));
    // The URL is good for one fetch: nothing of it is worth keeping in the
    // browser's cache, which would otherwise hold a copy of every large body.
    HeaderList extra;
    if (!FindHeader(response.headers, "Cache-Control"))
      extra.emplace_back("Cache-Control", "no-store");
    return static_cast<MHD_Result>(
        QueueStreamResponse(connection, std::move(response), extra));
  }
};

LoopbackStreamServer::LoopbackStreamServer() = default;

std::unique_ptr<LoopbackStreamServer> LoopbackStreamServer::Start(
    std::string* error) {
  std::unique_ptr<LoopbackStreamServer> server(new LoopbackStreamServer());
  // Must be set before the daemon starts, as connection threads compare against it without a lock.
  server->secret_ = RandomHex(kSecretBytes);
  if (server->secret_.empty()) {
    *error = "no random source for the stream server's secret";
    return nullptr;
  }
  server->daemon_ = StartLoopbackDaemon(&StreamRequestHandler::Handle,
                                        server.get(), kConnectionLimit, nullptr,
                                        "stream", &server->port_, error);
  if (!server->daemon_)
    return nullptr;
  return server;
}

LoopbackStreamServer::~LoopbackStreamServer() {
  // Stopping joins the connection threads, so no handler can touch the members once they are
  // destroyed.
  if (daemon_)
    MHD_stop_daemon(daemon_);
}

std::string LoopbackStreamServer::Register(StreamResponse response) {
  std::string token = RandomHex(kSecretBytes);
  auto now = std::chrono::steady_clock::now();
  // Holds the expired nodes until the function returns, so that their bodies are destroyed after
  // the lock is released.
  std::map<std::string, Entry> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The iterator steps on before its node leaves the map, which keeps the loop valid. An entry
      // aged exactly the lifetime stays, matching the check in TakeEntry.
      if (now - it->second.registered > lifetime_)
        expired.insert(entries_.extract(it++));
      else
        ++it;
    }
    if (!token.empty())
      entries_[token] = Entry{std::move(response), now};
  }
  // Without a token nothing is registered, and the URL leads to a 404.
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + secret_ + "/" +
         token;
}

void LoopbackStreamServer::Route(const FetchInterceptor& interceptor,
                                 std::string_view request_id,
                                 StreamResponse response,
                                 ReplyCallback done) {
  ContinueOverrides overrides;
  overrides.url = Register(std::move(response));
  interceptor.Continue(request_id, overrides, std::move(done));
}

size_t LoopbackStreamServer::pending_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void LoopbackStreamServer::SetLifetimeForTesting(
    std::chrono::milliseconds lifetime) {
  std::lock_guard<std::mutex> lock(mutex_);
  lifetime_ = lifetime;
}

bool LoopbackStreamServer::TakeEntry(std::string_view path,
                                     StreamResponse* response) {
  // "/<secret>/<token>", nothing more.
  if (path.size() < 2 || path[0] != '/')
    return false;
  path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos ||
      !ConstantTimeEquals(path.substr(0, slash), secret_)) {
    return false;
  }
  // Everything after the second slash is the token, so "/s/t/more" looks up "t/more" and finds
  // nothing.
  std::string token(path.substr(slash + 1));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end())
    return false;
  bool live =
      std::chrono::steady_clock::now() - it->second.registered <= lifetime_;
  if (live)
    *response = std::move(it->second.response);
  // Erased whether live or not, under the same lock as the lookup, so two requests for one URL
  // cannot both get the response.
  entries_.erase(it);
  return live;
}

}  // namespace tsq_platform::devtools
