/*
 * Maps a file path to a URL, starting a preview server for the file's folder on first use and
 * reusing it afterwards. GetServerForFile() splits the path, looks the folder up and joins the
 * server's base URL with the file name. The map owns the servers, and servers_lock_ guards it.
 */
#include "shell/http_server/server_manager.h"

#include <string_view>

#include "shell/core/logging.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "shell/http_server/preview_server.h"

namespace tsq_shell::http_server {

ServerManager::ServerManager() = default;

ServerManager::~ServerManager() {
  core::MutexLock lock(&servers_lock_);
  for (auto& [folder, server] : servers_) {
    server->Stop();
    server.reset();
  }
  servers_.clear();
}

bool ServerManager::GetServerForFile(const char* file_path, std::string* url) {
  if (!url || !file_path || !*file_path) {
    TSQ_LOG(ERROR) << "Invalid parameters in GetServerForFile()";
    return false;
  }
  std::string_view path(file_path);
  // "/a/b/page.html" gives the folder "/a/b" and the name "page.html". "/page.html" leaves the
  // folder empty, and "/a/b/" and "/a/readme" leave no usable name, so these are refused.
  size_t slash = path.rfind('/');
  std::string folder;
  std::string file_name;
  if (slash != std::string_view::npos) {
    folder = path.substr(0, slash);
    file_name = path.substr(slash + 1);
  }
  if (file_name.find('.') == std::string::npos)
    file_name.clear();
  if (folder.empty() || file_name.empty()) {
    TSQ_LOG(ERROR) << "Invalid file path in GetServerForFile() - " << path;
    return false;
  }

  // Held from the lookup through the start, so that two requests for one folder can't both start a
  // server.
  core::MutexLock lock(&servers_lock_);
  auto found = servers_.find(folder);
  if (found == servers_.end()) {
    std::unique_ptr<PreviewServer> server = CreateServer();
    // A server that did not start is dropped, so a later request for the
    // folder tries again.
    if (!server || !server->StartServer(folder.c_str()))
      return false;
    found = servers_.emplace(folder, std::move(server)).first;
  }
  *url = found->second->base_url() + file_name;
  return true;
}

std::unique_ptr<PreviewServer> ServerManager::CreateServer() {
  return std::make_unique<PreviewServer>(std::make_unique<MongooseWrapper>());
}

}  // namespace tsq_shell::http_server
