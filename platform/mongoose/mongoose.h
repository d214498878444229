// An embedded HTTP server with an event-driven, single-thread shape. A
// manager owns one listener on the loopback interface; mg_mgr_poll() waits for
// network activity and, on the polling thread, calls the listener's event
// function once for every complete request. Whatever answer the event
// function writes to the connection is sent when the function returns.
//
// HTTP parsing, keep-alive, time-outs and size limits come from GNU
// libmicrohttpd, run in its external-polling mode so that the thread calling
// mg_mgr_poll() is the only one that touches the manager and its connections.
// Directory serving (mg_http_serve_dir) is this layer's own.
//
// A manager is used by one thread at a time: it may be set up on one thread
// and then polled and freed on another, but never from two at once.
#ifndef TSQ_PLATFORM_MONGOOSE_MONGOOSE_H_
#define TSQ_PLATFORM_MONGOOSE_MONGOOSE_H_

#include <cstddef>
#include <cstdint>

namespace tsq_mongoose {
struct ManagerState;
struct RequestState;
}  // namespace tsq_mongoose

// Length-delimited text; |buf| need not be NUL-terminated and may be null when
// |len| is 0.
struct mg_str {
  const char* buf;
  size_t len;
};

// Wraps a NUL-terminated string without copying it; null gives the empty
// text. The result borrows |s|.
struct mg_str mg_str(const char* s);

// One server: at most one listener and the connections accepted on it.
struct mg_mgr {
  // The owner's pointer; the layer never reads it. Null after mg_mgr_init().
  void* userdata;
  // Layer-private.
  tsq_mongoose::ManagerState* state;
};

struct mg_connection;

// Called on the polling thread for every event of a connection. |ev_data|
// depends on the event; for MG_EV_HTTP_MSG it is the mg_http_message.
typedef void (*mg_event_handler_t)(struct mg_connection* c,
                                   int ev,
                                   void* ev_data);

// A connection as an event function sees it. The object handed to an event
// function is valid only during that call.
struct mg_connection {
  struct mg_mgr* mgr;
  mg_event_handler_t fn;
  void* fn_data;
  // The local port, in host order (the bound port of a listener).
  uint16_t port;
  bool is_listening;
  // Layer-private; null on the listener.
  tsq_mongoose::RequestState* request;
};

// A complete request has been received; ev_data is the mg_http_message.
enum { MG_EV_HTTP_MSG = 11 };

struct mg_http_header {
  struct mg_str name;
  struct mg_str value;
};

// A parsed request. Every text points into storage that the layer keeps for
// the duration of the event.
struct mg_http_message {
  struct mg_str method;
  // The request path as it arrived: not percent-decoded, without the query.
  struct mg_str uri;
  // The text after the first "?", as it arrived; empty when there is none.
  struct mg_str query;
  struct mg_str proto;
  struct mg_http_header* headers;
  size_t header_count;
  struct mg_str body;
};

struct mg_http_serve_opts {
  // The folder to serve. Null or empty serves nothing.
  const char* root_dir;
  // Header lines, each ending in "\r\n", added to every answer. May be null.
  const char* extra_headers;
};

// Prepares |mgr|: no listener, null user data.
void mg_mgr_init(struct mg_mgr* mgr);

// Closes the listener and every connection and releases the manager's
// resources. Safe to call again, and on a manager that has no listener.
void mg_mgr_free(struct mg_mgr* mgr);

// A client that has not delivered a whole request (line, headers and body)
// within |ms| milliseconds of its connection's start, or of the end of its
// previous answer on a kept-alive connection, is disconnected: however
// slowly it trickles bytes, it cannot hold a connection for longer. The
// default is 10 seconds; values below 1 are ignored.
void mg_mgr_set_request_deadline(struct mg_mgr* mgr, int ms);

// Opens a listener for |url|, "HOST:PORT", where HOST must name the loopback
// interface ("127.0.0.1" or "localhost"; both bind 127.0.0.1 only) and PORT is
// a decimal port, 0 for any free one. |fn| is called for every request with
// |fn_data| stored on the connection. Returns the listening connection, owned
// by the manager, or null on failure (bad address, port taken, or a manager
// that already listens).
struct mg_connection* mg_http_listen(struct mg_mgr* mgr,
                                     const char* url,
                                     mg_event_handler_t fn,
                                     void* fn_data);

// Waits up to |ms| milliseconds for network activity and handles what
// arrived, calling event functions on this thread. May block; returns early
// when there was work.
void mg_mgr_poll(struct mg_mgr* mgr, int ms);

// The value of the request's first header called |name| (compared without
// regard to ASCII case), or null.
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);

// Compare without regard to ASCII case: 0 when equal, else negative or
// positive like strcmp(). Null counts as the empty text.
int mg_casecmp(const char* s1, const char* s2);
int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2);

// Answers the request from the folder |opts->root_dir|: GET and HEAD only,
// the path decoded once and confined to the folder, regular files only,
// "index.html" for a folder, no listings, a single byte range, and the extra
// header lines on every answer.
void mg_http_serve_dir(struct mg_connection* c,
                       struct mg_http_message* hm,
                       const struct mg_http_serve_opts* opts);

// Answers with |status_code|, the header lines |headers| (each ending in
// "\r\n"; may be null) and the body formatted from |body_fmt|; the content
// length is added.
void mg_http_reply(struct mg_connection* c,
                   int status_code,
                   const char* headers,
                   const char* body_fmt,
                   ...) __attribute__((format(printf, 4, 5)));

// Raw output: a whole HTTP answer (status line, header lines, empty line,
// body) written in pieces. Returns the number of bytes formatted.
size_t mg_printf(struct mg_connection* c, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Returns false when nothing could be written.
bool mg_send(struct mg_connection* c, const void* buf, size_t len);

#endif  // TSQ_PLATFORM_MONGOOSE_MONGOOSE_H_
