/*
 * Opens first and then judges the open descriptor, so the type check and later reads concern the
 * same file. On success the caller owns the descriptor or stream and must close it.
 */
#include "shell/core/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsq_shell::core {

int OpenRegularFile(const char* path, FinalLink link) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  // O_NOCTTY keeps a terminal named by the path from becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (link == FinalLink::kRefuse)
    flags |= O_NOFOLLOW;
  const int fd = open(path, flags);
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // errno is set after close(), which may change it.
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of the file then wait for the disk as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

FILE* OpenRegularFileStream(const char* path, FinalLink link) {
  const int fd = OpenRegularFile(path, link);
  if (fd < 0)
    return nullptr;
  // A successful fdopen() takes over the descriptor; after a failure it is closed here.
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr)
    close(fd);
  return file;
}

std::string OpenFilePath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace tsq_shell::core
