/*
 * Runs the embedded HTTP library's connection manager for one local server and builds its answers.
 * Start() opens the manager and listener, repeated Poll() calls then deliver events to the handler
 * given to Start(), and that handler calls back here to test the path and to serve a file,
 * redirect or refuse. The manager_open_ flag ties the life cycle together: it blocks a second
 * Start() and lets FreeMongooseManager() run again harmlessly from the destructor.
 */
#include "shell/http_server/mongoose_wrapper.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "build_settings.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::http_server {

namespace {

constexpr char kNoCacheHeader[] =
    "Cache-Control: no-cache, no-store, must-revalidate";
// Starts with the line break that kNoCacheHeader lacks, so it can be appended straight after it;
// ServeHttpRequest() adds the final one.
constexpr char kAllowOriginHeader[] = "\r\naccess-control-allow-origin: ";
constexpr char kSuccessPagePath[] = "/oauth/success.html";
constexpr char kNotFoundBody[] = "ERROR: 404 NOT_FOUND";

std::string SuccessPageUrl() {
  return std::string("https://") + build_settings::kSignInHost +
         kSuccessPagePath;
}

}  // namespace

bool IsAllowedPreviewOrigin(const char* origin, size_t length) {
  if (!origin)
    return false;
  // Whole-length comparison: a prefix or an extension of an allowed origin
  // ("https://static.example.co" or "https://static.example.com.evil") is a
  // different site.
  struct mg_str given = {origin, length};
  for (const char* scheme : {"http://", "https://"}) {
    std::string allowed =
        std::string(scheme) + build_settings::kStaticContentHost;
    // Unequal lengths never match here, which is what rejects a prefix or an extension of the
    // allowed origin.
    if (mg_strcasecmp(given, mg_str(allowed.c_str())) == 0)
      return true;
  }
  return false;
}

MongooseWrapper::MongooseWrapper() = default;

MongooseWrapper::~MongooseWrapper() {
  FreeMongooseManager();
}

bool MongooseWrapper::Start(const char* document_root,
                            void* owner,
                            const char* listen_address,
                            mg_event_handler_t event_function) {
  if (manager_open_)
    return false;
  char* converted = nullptr;
  int length = core::TsqCharToUtf8(document_root, &converted);
  // Takes over the converted buffer before the string is built, so it is released on every path
  // out.
  std::unique_ptr<char[]> owned(converted);
  document_root_ =
      length > 0 && converted ? std::string(converted, length) : std::string();

  mg_mgr_init(&manager_);
  // Set before listening: when the listen fails, the manager still counts as open, so
  // FreeMongooseManager() or the destructor releases it, and Start() refuses until then.
  manager_open_ = true;
  // Must precede the listen call, so that no event reaches the handler without its owner.
  manager_.userdata = owner;
  mg_connection* listener =
      mg_http_listen(&manager_, listen_address, event_function, nullptr);
  if (!listener)
    return false;
  port_ = listener->port;
  return true;
}

void MongooseWrapper::Poll() {
  mg_mgr_poll(&manager_, poll_timeout_ms_);
}

void MongooseWrapper::ServeHttpRequest(mg_connection* connection,
                                       mg_http_message* message) {
  if (!connection || !message)
    return;
  std::string extra_headers = kNoCacheHeader;
  struct mg_str* origin = mg_http_get_header(message, "origin");
  if (origin && IsAllowedPreviewOrigin(origin->buf, origin->len)) {
    extra_headers += kAllowOriginHeader;
    // Copied by length, as the header value points into the request and has no terminating null.
    extra_headers.append(origin->buf, origin->len);
  }
  extra_headers += "\r\n";

  mg_http_serve_opts options{};
  options.root_dir = document_root_.c_str();
  options.extra_headers = extra_headers.c_str();
  mg_http_serve_dir(connection, message, &options);
}

bool MongooseWrapper::RequestMatchesUri(mg_http_message* message,
                                        const char* path) {
  if (!message || !path)
    return false;
  return mg_strcasecmp(message->uri, mg_str(path)) == 0;
}

bool MongooseWrapper::ExtractRequestQueryAndRedirect(mg_connection* connection,
                                                     mg_http_message* message,
                                                     std::string* query) {
  if (!connection || !message || !query || message->query.len == 0)
    return false;
  // The query is a slice of the request without a terminating null; this copy supplies the one
  // that c_str() needs.
  std::string raw(message->query.buf, message->query.len);
  core::Utf8ToTsqString(raw.c_str(), query);

  std::string url = SuccessPageUrl();
  std::string headers = "Location: " + url +
                        "\r\nContent-Type: text/html\r\n"
                        "Cache-Control: no-cache\r\n";
  mg_http_reply(connection, 302, headers.c_str(),
                "<!DOCTYPE html><html lang='en'><head><title>Redirect</title>"
                "</head><body><p>Moved to <a href='%s'>here</a>.</p></body>"
                "</html>",
                url.c_str());
  return true;
}

void MongooseWrapper::SendNotFoundResponse(mg_connection* connection) {
  if (!connection)
    return;
  const int body_length = static_cast<int>(strlen(kNotFoundBody));
  // The declared length must equal the bytes sent below, here 20, or the client would misjudge
  // where the body ends.
  mg_printf(connection,
            "HTTP/1.1 404 NOT_FOUND\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: %d\r\n\r\n",
            body_length);
  mg_send(connection, kNotFoundBody, static_cast<size_t>(body_length));
}

void MongooseWrapper::FreeMongooseManager() {
  if (!manager_open_)
    return;
  mg_mgr_free(&manager_);
  manager_open_ = false;
}

}  // namespace tsq_shell::http_server
