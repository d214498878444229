/*
 * Makes a folder path, then puts a small file into it by writing a temporary sibling and renaming
 * it over the final name. Each step runs only if the ones before it succeeded, and the errno of a
 * failed system call goes back through the error argument. A failure after the temporary file is
 * made removes that file, while folders already made stay.
 */
#include "updater_client/lpx_active_ticket.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdir -p with the default mode; every part must end up a folder.
bool MakeFolders(const std::string& path, int* error) {
  // Starting at index 1 skips a leading slash: "/a/b" is handled as "/a", then as "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part =
        slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = errno;
      return false;
    }
    struct stat info;
    if (stat(part.c_str(), &info) != 0) {
      *error = errno;
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      *error = ENOTDIR;
      return false;
    }
    if (slash == std::string::npos)
      return true;
  }
}

}  // namespace

bool LPXIsTicketName(const std::string& app_id) {
  return !app_id.empty() && app_id != "." && app_id != ".." &&
         app_id.find('/') == std::string::npos &&
         app_id.find('\0') == std::string::npos;
}

bool LPXWriteAll(int fd, const char* data, size_t size) {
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

bool LPXWriteActiveTicket(const std::string& actives_folder,
                          const std::string& app_id,
                          const std::string& content,
                          int* error) {
  if (actives_folder.empty()) {
    *error = ENOENT;
    return false;
  }
  if (!LPXIsTicketName(app_id)) {
    *error = EINVAL;
    return false;
  }
  if (!MakeFolders(actives_folder, error))
    return false;
  const std::string path = actives_folder + "/" + app_id;
  // The same folder keeps the rename within one file system; mkstemp replaces the six X's in
  // place, so temp then holds the real name.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = errno;
    return false;
  }
  // mkstemp creates the file for its owner alone; 0644 lets other users read it.
  bool written = LPXWriteAll(fd, content.data(), content.size()) &&
                 fchmod(fd, 0644) == 0;
  if (!written)
    *error = errno;
  // The descriptor is closed either way, but a close error is recorded only when nothing failed
  // earlier.
  if (close(fd) != 0 && written) {
    *error = errno;
    written = false;
  }
  if (written && rename(temp.c_str(), path.c_str()) != 0) {
    *error = errno;
    written = false;
  }
  if (!written)
    unlink(temp.c_str());
  return written;
}
