#ifndef TSQ_SHELL_HTTP_SERVER_PREVIEW_SERVER_H_
#define TSQ_SHELL_HTTP_SERVER_PREVIEW_SERVER_H_

#include <memory>
#include <string>

#include "platform/mongoose/mongoose.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::http_server {

class MongooseWrapper;

// Serves one folder to the user's outside browsers: a thread that runs one
// listener on 127.0.0.1 at a free port. Owned by the ServerManager, which
// stops and deletes it. StartServer() runs on the thread that asks for the
// server (CEF's IO thread); from then on only the server's own thread uses
// the listener. Answers only requests addressed to this server by name
// ("localhost" or "127.0.0.1" with its port) and not sent cross-site.
class PreviewServer : public core::StoppableThread {
 public:
  // |wrapper| may be null, in which case the server never starts.
  explicit PreviewServer(std::unique_ptr<MongooseWrapper> wrapper);
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;
  // Stops the thread first when it is still running.
  ~PreviewServer() override;

  // Opens the listener for |folder| on a free port and starts the thread.
  // Returns false, logging why, when there is no wrapper, the folder is empty,
  // no port is free or the listener cannot be opened. Call once.
  bool StartServer(const char* folder);

  // A TCP port that was free a moment ago, or -1.
  virtual int GetAvailablePort();

  // The poll loop; ends within one poll of a stop request and then closes
  // the listener and its connections.
  void Run() override;

  // Answers one complete request; every other event is ignored. Server
  // thread.
  void EventHandler(mg_connection* connection, int event, void* event_data);

  // "http://localhost:PORT/", empty until the server has started.
  const std::string& base_url() const { return base_url_; }

 private:
  // True when the request names this server in its Host header. Refusing
  // other names keeps a page whose own host name has been pointed at
  // 127.0.0.1 (DNS rebinding) from reading the folder as same-origin.
  bool IsAddressedToThisServer(mg_http_message* message) const;

  std::string base_url_;
  std::unique_ptr<MongooseWrapper> mongoose_wrapper_;
  int port_ = -1;
};

}  // namespace tsq_shell::http_server

#endif  // TSQ_SHELL_HTTP_SERVER_PREVIEW_SERVER_H_
