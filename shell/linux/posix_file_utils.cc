/*
 * Copies, renames and removes files and whole folder trees with POSIX and Linux calls, and reads
 * and converts their times. Tree walks work relative to open folder descriptors and treat symbolic
 * links as items of their own. New content is first built under a temporary name beside its target
 * and then renamed into place, so an unfinished copy does not appear under the final name. A
 * SiblingTempFile is used in the order Create, writing by its owner, Commit; its destructor
 * removes whatever was not committed.
 */
#include "shell/linux/posix_file_utils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/temp_files/owned_temp_names.h"

namespace tsq_shell::file_io {

namespace {

// Milliseconds since 1970; times before 1970 read as 0.
uint64_t ToMilliseconds(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0)
    return 0;
  // The fraction is cut, not rounded: 1 s and 999999999 ns give 1999.
  return static_cast<uint64_t>(seconds) * 1000 + nanoseconds / 1000000;
}

// A path that ends in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Best effort: makes a rename inside `folder` survive a crash.
void SyncFolder(const std::string& folder) {
  // Syncing a file does not store its directory entry, so the folder needs an fsync of its own.
  // The rename has already happened by then, so a failure here is not reported.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

// The names in the open folder `dir_fd`, without "." and "..". The caller
// keeps `dir_fd`.
bool ListEntryNames(int dir_fd, std::vector<std::string>* names) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over. The
  // duplicate shares its read position with `dir_fd`: a second listing through the same descriptor
  // would start where this one ended.
  int list_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0)
    return false;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    close(list_fd);
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->emplace_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

// Removes `name` (relative to `dir_fd`) with everything below it. Symbolic
// links are removed, never followed.
bool RemoveTreeAt(int dir_fd, const char* name) {
  struct stat info;
  // An entry that is already gone counts as removed, here and after unlinkat.
  if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(info.st_mode))
    return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
  // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the check above.
  int fd =
      openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The names are collected before anything is deleted, so the listing does not run over a folder
  // that is changing.
  std::vector<std::string> names;
  bool removed = ListEntryNames(fd, &names);
  // The recursive call stands before `removed` in the condition, so the remaining children are
  // still removed after one has failed.
  for (const std::string& child : names)
    removed = RemoveTreeAt(fd, child.c_str()) && removed;
  close(fd);
  return removed && unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}

bool CopyDirectoryContent(int source_fd, int destination_fd);

// Copies one entry of an open source folder into an open destination folder.
// Symbolic links are copied as links; sockets, pipes and devices are left out.
bool CopyEntry(int source_fd, int destination_fd, const char* name) {
  struct stat info;
  if (fstatat(source_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISLNK(info.st_mode)) {
    std::string target;
    return ReadLinkTarget(source_fd, name, &target) &&
           symlinkat(target.c_str(), destination_fd, name) == 0;
  }
  if (S_ISREG(info.st_mode)) {
    // Checked again on the descriptor: an item swapped for a FIFO since the
    // look above must neither stall the copy nor be copied.
    int in = openat(source_fd, name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
      return false;
    // Refreshes `info` from the opened file, so the mode and times set on the copy belong to the
    // file whose data was read.
    if (fstat(in, &info) != 0) {
      close(in);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      close(in);
      return true;
    }
    // O_EXCL refuses a name that already exists. The copy stays private to its owner until the
    // source's mode is applied below.
    int out = openat(destination_fd, name,
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = out >= 0 && CopyFileData(in, out);
    if (out >= 0) {
      // Follows the data, because writing would set a new modification time.
      CopyModeAndTimes(out, info);
      // close comes first in the condition so that it runs even after a failed copy; an error it
      // reports also fails the copy.
      copied = close(out) == 0 && copied;
    }
    close(in);
    return copied;
  }
  if (S_ISDIR(info.st_mode)) {
    int in = openat(source_fd, name,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
      return false;
    // Created with full owner access, since a source folder without write permission could
    // otherwise not be filled. Its real mode and times follow once the content is in, as each new
    // entry changes the folder's time.
    bool copied = mkdirat(destination_fd, name, 0700) == 0;
    int out = copied ? openat(destination_fd, name,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1;
    copied = out >= 0 && CopyDirectoryContent(in, out);
    if (out >= 0) {
      CopyModeAndTimes(out, info);
      close(out);
    }
    close(in);
    return copied;
  }
  // Kinds that are left out count as success, so one socket does not fail the whole tree.
  return true;
}

// Stops at the first failure; CopyTree then removes the partial copy.
bool CopyDirectoryContent(int source_fd, int destination_fd) {
  std::vector<std::string> names;
  if (!ListEntryNames(source_fd, &names))
    return false;
  for (const std::string& name : names) {
    if (!CopyEntry(source_fd, destination_fd, name.c_str()))
      return false;
  }
  return true;
}

}  // namespace

// Not every file system records a creation time. The mask tells whether it was filled in, and the
// modification time stands in when it was not.
bool ReadItemTimes(int dir_fd,
                   const char* path,
                   int flags,
                   struct statx* info,
                   uint64_t* creation,
                   uint64_t* modification) {
  if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, info) != 0)
    return false;
  *modification =
      ToMilliseconds(info->stx_mtime.tv_sec, info->stx_mtime.tv_nsec);
  *creation =
      (info->stx_mask & STATX_BTIME)
          ? ToMilliseconds(info->stx_btime.tv_sec, info->stx_btime.tv_nsec)
          : *modification;
  return true;
}

// Gives local time, or the default value when the conversion fails. struct tm counts years from
// 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1.
void FillTsqFileTime(uint64_t milliseconds, TsqFileTime* out) {
  *out = TsqFileTime();
  time_t seconds = static_cast<time_t>(milliseconds / 1000);
  struct tm local = {};
  if (localtime_r(&seconds, &local) == nullptr)
    return;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  out->millisecond = static_cast<int32_t>(milliseconds % 1000);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// Staying in the target's own folder keeps both names on one file system, which rename requires.
std::string SiblingTempName(const std::string& target) {
  return ParentFolder(target) + "/" +
         tsq_temp_files::OwnedTempName(BaseName(target));
}

bool ProcessOfSiblingTempName(std::string_view name, pid_t* pid) {
  return tsq_temp_files::ProcessOfOwnedTempName(name, pid);
}

void RemoveStaleSiblingTempFiles(const std::string& folder) {
  tsq_temp_files::RemoveStaleOwnedTemps(folder);
}

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return true;
  // Only these two errors mean that the flag is not supported. Others, such as EEXIST for a taken
  // name, are final.
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // File systems without the flag. A hard link cannot replace a name, so it
  // gives the same guarantee for everything but directories.
  struct stat info;
  if (lstat(from, &info) != 0)
    return false;
  if (!S_ISDIR(info.st_mode)) {
    if (link(from, to) == 0)
      return unlink(from) == 0;
    if (errno == EEXIST)
      return false;
  }
  if (lstat(to, &info) == 0 || errno != ENOENT)
    return false;
  return rename(from, to) == 0;
}

bool CopyFileData(int in, int out) {
  // A clone shares the data blocks of the whole file and needs no copying; where it is not
  // possible, the loop below does the work.
  if (ioctl(out, FICLONE, in) == 0)
    return true;
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      // Null offsets make the call use and advance both descriptors' own positions, so the read
      // and write loop can carry on exactly where this one stopped.
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0)
        continue;
      if (n == 0)
        return true;
      if (errno == EINTR)
        continue;
      // These errors mean that the kernel cannot copy between this pair of files, so the loop
      // changes to a 1 MiB buffer for good. Any other error is a real failure.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
          errno != EOPNOTSUPP && errno != EBADF) {
        return false;
      }
      in_kernel = false;
      buffer.resize(1 << 20);
    }
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // write may take fewer bytes than offered, so the rest is offered again.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, n - done);
      if (w < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      done += w;
    }
  }
}

bool ReadLinkTarget(int dir_fd, const char* name, std::string* target) {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlinkat(dir_fd, name, buffer.data(), buffer.size() - 1);
  if (n < 0)
    return false;
  // readlinkat adds no NUL, so the length has to come from its result.
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool RemoveTree(const std::string& path) {
  return RemoveTreeAt(AT_FDCWD, path.c_str());
}

void CopyModeAndTimes(int fd, const struct stat& source) {
  // The mask keeps the set-user, set-group and sticky bits along with the permissions.
  fchmod(fd, source.st_mode & 07777);
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);
}

// A `source` that is itself a link to a folder is followed, unlike links inside the tree. An
// existing destination is not replaced: the final rename fails and the finished temporary copy is
// removed again.
bool CopyTree(const std::string& source, const std::string& destination) {
  int in = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat info;
  std::string temp = SiblingTempName(destination);
  bool copied = fstat(in, &info) == 0 && mkdir(temp.c_str(), 0700) == 0;
  if (!copied) {
    close(in);
    return false;
  }
  int out = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  copied = out >= 0 && CopyDirectoryContent(in, out);
  if (out >= 0) {
    CopyModeAndTimes(out, info);
    close(out);
  }
  close(in);
  if (copied && RenameNoReplace(temp.c_str(), destination.c_str()))
    return true;
  RemoveTree(temp);
  return false;
}

SiblingTempFile::SiblingTempFile(std::string target)
    : target_(std::move(target)) {}

// After a successful Commit both members are reset and nothing happens here. On any other path the
// temporary file is closed and deleted.
SiblingTempFile::~SiblingTempFile() {
  if (fd_ >= 0)
    close(fd_);
  if (!temp_.empty())
    unlink(temp_.c_str());
}

// A name that is already taken leads to another try, up to 16 in all; any other error ends it at
// once. Mode 0666 is narrowed by the umask, as for an ordinary new file.
bool SiblingTempFile::Create() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = SiblingTempName(target_);
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = std::move(name);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Needs the descriptor, so it belongs between Create and Commit. Without a regular file at the
// target the mode from Create stays.
void SiblingTempFile::KeepTargetMode() {
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    fchmod(fd_, existing.st_mode & 07777);
}

bool SiblingTempFile::Commit(bool replace) {
  // The data must be on disk before the rename, or a crash could leave the target name with
  // incomplete content.
  bool synced = fsync(fd_) == 0;
  bool closed = close(fd_) == 0;
  // Reset even when close failed, so the destructor does not close the number a second time.
  fd_ = -1;
  if (!synced || !closed)
    return false;
  bool moved = replace ? rename(temp_.c_str(), target_.c_str()) == 0
                       : RenameNoReplace(temp_.c_str(), target_.c_str());
  if (!moved)
    return false;
  // The temporary name no longer belongs to this object; clearing it keeps the destructor from
  // unlinking anything.
  temp_.clear();
  SyncFolder(ParentFolder(target_));
  return true;
}

}  // namespace tsq_shell::file_io
