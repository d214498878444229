#include "platform/devtools/loopback_upload_server.h"

#include <microhttpd.h>

#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <utility>

#include "nlohmann/json.hpp"
#include "platform/devtools/loopback_daemon.h"

namespace tsq_platform::devtools {

namespace {

constexpr unsigned int kConnectionLimit = 64;

std::string Lookup(MHD_Connection* connection, const char* name) {
  const char* value =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

MHD_Result CollectHeader(void* headers,
                         MHD_ValueKind,
                         const char* name,
                         const char* value) {
  if (name && !HeaderNameEquals(name, LoopbackUploadServer::kKeyHeader)) {
    static_cast<HeaderList*>(headers)->emplace_back(name, value ? value : "");
  }
  return MHD_YES;
}

// The announced length; -1 when there is none or it is not a plain number.
int64_t ContentLength(MHD_Connection* connection) {
  const std::string text = Lookup(connection, "Content-Length");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Lets the page that holds a key read the answer: the page's origin is
// cross-origin to this server.
HeaderList CorsHeaders(MHD_Connection* connection) {
  const std::string origin = Lookup(connection, "Origin");
  if (origin.empty())
    return {};
  return {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
}

MHD_Result AnswerPreflight(MHD_Connection* connection) {
  HeaderList headers = CorsHeaders(connection);
  const std::string method =
      Lookup(connection, "Access-Control-Request-Method");
  const std::string requested =
      Lookup(connection, "Access-Control-Request-Headers");
  if (!method.empty())
    headers.emplace_back("Access-Control-Allow-Methods", method);
  if (!requested.empty())
    headers.emplace_back("Access-Control-Allow-Headers", requested);
  if (!Lookup(connection, "Access-Control-Request-Private-Network").empty())
    headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  headers.emplace_back("Access-Control-Max-Age", "600");
  return static_cast<MHD_Result>(QueueEmptyResponse(connection, 204, headers));
}

}  // namespace

// What a sink's answer and the connection waiting for it share.
struct LoopbackUploadServer::Exchange {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<StreamResponse> response;
  // The server stops: no answer will be waited for.
  bool closed = false;
  std::shared_ptr<UploadBody> body;
};

// One request on a connection, from its first line to its end.
struct LoopbackUploadServer::Connection {
  std::string target;
  bool started = false;
  std::shared_ptr<UploadBody> body;
  std::shared_ptr<Exchange> exchange;
};

class UploadRequestHandler {
 public:
  using Server = LoopbackUploadServer;

  // The raw target, before the library decodes its query.
  static void* Begin(void*, const char* uri, MHD_Connection*) {
    auto* connection = new Server::Connection();
    connection->target = uri ? uri : "";
    return connection;
  }

  static void Completed(void* server_pointer,
                        MHD_Connection*,
                        void** request_state,
                        MHD_RequestTerminationCode) {
    auto* connection = static_cast<Server::Connection*>(*request_state);
    *request_state = nullptr;
    if (!connection)
      return;
    // A body not finished by now was cut off: its reader must fail, never
    // take what came for the whole.
    if (connection->body)
      connection->body->Finish(false);
    if (connection->exchange) {
      static_cast<Server*>(server_pointer)
          ->RemoveExchange(connection->exchange);
    }
    delete connection;
  }

  static MHD_Result Handle(void* server_pointer,
                           MHD_Connection* mhd,
                           const char*,
                           const char* method,
                           const char*,
                           const char* upload_data,
                           size_t* upload_data_size,
                           void** request_state) {
    auto* server = static_cast<Server*>(server_pointer);
    auto* connection = static_cast<Server::Connection*>(*request_state);
    if (!connection)
      return MHD_NO;
    if (!connection->started) {
      connection->started = true;
      const std::string verb = method ? method : "";
      if (verb == "OPTIONS")
        return AnswerPreflight(mhd);
      UploadSink sink = server->FindSink(Lookup(mhd, Server::kKeyHeader));
      // Answered before a byte of the body is read; the library closes the
      // connection rather than read the rest.
      if (!sink) {
        return static_cast<MHD_Result>(
            QueueEmptyResponse(mhd, 403, CorsHeaders(mhd)));
      }
      UploadRequest request;
      request.method = verb;
      request.target = connection->target;
      MHD_get_connection_values(mhd, MHD_HEADER_KIND, &CollectHeader,
                                &request.headers);
      request.body = std::make_shared<UploadBody>(ContentLength(mhd));
      auto exchange = std::make_shared<Server::Exchange>();
      exchange->body = request.body;
      connection->body = request.body;
      connection->exchange = exchange;
      server->AddExchange(exchange);
      sink(std::move(request), [exchange](StreamResponse response) {
        std::lock_guard<std::mutex> lock(exchange->mu);
        if (exchange->response || exchange->closed)
          return;
        exchange->response = std::move(response);
        exchange->answered.notify_all();
        // Whatever of the body is still to come has no reader now.
        exchange->body->Abandon();
      });
      return MHD_YES;
    }
    if (!connection->exchange)
      return MHD_NO;
    if (*upload_data_size != 0) {
      // Dropped when the sink answered without reading it all.
      connection->body->Write(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    connection->body->Finish(true);
    std::optional<StreamResponse> response;
    {
      Server::Exchange& exchange = *connection->exchange;
      std::unique_lock<std::mutex> lock(exchange.mu);
      exchange.answered.wait(
          lock, [&] { return exchange.response || exchange.closed; });
      response = std::move(exchange.response);
      exchange.response.reset();
    }
    if (!response)
      return static_cast<MHD_Result>(QueueEmptyResponse(mhd, 503));
    nlohmann::json answer = {{"status", response->status},
                             {"headers", nlohmann::json::array()}};
    for (const auto& [name, value] : response->headers)
      answer["headers"].push_back({name, value});
    HeaderList extra = CorsHeaders(mhd);
    extra.emplace_back("Access-Control-Expose-Headers", Server::kAnswerHeader);
    // Plain ASCII, so that the header carries any value the sink gave.
    extra.emplace_back(Server::kAnswerHeader,
                       answer.dump(-1, ' ', /*ensure_ascii=*/true));
    extra.emplace_back("Cache-Control", "no-store");
    StreamResponse wire;
    wire.status = 200;
    wire.body = std::move(response->body);
    return static_cast<MHD_Result>(
        QueueStreamResponse(mhd, std::move(wire), extra));
  }
};

LoopbackUploadServer::LoopbackUploadServer() = default;

std::unique_ptr<LoopbackUploadServer> LoopbackUploadServer::Start(
    std::string* error) {
  std::unique_ptr<LoopbackUploadServer> server(new LoopbackUploadServer());
  const MHD_OptionItem options[] = {
      {MHD_OPTION_URI_LOG_CALLBACK,
       reinterpret_cast<intptr_t>(&UploadRequestHandler::Begin), server.get()},
      {MHD_OPTION_NOTIFY_COMPLETED,
       reinterpret_cast<intptr_t>(&UploadRequestHandler::Completed),
       server.get()},
      {MHD_OPTION_END, 0, nullptr}};
  server->daemon_ = StartLoopbackDaemon(&UploadRequestHandler::Handle,
                                        server.get(), kConnectionLimit, options,
                                        "upload", &server->port_, error);
  if (!server->daemon_)
    return nullptr;
  return server;
}

LoopbackUploadServer::~LoopbackUploadServer() {
  std::set<std::shared_ptr<Exchange>> exchanges;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    keys_.clear();
    exchanges = exchanges_;
  }
  // Connection threads waiting for an answer or for room are let go, so
  // that stopping the daemon can join them.
  for (const std::shared_ptr<Exchange>& exchange : exchanges) {
    {
      std::lock_guard<std::mutex> lock(exchange->mu);
      exchange->closed = true;
      exchange->answered.notify_all();
    }
    exchange->body->Abandon();
  }
  if (daemon_)
    MHD_stop_daemon(daemon_);
}

std::string LoopbackUploadServer::IssueKey(uint64_t owner, UploadSink sink) {
  std::string key = RandomHex(kKeyBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(keys_, [&](const Key& k) { return k.owner == owner; });
  if (key.empty() || stopping_)
    return {};
  keys_.push_back({owner, key, std::move(sink)});
  return key;
}

void LoopbackUploadServer::RevokeKeys(uint64_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(keys_, [&](const Key& k) { return k.owner == owner; });
}

size_t LoopbackUploadServer::live_key_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.size();
}

UploadSink LoopbackUploadServer::FindSink(std::string_view key) const {
  if (key.empty())
    return {};
  std::lock_guard<std::mutex> lock(mutex_);
  UploadSink found;
  // Every key is compared in full, so the time taken tells nothing of which
  // one came close.
  for (const Key& k : keys_) {
    if (ConstantTimeEquals(k.key, key))
      found = k.sink;
  }
  return found;
}

void LoopbackUploadServer::AddExchange(
    const std::shared_ptr<Exchange>& exchange) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    std::lock_guard<std::mutex> inner(exchange->mu);
    exchange->closed = true;
  }
  exchanges_.insert(exchange);
}

void LoopbackUploadServer::RemoveExchange(
    const std::shared_ptr<Exchange>& exchange) {
  std::lock_guard<std::mutex> lock(mutex_);
  exchanges_.erase(exchange);
}

}  // namespace tsq_platform::devtools
