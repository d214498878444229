#include "platform/mongoose/mongoose.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/mongoose/request_state.h"
#include "platform/mongoose/text.h"

using tsq_mongoose::ConnectionState;
using tsq_mongoose::ManagerState;
using tsq_mongoose::RequestState;
using Clock = std::chrono::steady_clock;

namespace {

// Browsers open a handful of connections per host; the limit only keeps a
// misbehaving local client from taking every descriptor of the process.
constexpr unsigned kConnectionLimit = 128;
// A connection on which nothing moves is closed after this many seconds.
// The library restarts this timer on every byte, so it alone cannot stop a
// client that trickles its request; the request deadline does that.
constexpr unsigned kIdleTimeoutSeconds = 30;
// The servers take no uploads; a body is kept only up to this size.
constexpr size_t kMaxBodyBytes = 1024 * 1024;

std::string_view View(const struct mg_str& s) {
  return s.len == 0 ? std::string_view() : std::string_view(s.buf, s.len);
}

struct mg_str MakeStr(std::string_view text) {
  return {text.data(), text.size()};
}

std::string FormatV(const char* fmt, va_list args) {
  if (!fmt)
    return std::string();
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (length <= 0)
    return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Accepts "127.0.0.1:PORT" and "localhost:PORT" only: these servers hand out
// the user's files and must never be reachable from another machine.
bool ParseLoopbackAddress(const char* url, uint16_t* port) {
  if (!url)
    return false;
  std::string_view text(url);
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return false;
  std::string_view host = text.substr(0, colon);
  std::string_view digits = text.substr(colon + 1);
  if (host != "127.0.0.1" && !tsq_mongoose::EqualsIgnoreCase(host, "localhost"))
    return false;
  if (digits.empty() || digits.size() > 5)
    return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535)
    return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Called by the library once a request line has been read. The raw target is
// kept here because the library decodes the path it hands to OnRequest.
void* OnRequestLine(void* cls, const char* uri, MHD_Connection*) {
  auto* state = static_cast<ManagerState*>(cls);
  auto* request = new RequestState();
  request->target = uri ? uri : "";
  request->connection = state->listener;
  request->connection.is_listening = false;
  request->connection.request = request;
  return request;
}

ConnectionState* StateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(
      connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

void OnConnection(void* cls,
                  MHD_Connection* connection,
                  void** socket_context,
                  MHD_ConnectionNotificationCode code) {
  auto* state = static_cast<ManagerState*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* tracked = new ConnectionState();
    tracked->connection = connection;
    tracked->awaiting_since = Clock::now();
    state->connections.insert(tracked);
    *socket_context = tracked;
    return;
  }
  auto* tracked = static_cast<ConnectionState*>(*socket_context);
  state->connections.erase(tracked);
  delete tracked;
  *socket_context = nullptr;
}

void OnRequestCompleted(void*,
                        MHD_Connection* connection,
                        void** context,
                        MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*context);
  *context = nullptr;
  // A kept-alive connection now waits for its next request.
  if (ConnectionState* tracked = StateOf(connection)) {
    tracked->awaiting_request = true;
    tracked->awaiting_since = Clock::now();
  }
}

// Disconnects the clients whose request is overdue, and gives the time
// until the next deadline, capped at |longest|.
Clock::duration CutOverdueConnections(ManagerState* state,
                                      Clock::duration longest) {
  const Clock::time_point now = Clock::now();
  Clock::duration wait = longest;
  for (ConnectionState* tracked : state->connections) {
    if (!tracked->awaiting_request || tracked->cut)
      continue;
    const Clock::time_point due =
        tracked->awaiting_since + state->request_deadline;
    if (due > now) {
      wait = std::min<Clock::duration>(wait, due - now);
      continue;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(
        tracked->connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // Shutting the socket down (not closing it: the library owns the
    // descriptor) makes the library see the end of the connection and free
    // it on its next run.
    if (info)
      shutdown(info->connect_fd, SHUT_RDWR);
    tracked->cut = true;
  }
  return wait;
}

// Leaves every value as it arrived: the path is decoded once, by directory
// serving, and queries are handed on raw.
size_t KeepEscapes(void*, MHD_Connection*, char* s) {
  return strlen(s);
}

MHD_Result CollectHeader(void* cls,
                         MHD_ValueKind,
                         const char* key,
                         size_t key_size,
                         const char* value,
                         size_t value_size) {
  auto* headers = static_cast<std::vector<mg_http_header>*>(cls);
  headers->push_back({{key, key_size}, {value, value ? value_size : 0}});
  return MHD_YES;
}

MHD_Result QueueAnswer(MHD_Connection* connection, RequestState* request) {
  tsq_mongoose::HttpAnswer& answer = request->answer;
  if (answer.empty() && !request->raw_output.empty() &&
      !answer.SetFromRaw(request->raw_output)) {
    answer.SetText(500, "Content-Type: text/plain\r\n",
                   "Internal Server Error\n");
  }
  // An event function that gave no answer leaves nothing to send; closing
  // the connection keeps the client from waiting for ever.
  if (answer.empty())
    return MHD_NO;

  MHD_Response* response = nullptr;
  if (answer.has_file() && answer.file_length() > 0) {
    int fd = answer.ReleaseFile();
    response = MHD_create_response_from_fd_at_offset64(answer.file_length(), fd,
                                                       answer.file_offset());
    if (!response)
      close(fd);
  } else {
    response = MHD_create_response_from_buffer(
        answer.body().size(), const_cast<char*>(answer.body().data()),
        MHD_RESPMEM_MUST_COPY);
  }
  if (!response)
    return MHD_NO;
  for (const auto& [name, value] : answer.headers())
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(
      connection, static_cast<unsigned>(answer.status()), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result OnRequest(void* cls,
                     MHD_Connection* connection,
                     const char* url,
                     const char* method,
                     const char* version,
                     const char* upload_data,
                     size_t* upload_data_size,
                     void** context) {
  auto* state = static_cast<ManagerState*>(cls);
  auto* request = static_cast<RequestState*>(*context);
  if (!request) {
    request = static_cast<RequestState*>(OnRequestLine(cls, url, connection));
    *context = request;
  }
  if (!request->headers_seen) {
    request->headers_seen = true;
    return MHD_YES;
  }
  if (*upload_data_size == 0) {
    // The request is whole; its answer is no longer the client's to delay.
    if (ConnectionState* tracked = StateOf(connection))
      tracked->awaiting_request = false;
  }
  if (*upload_data_size != 0) {
    if (!request->body_too_large) {
      if (request->body.size() + *upload_data_size > kMaxBodyBytes) {
        request->body_too_large = true;
        request->body.clear();
      } else {
        request->body.append(upload_data, *upload_data_size);
      }
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (request->body_too_large) {
    request->answer.SetText(413, "Content-Type: text/plain\r\n",
                            "Payload Too Large\n");
    return QueueAnswer(connection, request);
  }

  std::string_view target = request->target;
  size_t question = target.find('?');
  mg_http_message message{};
  message.method = mg_str(method);
  message.uri = MakeStr(target.substr(0, question));
  if (question != std::string_view::npos)
    message.query = MakeStr(target.substr(question + 1));
  message.proto = mg_str(version);
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader,
                              &request->headers);
  message.headers = request->headers.data();
  message.header_count = request->headers.size();
  message.body = MakeStr(request->body);
  if (state->listener.fn)
    state->listener.fn(&request->connection, MG_EV_HTTP_MSG, &message);
  return QueueAnswer(connection, request);
}

}  // namespace

struct mg_str mg_str(const char* s) {
  return {s, s ? strlen(s) : 0};
}

void mg_mgr_init(struct mg_mgr* mgr) {
  if (!mgr)
    return;
  mgr->userdata = nullptr;
  mgr->state = new ManagerState();
}

void mg_mgr_free(struct mg_mgr* mgr) {
  if (!mgr || !mgr->state)
    return;
  // Stopping the daemon closes every connection; the library reports each
  // open request as completed, which frees its state.
  if (mgr->state->daemon)
    MHD_stop_daemon(mgr->state->daemon);
  delete mgr->state;
  mgr->state = nullptr;
}

struct mg_connection* mg_http_listen(struct mg_mgr* mgr,
                                     const char* url,
                                     mg_event_handler_t fn,
                                     void* fn_data) {
  uint16_t port = 0;
  if (!mgr || !mgr->state || mgr->state->daemon ||
      !ParseLoopbackAddress(url, &port)) {
    return nullptr;
  }
  ManagerState* state = mgr->state;
  state->listener = mg_connection{};
  state->listener.mgr = mgr;
  state->listener.fn = fn;
  state->listener.fn_data = fn_data;
  state->listener.is_listening = true;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // External polling: the library runs only inside mg_mgr_poll(), on the
  // caller's thread. No error log, so no request line or query is ever
  // written anywhere.
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_USE_TURBO, port, nullptr, nullptr, &OnRequest, state,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, state,
      MHD_OPTION_NOTIFY_COMPLETED, &OnRequestCompleted, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, state,
      MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_END);
  if (!daemon) {
    state->listener = mg_connection{};
    return nullptr;
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  state->listener.port = info ? info->port : port;
  state->daemon = daemon;
  return &state->listener;
}

void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
  if (ms < 0)
    ms = 0;
  if (!mgr || !mgr->state || !mgr->state->daemon) {
    // Nothing to watch; still wait, so that a polling loop does not spin.
    poll(nullptr, 0, ms);
    return;
  }
  ManagerState* state = mgr->state;
  const Clock::duration until_deadline =
      CutOverdueConnections(state, std::chrono::milliseconds(ms));
  const auto wait_ms =
      std::chrono::ceil<std::chrono::milliseconds>(until_deadline).count();
  MHD_run_wait(state->daemon, static_cast<int32_t>(wait_ms));
  if (until_deadline < std::chrono::milliseconds(ms)) {
    // A deadline fell within this wait: cut what is overdue now and let the
    // library close it at once.
    CutOverdueConnections(state, Clock::duration::zero());
    MHD_run_wait(state->daemon, 0);
  }
}

void mg_mgr_set_request_deadline(struct mg_mgr* mgr, int ms) {
  if (!mgr || !mgr->state || ms < 1)
    return;
  mgr->state->request_deadline = std::chrono::milliseconds(ms);
}

struct mg_str* mg_http_get_header(struct mg_http_message* hm,
                                  const char* name) {
  if (!hm || !name)
    return nullptr;
  for (size_t i = 0; i < hm->header_count; ++i) {
    if (tsq_mongoose::EqualsIgnoreCase(View(hm->headers[i].name), name))
      return &hm->headers[i].value;
  }
  return nullptr;
}

int mg_casecmp(const char* s1, const char* s2) {
  return tsq_mongoose::CompareIgnoreCase(s1 ? s1 : "", s2 ? s2 : "");
}

int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2) {
  return tsq_mongoose::CompareIgnoreCase(View(str1), View(str2));
}

void mg_http_reply(struct mg_connection* c,
                   int status_code,
                   const char* headers,
                   const char* body_fmt,
                   ...) {
  if (!c || !c->request || !c->request->raw_output.empty())
    return;
  va_list args;
  va_start(args, body_fmt);
  std::string body = FormatV(body_fmt, args);
  va_end(args);
  c->request->answer.SetText(status_code, headers ? headers : "",
                             std::move(body));
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
  if (!c || !c->request || !c->request->answer.empty())
    return 0;
  va_list args;
  va_start(args, fmt);
  std::string text = FormatV(fmt, args);
  va_end(args);
  c->request->raw_output += text;
  return text.size();
}

bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
  if (!c || !c->request || !c->request->answer.empty() || (!buf && len))
    return false;
  if (len)
    c->request->raw_output.append(static_cast<const char*>(buf), len);
  return true;
}
