#include "shell/linux/update_agent.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_settings.h"
#include "shell/core/logging.h"

namespace tsq_shell::update_agent {

namespace {

// mkdir -p: every part of the path must end up a folder.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part =
        slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
    struct stat info;
    if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return false;
    if (slash == std::string::npos)
      return true;
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string ActivityTicketPath(const std::string& home) {
  std::string folder = home;
  if (folder.empty()) {
    const char* env = getenv("HOME");
    folder = env ? env : "";
  }
  if (folder.empty())
    return std::string();
  if (folder.back() != '/')
    folder += '/';
  return folder + kActivesFolder + "/" + build_settings::kBundleIdentifier;
}

bool ReportShellActiveToLumaro() {
  const std::string path = ActivityTicketPath();
  if (path.empty())
    return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!MakeFolders(folder))
    return false;
  // Written beside the ticket and renamed over it, so the agent never reads
  // a ticket half written.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  const bool written =
      WriteAll(fd, kTicketContent, std::strlen(kTicketContent)) &&
      fchmod(fd, 0644) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void TSQRegisterWithLumaro() {
  TSQ_LOG(INFO) << "Update agent registration is not available in this build";
}

}  // namespace tsq_shell::update_agent
