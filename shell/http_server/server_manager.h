#ifndef TSQ_SHELL_HTTP_SERVER_SERVER_MANAGER_H_
#define TSQ_SHELL_HTTP_SERVER_SERVER_MANAGER_H_

#include <map>
#include <memory>
#include <string>

#include "shell/core/synchronization.h"

namespace tsq_shell::http_server {

class PreviewServer;

// The preview servers of the session: one per served folder, started on the
// first request for a file of that folder and kept until the manager is
// destroyed. A member of the shell's services. GetServerForFile() runs on
// CEF's IO thread; the destructor on the thread that destroys the services. One
// lock, the servers lock; it is held while a server starts, never while one
// stops (the destructor is the only place that stops servers, and then no
// request can come any more).
class ServerManager {
 public:
  ServerManager();
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;
  // Stops every server (waiting for its thread, up to one poll each) and
  // deletes it. Blocks.
  virtual ~ServerManager();

  // Sets |url| to the address at which the file |file_path| is served,
  // starting a server for its folder when there is none. The file name must
  // contain a "."; only the last path component goes into the URL, since a
  // file always comes from its own folder's server. Returns false, logging
  // why, for a null |url|, an empty or unusable path, or a server that cannot
  // start. May block briefly while a server starts.
  virtual bool GetServerForFile(const char* file_path, std::string* url);

  // A new, unstarted server with a new wrapper; the caller owns it.
  virtual std::unique_ptr<PreviewServer> CreateServer();

 private:
  core::Mutex servers_lock_;
  // Folder path (compared byte by byte) to its running server.
  std::map<std::string, std::unique_ptr<PreviewServer>> servers_;
};

}  // namespace tsq_shell::http_server

#endif  // TSQ_SHELL_HTTP_SERVER_SERVER_MANAGER_H_
