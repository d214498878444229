#include "shell/linux/file_io_manager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::file_io {

namespace {

bool IsEmpty(const char* s) {
  return s == nullptr || s[0] == '\0';
}

const char* OrNull(const char* s) {
  return s ? s : "null";
}

// Milliseconds since 1970; times before 1970 read as 0.
uint64_t ToMilliseconds(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0)
    return 0;
  return static_cast<uint64_t>(seconds) * 1000 + nanoseconds / 1000000;
}

// The creation and modification times of the item (symbolic links followed
// unless `flags` holds AT_SYMLINK_NOFOLLOW). A file system that keeps no
// birth time gives the modification time for both.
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

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Best effort: makes a rename inside `folder` survive a crash.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

// A name for a hidden temporary item beside `target`, unique within this
// process and unlikely to meet another process's.
std::string SiblingTempName(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char suffix[96];
  snprintf(suffix, sizeof(suffix), ".tsq-%d-%llu-%ld",
           static_cast<int>(getpid()),
           static_cast<unsigned long long>(counter.fetch_add(1)),
           static_cast<long>(now.tv_nsec));
  // Keep the whole name well below the usual 255-byte limit.
  std::string base = BaseName(target).substr(0, 120);
  return ParentFolder(target) + "/." + base + suffix;
}

// The id of the process that made `name`, when it is a name that
// SiblingTempName gives: "." + a base name + ".tsq-PID-COUNTER-NANOSECONDS".
bool ProcessOfSiblingTempName(std::string_view name, pid_t* pid) {
  constexpr std::string_view kMark = ".tsq-";
  size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos ||
      mark < 1) {
    return false;
  }
  std::string_view numbers = name.substr(mark + kMark.size());
  unsigned long long process = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (numbers.empty() || numbers[0] != '-')
        return false;
      numbers.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned long long value = 0;
    while (digits < numbers.size() && digits < 19 && numbers[digits] >= '0' &&
           numbers[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(numbers[digits] - '0');
      ++digits;
    }
    if (digits == 0)
      return false;
    numbers.remove_prefix(digits);
    if (part == 0)
      process = value;
  }
  if (!numbers.empty() || process == 0 || process > INT_MAX)
    return false;
  *pid = static_cast<pid_t>(process);
  return true;
}

// A save that was killed part-way leaves its hidden temporary file beside
// the target for ever. Removes the ones in `folder` whose process has ended:
// regular files of this user only, named exactly as SiblingTempName names
// them, and untouched for a while, so that a save still running in another
// process namespace (where its id means nothing here) is never cut short.
void RemoveStaleSiblingTempFiles(const std::string& folder) {
  constexpr time_t kQuietSeconds = 60;
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    return;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  const pid_t self = getpid();
  const uid_t user = geteuid();
  const time_t now = time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    pid_t owner = 0;
    if (!ProcessOfSiblingTempName(entry->d_name, &owner) || owner == self)
      continue;
    struct stat info;
    if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != user ||
        info.st_mtime > now - kQuietSeconds) {
      continue;
    }
    if (kill(owner, 0) != 0 && errno == ESRCH)
      unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(dir);
}

// Moves `from` to `to` unless an item exists at `to`; never replaces one.
bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return true;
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

// Copies the file `in` into the empty file `out`, both at their start:
// shared extents where the file system offers them (a copy that costs no
// data written, and so almost nothing to sync), else through the kernel
// where it can.
bool CopyFileData(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0)
    return true;
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0)
        continue;
      if (n == 0)
        return true;
      if (errno == EINTR)
        continue;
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

// A hidden temporary file beside its target that becomes the target in one
// rename, so readers see either the old item or the complete new file. The
// temporary file is removed unless Commit succeeded.
class SiblingTempFile {
 public:
  explicit SiblingTempFile(std::string target) : target_(std::move(target)) {}
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;
  ~SiblingTempFile() {
    if (fd_ >= 0)
      close(fd_);
    if (!temp_.empty())
      unlink(temp_.c_str());
  }

  bool Create() {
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

  int fd() const { return fd_; }

  // Gives the new file the permissions of the file it will replace, if any.
  void KeepTargetMode() {
    struct stat existing;
    if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
      fchmod(fd_, existing.st_mode & 07777);
  }

  // Syncs the data and moves the file to the target. With `replace` an
  // existing file there is replaced; without it an existing item makes the
  // commit fail.
  bool Commit(bool replace) {
    bool synced = fsync(fd_) == 0;
    bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed)
      return false;
    bool moved = replace ? rename(temp_.c_str(), target_.c_str()) == 0
                         : RenameNoReplace(temp_.c_str(), target_.c_str());
    if (!moved)
      return false;
    temp_.clear();
    SyncFolder(ParentFolder(target_));
    return true;
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// The names in the open folder `dir_fd`, without "." and "..". The caller
// keeps `dir_fd`.
bool ListEntryNames(int dir_fd, std::vector<std::string>* names) {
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

// The target of the symbolic link `name` (relative to `dir_fd`).
bool ReadLinkTarget(int dir_fd, const char* name, std::string* target) {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlinkat(dir_fd, name, buffer.data(), buffer.size() - 1);
  if (n < 0)
    return false;
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// Removes `name` (relative to `dir_fd`) with everything below it. Symbolic
// links are removed, never followed.
bool RemoveTreeAt(int dir_fd, const char* name) {
  struct stat info;
  if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(info.st_mode))
    return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
  int fd =
      openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::vector<std::string> names;
  bool removed = ListEntryNames(fd, &names);
  for (const std::string& child : names)
    removed = RemoveTreeAt(fd, child.c_str()) && removed;
  close(fd);
  return removed && unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}

bool RemoveTree(const std::string& path) {
  return RemoveTreeAt(AT_FDCWD, path.c_str());
}

void CopyModeAndTimes(int fd, const struct stat& source) {
  fchmod(fd, source.st_mode & 07777);
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);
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
    int in = openat(source_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
      return false;
    int out = openat(destination_fd, name,
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = out >= 0 && CopyFileData(in, out);
    if (out >= 0) {
      CopyModeAndTimes(out, info);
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
  return true;
}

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

// Copies the folder `source` (followed if it is a link) with everything in
// it to `destination`, which must not exist. The copy is built under a hidden
// name beside the destination and renamed into place only when complete.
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

// True when `inner` is `outer` or lies below it, after resolving symbolic
// links of the parts that exist and folding "." and "..".
bool PathIsInside(const std::string& inner, const std::string& outer) {
  std::error_code error;
  std::filesystem::path a = std::filesystem::weakly_canonical(inner, error);
  if (error)
    return false;
  std::filesystem::path b = std::filesystem::weakly_canonical(outer, error);
  if (error)
    return false;
  std::string in = a.string();
  std::string out = b.string();
  while (in.size() > 1 && in.back() == '/')
    in.pop_back();
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  if (in == out)
    return true;
  if (out == "/")
    return true;
  return in.size() > out.size() && in.compare(0, out.size(), out) == 0 &&
         in[out.size()] == '/';
}

// Whether the file's extension (the text after the last "." of its name)
// matches one of the list's items, ignoring case.
bool ExtensionMatches(const std::string& name,
                      const std::vector<std::string>& extensions) {
  size_t dot = name.find_last_of('.');
  std::string extension =
      (dot == std::string::npos) ? std::string() : name.substr(dot + 1);
  for (const std::string& item : extensions) {
    if (strcasecmp(item.c_str(), extension.c_str()) == 0)
      return true;
  }
  return false;
}

void CopyCut(char (&buffer)[kFilePathBufferSize], const std::string& text) {
  size_t n = std::min(text.size(), sizeof(buffer) - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

FileIOManagerBase* CreateFileIOManager() {
  return new FileIOManager();
}

FileIOManager::FileIOManager() = default;
FileIOManager::~FileIOManager() = default;

// ---- Existence -------------------------------------------------------------

bool FileIOManager::FileExists(const char* path) {
  struct stat info;
  return !IsEmpty(path) && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FileIOManager::DirectoryExists(const char* path) {
  struct stat info;
  return !IsEmpty(path) && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileIOManager::FileIsWritable(const char* path) {
  return FileExists(path) && IsPathWritable(path);
}

bool FileIOManager::FileIsSymlink(const char* path) {
  struct stat info;
  return FileExists(path) && lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

// ---- Times and size --------------------------------------------------------

bool FileIOManager::GetFileTimes(const char* path,
                                 uint64_t* creation,
                                 uint64_t* modification) {
  if (creation == nullptr || modification == nullptr || !FileExists(path))
    return false;
  struct statx info;
  uint64_t created = 0;
  uint64_t modified = 0;
  if (!ReadItemTimes(AT_FDCWD, path, 0, &info, &created, &modified))
    return false;
  *creation = created;
  *modification = modified;
  return true;
}

bool FileIOManager::SetFileTimes(const char* path,
                                 uint64_t creation,
                                 uint64_t modification) {
  (void)creation;  // Linux keeps the birth time of a file to itself.
  if (!FileExists(path))
    return false;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modification / 1000);
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool FileIOManager::GetTsqFileTimes(const char* path,
                                    TsqFileTime* creation,
                                    TsqFileTime* modification) {
  if (creation == nullptr || modification == nullptr || !FileExists(path))
    return false;
  struct statx info;
  uint64_t created = 0;
  uint64_t modified = 0;
  if (ReadItemTimes(AT_FDCWD, path, 0, &info, &created, &modified)) {
    FillTsqFileTime(created, creation);
    FillTsqFileTime(modified, modification);
  } else {
    *creation = TsqFileTime();
    *modification = TsqFileTime();
  }
  return true;
}

bool FileIOManager::GetFileSize(const char* path, uint64_t* size) {
  if (size == nullptr || !FileExists(path))
    return false;
  struct stat info;
  *size = stat(path, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

bool FileIOManager::GetDirectoryTimes(const char* path,
                                      uint64_t* creation,
                                      uint64_t* modification) {
  if (creation == nullptr || modification == nullptr || !DirectoryExists(path))
    return false;
  struct statx info;
  uint64_t created = 0;
  uint64_t modified = 0;
  if (!ReadItemTimes(AT_FDCWD, path, 0, &info, &created, &modified))
    created = modified = 0;
  *creation = created;
  *modification = modified;
  return true;
}

// ---- Files -----------------------------------------------------------------

bool FileIOManager::CreateNewFile(const char* path) {
  return CreateNewFile(path, nullptr, 0);
}

bool FileIOManager::CreateNewFile(const char* path,
                                  const char* data,
                                  uint32_t length) {
  if (IsEmpty(path) || FileExists(path))
    return false;
  // Built aside and moved in without replacing, so the file appears whole
  // and an item created meanwhile by someone else is kept.
  return WriteBeside(path, data, length, /*replace=*/false);
}

bool FileIOManager::SaveFile(const char* path,
                             const char* data,
                             uint32_t length) {
  if (IsEmpty(path))
    return false;
  return WriteBeside(path, data, length, /*replace=*/true);
}

bool FileIOManager::WriteBeside(const char* path,
                                const char* data,
                                uint32_t length,
                                bool replace) {
  RemoveStaleSiblingTempFiles(ParentFolder(path));
  SiblingTempFile file(path);
  if (!file.Create())
    return false;
  if (data != nullptr && length > 0 && !WriteFileData(file.fd(), data, length))
    return false;
  if (replace)
    file.KeepTargetMode();
  return file.Commit(replace);
}

bool FileIOManager::DeleteFile(const char* path, bool move_to_trash) {
  if (FileExists(path)) {
    bool deleted = move_to_trash ? MoveToTrash(path) : unlink(path) == 0;
    if (deleted)
      return true;
  }
  TSQ_LOG(ERROR) << "DeleteFile failed for file:" << OrNull(path);
  return false;
}

bool FileIOManager::CopyFile(const char* source,
                             const char* destination,
                             bool overwrite) {
  if (!FileExists(source) || IsEmpty(destination))
    return false;
  struct stat existing;
  if (!overwrite && lstat(destination, &existing) == 0)
    return false;
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat info;
  SiblingTempFile file(destination);
  bool copied =
      fstat(in, &info) == 0 && file.Create() && CopyFileData(in, file.fd());
  close(in);
  if (!copied)
    return false;
  CopyModeAndTimes(file.fd(), info);
  // The replace keeps the old destination until the copy is complete.
  return file.Commit(overwrite);
}

bool FileIOManager::RenameFile(const char* source, const char* destination) {
  if (IsEmpty(destination) || !FileExists(source) || FileExists(destination))
    return false;
  if (RenameNoReplace(source, destination))
    return true;
  if (errno != EXDEV)
    return false;
  // Another file system: copy, then remove the source.
  struct stat info;
  if (lstat(source, &info) != 0)
    return false;
  if (S_ISLNK(info.st_mode)) {
    std::string target;
    if (!ReadLinkTarget(AT_FDCWD, source, &target) ||
        symlink(target.c_str(), destination) != 0) {
      return false;
    }
  } else if (!CopyFile(source, destination, /*overwrite=*/false)) {
    return false;
  }
  return unlink(source) == 0;
}

// ---- Directories -----------------------------------------------------------

bool FileIOManager::DirectoryIsEmpty(const char* path) {
  if (!DirectoryExists(path))
    return true;
  DIR* dir = opendir(path);
  if (dir == nullptr)
    return true;
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

bool FileIOManager::CreateDirectory(const char* path) {
  if (IsEmpty(path) || DirectoryExists(path))
    return false;
  std::error_code error;
  return std::filesystem::create_directories(path, error) && !error;
}

bool FileIOManager::DeleteDirectory(const char* path, bool move_to_trash) {
  if (DirectoryExists(path)) {
    bool deleted = move_to_trash ? MoveToTrash(path) : RemoveTree(path);
    if (deleted)
      return true;
  }
  TSQ_LOG(ERROR) << "DeleteDirectory failed for path:" << OrNull(path);
  return false;
}

bool FileIOManager::CopyDirectory(const char* source,
                                  const char* destination,
                                  bool overwrite) {
  if (IsEmpty(destination) || !DirectoryExists(source))
    return false;
  if (PathIsInside(destination, source)) {
    // The copy would find itself in its source and grow until the disk is
    // full; with overwrite it would first trash the source.
    TSQ_LOG(ERROR) << "CopyDirectory refused to copy " << source
                   << " into itself at " << destination;
    return false;
  }
  if (DirectoryExists(destination)) {
    if (!overwrite)
      return false;
    // A destination that stays makes the copy below fail.
    DeleteDirectory(destination, /*move_to_trash=*/true);
  }
  return CopyTree(source, destination);
}

bool FileIOManager::MoveDirectory(const char* source, const char* destination) {
  if (IsEmpty(destination) || !DirectoryExists(source) ||
      DirectoryExists(destination)) {
    return false;
  }
  if (RenameNoReplace(source, destination))
    return true;
  if (errno != EXDEV)
    return false;
  // Another file system: copy, then remove the source.
  return CopyTree(source, destination) && RemoveTree(source);
}

bool FileIOManager::ReadDirectory(const char* path,
                                  DirectoryContentTypes content_types,
                                  const char* extensions,
                                  std::deque<FileSystemNode>* listing,
                                  int32_t time_limit_ms,
                                  bool* timed_out) {
  if (IsEmpty(path) || !DirectoryExists(path) || listing == nullptr ||
      (time_limit_ms >= 1 && timed_out == nullptr)) {
    return false;
  }
  clock_t start = clock();
  std::vector<std::string> extension_list;
  if (content_types != kDirectoriesOnly && !IsEmpty(extensions))
    core::SplitString(extensions, ';', &extension_list);

  std::vector<std::string> names;
  int dir_fd = -1;
  if (DIR* dir = opendir(path)) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.')
        names.emplace_back(entry->d_name);
    }
    dir_fd = fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 0);
    closedir(dir);
  }
  // A stable order, whatever the file system's own.
  std::sort(names.begin(), names.end());

  bool result = true;
  for (const std::string& name : names) {
    struct statx info;
    uint64_t created = 0;
    uint64_t modified = 0;
    bool known = ReadItemTimes(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &info,
                               &created, &modified);
    bool is_directory = known && S_ISDIR(info.stx_mode);
    bool is_file = known && S_ISREG(info.stx_mode);
    if (is_file || is_directory) {
      if (is_file && !extension_list.empty() &&
          !ExtensionMatches(name, extension_list)) {
        continue;
      }
      bool keep = content_types == kFilesAndDirectories ||
                  (content_types == kFilesOnly && is_file) ||
                  (content_types == kDirectoriesOnly && is_directory);
      if (keep) {
        FileSystemNode node;
        node.kind =
            is_directory ? kFileSystemNodeDirectory : kFileSystemNodeFile;
        std::string item_path = file::CleanPath(std::string(path) + "/" + name);
        CopyCut(node.name, name);
        CopyCut(node.path, item_path);
        node.creation_time = created;
        node.modification_time = modified;
        if (is_file) {
          node.size = info.stx_size;
          node.writable = IsPathWritable(item_path.c_str());
        } else {
          node.writable = true;
        }
        listing->push_back(node);
      }
    }
    if (DeadlineHasExpired(time_limit_ms, start)) {
      if (timed_out != nullptr)
        *timed_out = true;
      result = false;
      break;
    }
  }
  if (dir_fd >= 0)
    close(dir_fd);
  return result;
}

// ---- Temporary folder ------------------------------------------------------

bool FileIOManager::GetSystemTempFolder(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0)
    return false;
  // A private folder per user, so nobody else can plant or watch what the
  // shell keeps there.
  const char* tmpdir = getenv("TMPDIR");
  std::string parent =
      (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  if (parent == "/")
    parent.clear();
  uid_t user = geteuid();
  std::string folder = parent + "/vantor-tessary-" + std::to_string(user);
  if (!EnsurePrivateFolder(folder, user))
    return false;
  if (!core::CopyString(buffer, size, folder.c_str()))
    return false;
  return EnsureTrailingPathSeparator(buffer, size);
}

bool EnsurePrivateFolder(const std::string& path, uid_t owner) {
  if (path.empty())
    return false;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    TSQ_LOG(ERROR) << "Unable to create private temporary folder " << path;
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != owner || (info.st_mode & 077) != 0) {
    TSQ_LOG(ERROR) << "Temporary folder is not private to this user: " << path;
    return false;
  }
  return true;
}

// ---- Operating-system calls ------------------------------------------------

bool FileIOManager::IsPathWritable(const char* path) {
  return access(path, W_OK) == 0;
}

bool FileIOManager::MoveToTrash(const char* path) {
  GFile* file = g_file_new_for_path(path);
  GError* error = nullptr;
  bool trashed = g_file_trash(file, nullptr, &error);
  if (!trashed) {
    TSQ_LOG(WARNING) << "Move to Trash failed for " << path << ": "
                     << (error ? error->message : "unknown error");
  }
  if (error != nullptr)
    g_error_free(error);
  g_object_unref(file);
  return trashed;
}

bool FileIOManager::WriteFileData(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tsq_shell::file_io
