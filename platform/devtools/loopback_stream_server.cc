#include "platform/devtools/loopback_stream_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <utility>

namespace tsq_platform::devtools {

namespace {

// Bytes handed to the socket per read of a body.
constexpr size_t kBlockSize = 256 * 1024;
constexpr unsigned int kConnectionLimit = 256;
constexpr unsigned int kConnectionTimeoutSeconds = 120;

// Marks a request whose headers have been seen.
char kRequestStarted;

// 128 random bits as hex. Returns the empty string if the kernel's random
// source fails, which the caller treats as fatal to the server.
std::string RandomHex() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (n <= 0)
      return {};
    filled += static_cast<size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool IsFramingHeader(std::string_view name) {
  // The server frames the body itself; a second length would contradict it.
  return HeaderNameEquals(name, "content-length") ||
         HeaderNameEquals(name, "transfer-encoding") ||
         HeaderNameEquals(name, "connection");
}

ssize_t ReadBody(void* body, uint64_t, char* buffer, size_t max) {
  int64_t n = static_cast<StreamBody*>(body)->Read(buffer, max);
  if (n < 0)
    return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0)
    return MHD_CONTENT_READER_END_OF_STREAM;
  return static_cast<ssize_t>(n);
}

void FreeBody(void* body) {
  delete static_cast<StreamBody*>(body);
}

MHD_Result QueueEmpty(MHD_Connection* connection, unsigned int status) {
  MHD_Response* response =
      MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response)
    return MHD_NO;
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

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
    StreamResponse response;
    if (!server->TakeEntry(url ? url : "", &response))
      return QueueEmpty(connection, 404);

    MHD_Response* reply;
    if (response.body) {
      int64_t size = response.body->Size();
      StreamBody* body = response.body.release();
      reply = MHD_create_response_from_callback(
          size < 0 ? MHD_SIZE_UNKNOWN : static_cast<uint64_t>(size), kBlockSize,
          &ReadBody, body, &FreeBody);
      if (!reply) {
        delete body;
        return MHD_NO;
      }
    } else {
      reply =
          MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      if (!reply)
        return MHD_NO;
    }
    for (const auto& [name, value] : response.headers) {
      // Values with line breaks are refused by the library, so a header
      // cannot smuggle another one in.
      if (!IsFramingHeader(name))
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    }
    // The URL is good for one fetch: nothing of it is worth keeping in the
    // browser's cache, which would otherwise hold a copy of every large body.
    if (!FindHeader(response.headers, "Cache-Control"))
      MHD_add_response_header(reply, "Cache-Control", "no-store");
    MHD_Result result = MHD_queue_response(
        connection, static_cast<unsigned int>(response.status), reply);
    MHD_destroy_response(reply);
    return result;
  }
};

LoopbackStreamServer::LoopbackStreamServer() = default;

std::unique_ptr<LoopbackStreamServer> LoopbackStreamServer::Start(
    std::string* error) {
  std::unique_ptr<LoopbackStreamServer> server(new LoopbackStreamServer());
  server->secret_ = RandomHex();
  if (server->secret_.empty()) {
    *error = "no random source for the stream server's secret";
    return nullptr;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  server->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
          MHD_USE_POLL | MHD_USE_ITC,
      0, nullptr, nullptr, &StreamRequestHandler::Handle, server.get(),
      MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_LIMIT,
      kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutSeconds, MHD_OPTION_END);
  if (!server->daemon_) {
    *error = "cannot start the loopback stream server";
    return nullptr;
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (!info || info->port == 0) {
    *error = "the loopback stream server has no port";
    return nullptr;
  }
  server->port_ = info->port;
  return server;
}

LoopbackStreamServer::~LoopbackStreamServer() {
  if (daemon_)
    MHD_stop_daemon(daemon_);
}

std::string LoopbackStreamServer::Register(StreamResponse response) {
  std::string token = RandomHex();
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, Entry> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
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
  std::string token(path.substr(slash + 1));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end())
    return false;
  bool live =
      std::chrono::steady_clock::now() - it->second.registered <= lifetime_;
  if (live)
    *response = std::move(it->second.response);
  entries_.erase(it);
  return live;
}

}  // namespace tsq_platform::devtools
