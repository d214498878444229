/*
 * Opens files below one root folder by one of two routes. Open() asks the kernel for a walk
 * confined to root_fd_, and turns to OpenByRealPath(), which compares resolved paths, when that
 * walk is unavailable or ends in EXDEV. Both routes finish in StatOrClose(), so a descriptor is
 * returned only with its stat data filled. The constructor records the folder's device and inode
 * for StillAtRoot() to compare later.
 */
#include "platform/mongoose/folder_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tsq_mongoose {

namespace {

// O_NOCTTY keeps a terminal opened by path from becoming the process's controlling terminal.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool RealPath(const std::string& path, std::string* resolved) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer))
    return false;
  *resolved = buffer;
  return true;
}

// The character after the prefix must be a slash: with root "/srv/a", "/srv/a/x" passes and
// "/srv/ab" does not. Root "/" needs its own case because its slash is already part of the prefix.
bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/")
    return true;
  return path.size() >= root.size() &&
         path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

int StatOrClose(int fd, struct stat* info) {
  if (fd >= 0 && fstat(fd, info) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FolderFiles::FolderFiles(const std::string& root, bool kernel_walk)
    : root_(root), kernel_walk_(kernel_walk) {
  if (!root_.empty())
    root_fd_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (root_fd_ >= 0 && fstat(root_fd_, &info) == 0) {
    root_device_ = info.st_dev;
    root_inode_ = info.st_ino;
  } else if (root_fd_ >= 0) {
    close(root_fd_);
    root_fd_ = -1;
  }
}

// stat() follows links, so a root link pointed elsewhere also counts as a change. The open
// root_fd_ keeps the inode in use, so its number cannot pass to a new folder meanwhile.
bool FolderFiles::StillAtRoot() {
  struct stat info;
  if (root_fd_ < 0 || stat(root_.c_str(), &info) != 0 ||
      info.st_dev != root_device_ || info.st_ino != root_inode_) {
    return false;
  }
  // The folder may have been reached through other links since; the path
  // check resolves them again.
  real_root_.clear();
  return true;
}

FolderFiles::~FolderFiles() {
  if (root_fd_ >= 0)
    close(root_fd_);
}

int FolderFiles::Open(const std::string& relative, struct stat* info) {
  if (root_fd_ < 0)
    return -1;
  if (!kernel_walk_)
    return OpenByRealPath(relative, info);
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, root_fd_,
                                    relative.empty() ? "." : relative.c_str(),
                                    &how, sizeof(how)));
  // EXDEV stands both for a path that climbs out and for an absolute link, so the path check has
  // to tell them apart. Other errors, such as a missing file, are final.
  if (fd < 0 && (errno == ENOSYS || errno == EXDEV))
    return OpenByRealPath(relative, info);
  return StatOrClose(fd, info);
}

int FolderFiles::OpenByRealPath(const std::string& relative,
                                struct stat* info) {
  // The root must be resolved too, or files below a root reached through a link would not match
  // its prefix.
  if (real_root_.empty() && !RealPath(root_, &real_root_))
    return -1;
  std::string resolved;
  if (!RealPath(real_root_ + "/" + relative, &resolved) ||
      !IsInside(resolved, real_root_)) {
    return -1;
  }
  // The path has no links left; one appearing now is refused.
  return StatOrClose(open(resolved.c_str(), kOpenFlags | O_NOFOLLOW), info);
}

}  // namespace tsq_mongoose
