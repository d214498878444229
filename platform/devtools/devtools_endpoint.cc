#include "platform/devtools/devtools_endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_socket_relay.h"
#include "platform/devtools/fetch_interceptor.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/socket_owner.h"
#include "platform/devtools/websocket_frames.h"

namespace tsq_platform::devtools {

namespace {

constexpr unsigned int kConnectionLimit = 64;
constexpr unsigned int kConnectionTimeoutSeconds = 60;
constexpr std::chrono::milliseconds kBrowserAnswerTimeout{10000};
constexpr char kPagePrefix[] = "/devtools/page/";
constexpr char kBrowserPrefix[] = "/devtools/browser/";
// The built-in developer tools' own origin.
constexpr char kFrontendOrigin[] = "devtools://devtools";

// Marks a request whose headers have been seen.
char kRequestStarted;

std::string RandomId() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
    return {};
  char text[37];
  snprintf(text, sizeof(text),
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x"
           "%02x",
           bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6],
           bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
           bytes[13], bytes[14], bytes[15]);
  return text;
}

// Whether the comma-separated header `value` holds `token`.
bool HasToken(const char* value, std::string_view token) {
  if (!value)
    return false;
  std::string_view rest(value);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (HeaderNameEquals(item, token))
      return true;
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// A Host header that names the loopback itself: an address, or
// "localhost". Any other name could be one a web page made resolve here.
bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos)
      return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      return false;
    name = name.substr(1, close - 1);
    return name == "::1";
  }
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    if (port.empty() ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || HeaderNameEquals(name, "localhost");
}

// Titles and addresses come from web pages.
std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

MHD_Result QueueText(MHD_Connection* connection,
                     unsigned int status,
                     const std::string& text,
                     const char* content_type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
  if (!response)
    return MHD_NO;
  MHD_add_response_header(response, "Content-Type", content_type);
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result QueueJson(MHD_Connection* connection, const nlohmann::json& body) {
  return QueueText(
      connection, MHD_HTTP_OK,
      body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
      "application/json; charset=UTF-8");
}

const char* Header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

}  // namespace

struct DevToolsEndpoint::Listener {
  DevToolsEndpoint* endpoint = nullptr;
  sockaddr_storage address{};
};

// Where a WebSocket goes once upgraded; one per upgrade response.
struct UpgradeTarget {
  DevToolsEndpoint* endpoint;
  // Empty for the browser's own WebSocket.
  std::string target_id;
};

class DevToolsEndpoint::Handler {
 public:
  // MHD's listening thread, before anything of the connection is read.
  static MHD_Result Accept(void* cls, const sockaddr* peer, socklen_t) {
    auto* listener = static_cast<Listener*>(cls);
    DevToolsEndpoint* endpoint = listener->endpoint;
    const std::optional<uid_t> owner = PeerSocketOwner(
        peer, reinterpret_cast<const sockaddr*>(&listener->address));
    if (owner && *owner == endpoint->allowed_uid_)
      return MHD_YES;
    ++endpoint->refused_;
    fprintf(stderr,
            "The developer-tools endpoint refused a connection of another "
            "user.\n");
    return MHD_NO;
  }

  // A connection's thread.
  static MHD_Result Request(void* cls,
                            MHD_Connection* connection,
                            const char* url,
                            const char* method,
                            const char*,
                            const char*,
                            size_t* upload_data_size,
                            void** request_state) {
    auto* endpoint = static_cast<DevToolsEndpoint*>(cls);
    if (*request_state == nullptr) {
      *request_state = &kRequestStarted;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    const char* host_header = Header(connection, "Host");
    const std::string host =
        host_header ? host_header
                    : "127.0.0.1:" + std::to_string(endpoint->port_);
    if (!IsLoopbackHost(host)) {
      return QueueText(connection, MHD_HTTP_FORBIDDEN,
                       "Host header is specified and is not an IP address or "
                       "localhost.",
                       "text/plain");
    }
    if (strcmp(method, "GET") != 0) {
      return QueueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                       "Only GET is served here.", "text/plain");
    }
    const std::string_view path = url ? url : "";
    if (path == "/json/version" || path == "/json/version/")
      return Version(endpoint, connection, host);
    if (path == "/json" || path == "/json/" || path == "/json/list" ||
        path == "/json/list/") {
      return List(endpoint, connection, host, false);
    }
    // The address a developer opens in a web browser.
    if (path == "/")
      return List(endpoint, connection, host, true);
    if (path.starts_with(kPagePrefix)) {
      return Upgrade(endpoint, connection, path.substr(sizeof(kPagePrefix) - 1),
                     false);
    }
    if (path.starts_with(kBrowserPrefix) &&
        path.substr(sizeof(kBrowserPrefix) - 1) == endpoint->browser_id_) {
      return Upgrade(endpoint, connection, {}, true);
    }
    return QueueText(connection, MHD_HTTP_NOT_FOUND, "Unknown path.",
                     "text/plain");
  }

 private:
  static MHD_Result Version(DevToolsEndpoint* endpoint,
                            MHD_Connection* connection,
                            const std::string& host) {
    const Reply reply = endpoint->client_->Call("", "Browser.getVersion",
                                                nlohmann::json::object(),
                                                kBrowserAnswerTimeout);
    if (!reply.ok()) {
      return QueueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                       "The browser does not answer.", "text/plain");
    }
    return QueueJson(
        connection,
        {{"Browser", StringField(reply.result, "product")},
         {"Protocol-Version", StringField(reply.result, "protocolVersion")},
         {"User-Agent", StringField(reply.result, "userAgent")},
         {"V8-Version", StringField(reply.result, "jsVersion")},
         {"WebKit-Version", StringField(reply.result, "revision")},
         {"webSocketDebuggerUrl",
          "ws://" + host + kBrowserPrefix + endpoint->browser_id_}});
  }

  // The targets as the protocol's JSON list, or as a page for a person.
  static MHD_Result List(DevToolsEndpoint* endpoint,
                         MHD_Connection* connection,
                         const std::string& host,
                         bool page) {
    nlohmann::json infos;
    if (!endpoint->Targets(&infos)) {
      return QueueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                       "The browser does not answer.", "text/plain");
    }
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& info : infos) {
      const std::string type = StringField(info, "type");
      // As the browser's own list: what a developer can inspect.
      if (type == "browser" || type == "browser_ui" || type == "tab")
        continue;
      const std::string id = StringField(info, "targetId");
      list.push_back(
          {{"description", ""},
           {"devtoolsFrontendUrl", endpoint->FrontendUrlFor(host, id)},
           {"id", id},
           {"title", StringField(info, "title")},
           {"type", type},
           {"url", StringField(info, "url")},
           {"webSocketDebuggerUrl", "ws://" + host + kPagePrefix + id}});
    }
    if (!page)
      return QueueJson(connection, list);
    // Web pages may not link to the tools' own scheme, so their addresses
    // are shown to be copied into the address bar.
    std::string html =
        "<!DOCTYPE html><meta charset=\"utf-8\"><title>Inspectable "
        "pages</title><h1>Inspectable pages</h1><p>Open a page's developer "
        "tools by pasting its address into this browser's address bar.</p>"
        "<ul>";
    for (const nlohmann::json& target : list) {
      html += "<li><b>" + EscapeHtml(target.value("title", "")) + "</b> " +
              EscapeHtml(target.value("url", "")) + "<br><code>" +
              EscapeHtml(target.value("devtoolsFrontendUrl", "")) +
              "</code></li>";
    }
    html += "</ul>";
    return QueueText(connection, MHD_HTTP_OK, html, "text/html; charset=UTF-8");
  }

  static MHD_Result Upgrade(DevToolsEndpoint* endpoint,
                            MHD_Connection* connection,
                            std::string_view target_id,
                            bool browser) {
    const char* key = Header(connection, "Sec-WebSocket-Key");
    const char* version = Header(connection, "Sec-WebSocket-Version");
    if (!HasToken(Header(connection, "Upgrade"), "websocket") ||
        !HasToken(Header(connection, "Connection"), "upgrade") || !key ||
        !*key || !version || strcmp(version, "13") != 0) {
      return QueueText(connection, MHD_HTTP_BAD_REQUEST,
                       "A WebSocket handshake is expected here.", "text/plain");
    }
    // A web page of the user's own browser runs as the same user; only
    // clients that are not web pages, and the built-in tools, may attach.
    const char* origin = Header(connection, "Origin");
    if (origin && strcmp(origin, kFrontendOrigin) != 0) {
      return QueueText(connection, MHD_HTTP_FORBIDDEN,
                       "Rejected a WebSocket connection from a web origin.",
                       "text/plain");
    }
    if (!browser && !endpoint->HasTarget(target_id)) {
      return QueueText(connection, MHD_HTTP_NOT_FOUND,
                       "No such target id: " + std::string(target_id),
                       "text/plain");
    }
    auto* target = new UpgradeTarget{endpoint, std::string(target_id)};
    MHD_Response* response = MHD_create_response_for_upgrade(&Upgraded, target);
    if (!response) {
      delete target;
      return MHD_NO;
    }
    MHD_add_response_header(response, "Upgrade", "websocket");
    MHD_add_response_header(response, "Connection", "Upgrade");
    MHD_add_response_header(response, "Sec-WebSocket-Accept",
                            WebSocketAcceptKey(key).c_str());
    const MHD_Result result =
        MHD_queue_response(connection, MHD_HTTP_SWITCHING_PROTOCOLS, response);
    MHD_destroy_response(response);
    return result;
  }

  // The connection's thread, once the handshake's answer has gone out. The
  // session is attached only now, so a client that leaves before that
  // leaves nothing attached.
  static void Upgraded(void* cls,
                       MHD_Connection*,
                       void*,
                       const char* extra_in,
                       size_t extra_in_size,
                       MHD_socket socket,
                       MHD_UpgradeResponseHandle* handle) {
    std::unique_ptr<UpgradeTarget> target(static_cast<UpgradeTarget*>(cls));
    DevToolsEndpoint* endpoint = target->endpoint;
    const Reply reply =
        target->target_id.empty()
            ? endpoint->client_->Call("", "Target.attachToBrowserTarget",
                                      nlohmann::json::object(),
                                      kBrowserAnswerTimeout)
            : endpoint->client_->Call(
                  "", "Target.attachToTarget",
                  {{"targetId", target->target_id}, {"flatten", true}},
                  kBrowserAnswerTimeout);
    const std::string session = StringField(reply.result, "sessionId");
    if (!reply.ok() || session.empty()) {
      const std::string close = EncodeWebSocketFrame(
          WebSocketOpcode::kClose, WebSocketClosePayload(1011));
      if (send(socket, close.data(), close.size(), MSG_NOSIGNAL) < 0) {
        // The client has gone already.
      }
    } else {
      DevToolsSocketRelay relay(endpoint->client_, session, socket,
                                std::string(extra_in, extra_in_size),
                                endpoint->stop_fd_, {});
      ++endpoint->open_sessions_;
      relay.Run();
      --endpoint->open_sessions_;
    }
    MHD_upgrade_action(handle, MHD_UPGRADE_ACTION_CLOSE);
  }
};

DevToolsEndpoint::DevToolsEndpoint(DevToolsClient* client, uid_t allowed_uid)
    : client_(client), allowed_uid_(allowed_uid) {}

std::unique_ptr<DevToolsEndpoint> DevToolsEndpoint::Start(
    DevToolsClient* client,
    Options options,
    std::string* error) {
  std::unique_ptr<DevToolsEndpoint> endpoint(
      new DevToolsEndpoint(client, options.allowed_uid.value_or(getuid())));
  endpoint->browser_id_ = RandomId();
  endpoint->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (endpoint->browser_id_.empty() || endpoint->stop_fd_ < 0) {
    *error = "cannot set up the developer-tools endpoint";
    return nullptr;
  }
  const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD |
                             MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                             MHD_USE_ITC | MHD_ALLOW_UPGRADE;
  auto start = [&](Listener* listener, unsigned int extra) {
    return MHD_start_daemon(flags | extra, 0, &Handler::Accept, listener,
                            &Handler::Request, endpoint.get(),
                            MHD_OPTION_SOCK_ADDR, &listener->address,
                            MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                            MHD_OPTION_CONNECTION_TIMEOUT,
                            kConnectionTimeoutSeconds, MHD_OPTION_END);
  };

  endpoint->listener_v4_ = std::make_unique<Listener>();
  endpoint->listener_v4_->endpoint = endpoint.get();
  auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint->listener_v4_->address);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4->sin_port = htons(static_cast<uint16_t>(options.port));
  endpoint->daemon_v4_ = start(endpoint->listener_v4_.get(), 0);
  if (!endpoint->daemon_v4_) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) +
             " for the developer tools";
    return nullptr;
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(endpoint->daemon_v4_, MHD_DAEMON_INFO_BIND_PORT);
  if (!info || info->port == 0) {
    *error = "the developer-tools endpoint has no port";
    return nullptr;
  }
  endpoint->port_ = info->port;
  v4->sin_port = htons(static_cast<uint16_t>(endpoint->port_));

  endpoint->listener_v6_ = std::make_unique<Listener>();
  endpoint->listener_v6_->endpoint = endpoint.get();
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint->listener_v6_->address);
  v6->sin6_family = AF_INET6;
  v6->sin6_addr = in6addr_loopback;
  v6->sin6_port = htons(static_cast<uint16_t>(endpoint->port_));
  endpoint->daemon_v6_ = start(endpoint->listener_v6_.get(), MHD_USE_IPv6);
  if (!endpoint->daemon_v6_) {
    fprintf(stderr,
            "The developer-tools endpoint listens on 127.0.0.1 only: [::1]:%d "
            "cannot be bound.\n",
            endpoint->port_);
  }
  return endpoint;
}

DevToolsEndpoint::~DevToolsEndpoint() {
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof(one)) < 0) {
      // The counter cannot be full: it is written once.
    }
  }
  if (daemon_v6_)
    MHD_stop_daemon(daemon_v6_);
  if (daemon_v4_)
    MHD_stop_daemon(daemon_v4_);
  if (stop_fd_ >= 0)
    close(stop_fd_);
}

std::string DevToolsEndpoint::FrontendUrl(std::string_view target_id) const {
  return FrontendUrlFor("127.0.0.1:" + std::to_string(port_), target_id);
}

std::string DevToolsEndpoint::FrontendUrlFor(std::string_view host,
                                             std::string_view target_id) const {
  return std::string("devtools://devtools/bundled/inspector.html?ws=") +
         std::string(host) + kPagePrefix + std::string(target_id);
}

bool DevToolsEndpoint::Targets(nlohmann::json* infos) const {
  Reply reply = client_->Call("", "Target.getTargets", nlohmann::json::object(),
                              kBrowserAnswerTimeout);
  nlohmann::json* list =
      reply.result.is_object() ? &reply.result["targetInfos"] : nullptr;
  if (!reply.ok() || !list || !list->is_array())
    return false;
  *infos = std::move(*list);
  return true;
}

bool DevToolsEndpoint::HasTarget(std::string_view target_id) const {
  nlohmann::json infos;
  if (!Targets(&infos))
    return false;
  for (const nlohmann::json& info : infos) {
    if (StringField(info, "targetId") == target_id)
      return true;
  }
  return false;
}

}  // namespace tsq_platform::devtools
