#ifndef TSQ_SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_
#define TSQ_SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_

#include <cstdint>
#include <string>

#include "platform/mongoose/mongoose.h"

namespace tsq_shell::http_server {

// A thin layer over the embedded HTTP library for one local server: its
// connection manager, the folder it may serve and the answers the shell's
// servers give. Owned by its server (a preview server or the OAuth redirect
// server) and deleted with it. Start() runs on the thread that starts the
// server; after that only the server's own thread uses it.
class MongooseWrapper {
 public:
  MongooseWrapper();
  MongooseWrapper(const MongooseWrapper&) = delete;
  MongooseWrapper& operator=(const MongooseWrapper&) = delete;
  // Frees the manager when FreeMongooseManager() has not.
  virtual ~MongooseWrapper();

  // Keeps |document_root|, sets up the manager with |owner| as its user data
  // (not owned; must outlive the manager) and opens a listener on
  // |listen_address| ("127.0.0.1:PORT") that calls |event_function|. True
  // when the listener is open. Fails while a manager is open already.
  virtual bool Start(const char* document_root,
                     void* owner,
                     const char* listen_address,
                     mg_event_handler_t event_function);

  // Waits up to the poll time-out (100 ms) for network activity and answers
  // what arrived, on the calling thread. Blocks.
  virtual void Poll();

  // Answers |message| from the document root, with the no-cache header and,
  // for the static-content host's origin, the cross-origin header.
  virtual void ServeHttpRequest(mg_connection* connection,
                                mg_http_message* message);

  // True when the request's path (without query) equals |path|, compared
  // without regard to ASCII case over the whole length.
  virtual bool RequestMatchesUri(mg_http_message* message, const char* path);

  // For a request that carries a query: copies the query (still escaped,
  // without "?") into |query| and answers with a redirect to the hosted
  // sign-in success page. Returns false, answering nothing, when an argument
  // is missing or the request has no query.
  virtual bool ExtractRequestQueryAndRedirect(mg_connection* connection,
                                              mg_http_message* message,
                                              std::string* query);

  // The refusal: "404 NOT_FOUND" with the plain-text body
  // "ERROR: 404 NOT_FOUND".
  virtual void SendNotFoundResponse(mg_connection* connection);

  // Closes the listener and every connection.
  virtual void FreeMongooseManager();

  const std::string& document_root() const { return document_root_; }
  // The listener's port, 0 before a successful Start().
  int port() const { return port_; }

 private:
  mg_mgr manager_{};
  std::string document_root_;
  const int32_t poll_timeout_ms_ = 100;
  bool manager_open_ = false;
  int port_ = 0;
};

// The library's event function for servers of class |Server|: finds the
// server through the manager's user data (the owner given to Start()) and
// passes the event to its EventHandler(). Runs on the server's thread.
template <class Server>
void ForwardEventToServer(mg_connection* connection,
                          int event,
                          void* event_data) {
  if (!connection || !connection->mgr || !connection->mgr->userdata)
    return;
  static_cast<Server*>(connection->mgr->userdata)
      ->EventHandler(connection, event, event_data);
}

// The origin header value allowed to read served files across origins:
// |origin| equals "http://" or "https://" followed by the static-content
// host, compared whole and without regard to ASCII case.
bool IsAllowedPreviewOrigin(const char* origin, size_t length);

}  // namespace tsq_shell::http_server

#endif  // TSQ_SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_
