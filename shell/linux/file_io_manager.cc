/*
 * Carries out the shell's file and folder operations with POSIX calls, and with GIO for the trash.
 * Methods check their paths first, mostly through FileExists and DirectoryExists, which also turn
 * away null and empty ones, and they report failure by returning false. New content is written to
 * a temporary file beside the target and moved into place by Commit as the last step, so a failed
 * write leaves the old file alone. Moves try a rename first and fall back to copying and then
 * removing the source when the two paths lie on different file systems.
 */
#include "shell/linux/file_io_manager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/core/folder_confinement.h"
#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/regular_file.h"
#include "shell/core/string_utils.h"
#include "shell/linux/posix_file_utils.h"

namespace tsq_shell::file_io {

namespace {

bool IsEmpty(const char* s) {
  return s == nullptr || s[0] == '\0';
}

// The delete methods log their path even when it was refused for being null, and streaming a null
// char pointer is undefined.
const char* OrNull(const char* s) {
  return s ? s : "null";
}

// Whether the file's extension (the text after the last "." of its name)
// matches one of the list's items, ignoring case.
bool ExtensionMatches(const std::string& name,
                      const std::vector<std::string>& extensions) {
  // "a.tar.GZ" gives "GZ", which matches the item "gz". A name without a dot has an empty
  // extension and matches only an empty item.
  size_t dot = name.find_last_of('.');
  std::string extension =
      (dot == std::string::npos) ? std::string() : name.substr(dot + 1);
  for (const std::string& item : extensions) {
    if (strcasecmp(item.c_str(), extension.c_str()) == 0)
      return true;
  }
  return false;
}

// Taking the array by reference keeps its size known to sizeof. Text longer than the buffer less
// one byte is cut at that byte, and the result is terminated in either case.
void CopyCut(char (&buffer)[kFilePathBufferSize], const std::string& text) {
  size_t n = std::min(text.size(), sizeof(buffer) - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// The caller owns the returned object.
FileIOManagerBase* CreateFileIOManager() {
  return new FileIOManager();
}

FileIOManager::FileIOManager() = default;
FileIOManager::~FileIOManager() = default;

// ---- Existence -------------------------------------------------------------

bool FileIOManager::FileExists(const char* path) {
  struct stat info;
  // stat follows links, so a link to a file counts and a dangling one does not. Whatever is not a
  // folder counts as a file, including FIFOs and devices; callers that open the item must allow
  // for that.
  return !IsEmpty(path) && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FileIOManager::DirectoryExists(const char* path) {
  struct stat info;
  // A link to a folder counts as a folder, since stat follows it.
  return !IsEmpty(path) && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileIOManager::FileIsWritable(const char* path) {
  // The existence check comes first because IsPathWritable hands its path straight to access(),
  // and because a folder must give false here.
  return FileExists(path) && IsPathWritable(path);
}

bool FileIOManager::FileIsSymlink(const char* path) {
  struct stat info;
  // FileExists looks through the link and lstat at the link itself, so this is true only for a
  // link whose target exists and is not a folder.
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
  // The times are read into locals, so the caller's values stay untouched when this fails.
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
  // Entry 0 is the access time, which UTIME_OMIT leaves as it is. Entry 1 is the modification
  // time, turned from milliseconds into whole seconds: 5250 becomes 5 seconds and 0 nanoseconds.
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
  // Unlike GetFileTimes, an existing file whose times cannot be read still returns true, with both
  // results reset to default values.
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
  // The file can vanish between the check above and this second stat; the size is then 0 and the
  // call still returns true.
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
  // Unreadable times become 0 and the call succeeds, whereas GetFileTimes returns false in that
  // case. A caller that sees 0 should take it as unknown.
  if (!ReadItemTimes(AT_FDCWD, path, 0, &info, &created, &modified))
    created = modified = 0;
  *creation = created;
  *modification = modified;
  return true;
}

// ---- Files -----------------------------------------------------------------

bool FileIOManager::CreateNewFile(const char* path) {
  // Null data with length 0 makes WriteBeside skip the writing, which leaves an empty file.
  return CreateNewFile(path, nullptr, 0);
}

bool FileIOManager::CreateNewFile(const char* path,
                                  const char* data,
                                  uint32_t length) {
  // This is an early refusal only. An item that appears after the check is dealt with by the
  // commit, which does not replace.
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

bool FileIOManager::SaveFileFromReader(const char* path,
                                       const SaveReader& read) {
  if (IsEmpty(path))
    return false;
  RemoveStaleSiblingTempFiles(ParentFolder(path));
  // The target is not touched before Commit, so each early return below leaves an existing file as
  // it was.
  SiblingTempFile file(path);
  if (!file.Create())
    return false;
  // Each piece goes to the disk before the next is read, so the memory a
  // save takes does not grow with the file.
  std::vector<char> buffer(1 << 20);
  int64_t n;
  // The reader returns the number of bytes it put in the buffer, 0 at the end and a negative
  // number on failure. A source of 2.5 MiB may come as 1048576, 1048576 and 524288 bytes and then
  // 0; shorter pieces are fine, as only n bytes are written.
  while ((n = read(buffer.data(), buffer.size())) > 0) {
    if (!WriteFileData(file.fd(), buffer.data(), static_cast<size_t>(n)))
      return false;
  }
  // The loop also ends on a read error. Leaving before Commit keeps a partly read file from
  // replacing the target.
  if (n < 0)
    return false;
  // Has to come before Commit, while the target is still the old file.
  file.KeepTargetMode();
  return file.Commit(/*replace=*/true);
}

// Shared by CreateNewFile and SaveFile, which differ only in whether an existing target may be
// replaced.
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
    // unlink removes a link itself and not the file it points to. A failure of either way of
    // deleting falls through to the log line below.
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
  // lstat does not follow links, so even a dangling link at the destination counts as existing and
  // is kept.
  if (!overwrite && lstat(destination, &existing) == 0)
    return false;
  // A FIFO or a device as the source would stall the copy for good.
  int in = core::OpenRegularFile(source, core::FinalLink::kFollow);
  if (in < 0)
    return false;
  struct stat info;
  SiblingTempFile file(destination);
  // Each step runs only if the one before succeeded, and the source is closed on both outcomes.
  // fstat asks the open descriptor, so the mode and times are those of the file actually copied,
  // even if its path changes meanwhile.
  bool copied =
      fstat(in, &info) == 0 && file.Create() && CopyFileData(in, file.fd());
  close(in);
  if (!copied)
    return false;
  // Done after the data is written, since writing would set a new modification time.
  CopyModeAndTimes(file.fd(), info);
  // The replace keeps the old destination until the copy is complete.
  return file.Commit(overwrite);
}

bool FileIOManager::RenameFile(const char* source, const char* destination) {
  if (IsEmpty(destination) || !FileExists(source) || FileExists(destination))
    return false;
  if (RenameNoReplace(source, destination))
    return true;
  // errno still belongs to the failed rename, so no other call may come in between. Only EXDEV,
  // two different file systems, is worth a copy; other errors end here.
  if (errno != EXDEV)
    return false;
  // Another file system: copy, then remove the source.
  struct stat info;
  if (lstat(source, &info) != 0)
    return false;
  // A link is made anew with the same target text. CopyFile would follow it and leave a regular
  // file with the target's content instead.
  if (S_ISLNK(info.st_mode)) {
    std::string target;
    if (!ReadLinkTarget(AT_FDCWD, source, &target) ||
        symlink(target.c_str(), destination) != 0) {
      return false;
    }
  } else if (!CopyFile(source, destination, /*overwrite=*/false)) {
    return false;
  }
  // The source goes last, once the destination is complete. If it cannot be removed, both items
  // remain and the result is false.
  return unlink(source) == 0;
}

// ---- Directories -----------------------------------------------------------

bool FileIOManager::DirectoryIsEmpty(const char* path) {
  // A path that is not a folder, or a folder that cannot be opened, counts as empty, so true does
  // not prove that anything was read.
  if (!DirectoryExists(path))
    return true;
  DIR* dir = opendir(path);
  if (dir == nullptr)
    return true;
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    // Names starting with "." are passed over, which covers "." and ".." as well as hidden items:
    // a folder holding only .git counts as empty.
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
  // Missing parent folders are made too. The error_code form reports failure through its argument
  // instead of throwing.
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
  if (core::PathIsInside(destination, source)) {
    // The copy would find itself in its source and grow until the disk is
    // full; with overwrite it would first trash the source.
    TSQ_LOG(ERROR) << "CopyDirectory refused to copy " << source
                   << " into itself at " << destination;
    return false;
  }
  // An existing folder is replaced as a whole, not merged, and goes to the trash so that its
  // content can still be recovered.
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
  // As in RenameFile, errno must be read right after the rename. In the copy that follows, the &&
  // keeps the source in place unless the whole tree was copied.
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
  // A limit of 1 ms or more needs timed_out, or the caller could not tell a cut listing from a
  // failed one. Limits below 1 do without it.
  if (IsEmpty(path) || !DirectoryExists(path) || listing == nullptr ||
      (time_limit_ms >= 1 && timed_out == nullptr)) {
    return false;
  }
  clock_t start = clock();
  std::vector<std::string> extension_list;
  // "html;css" gives two items. The list stays empty when no extensions are given or only folders
  // are wanted, and an empty list lets each file through.
  if (content_types != kDirectoriesOnly && !IsEmpty(extensions))
    core::SplitString(extensions, ';', &extension_list);

  std::vector<std::string> names;
  int dir_fd = -1;
  if (DIR* dir = opendir(path)) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.')
        names.emplace_back(entry->d_name);
    }
    // closedir closes the stream's own descriptor, so a duplicate is kept for looking up the items
    // by name below. If the folder cannot be opened, there are no names and the call returns true
    // with nothing added.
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
    // Links are not followed, so they are neither regular files nor folders here and stay out of
    // the listing, as do FIFOs, sockets and devices.
    bool known = ReadItemTimes(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &info,
                               &created, &modified);
    // Testing known first matters: info is not initialised and may be read only after a successful
    // lookup.
    bool is_directory = known && S_ISDIR(info.stx_mode);
    bool is_file = known && S_ISREG(info.stx_mode);
    if (is_file || is_directory) {
      // Extensions narrow files only. With "html;css" the file a.txt is dropped while a folder
      // named img stays.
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
          // Folders are reported as writable without asking the system.
          node.writable = true;
        }
        listing->push_back(node);
      }
    }
    // Checked after the item was handled, so what was found so far stays in the listing although
    // the result is false. timed_out is written only here; the caller must set it to false
    // beforehand.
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
  // "/var/tmp//" becomes "/var/tmp". A lone "/" is then emptied, so that joining the folder name
  // below does not give a double slash.
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  if (parent == "/")
    parent.clear();
  // The effective user is the one new folders belong to, and so the owner EnsurePrivateFolder has
  // to compare with.
  uid_t user = geteuid();
  std::string folder = parent + "/vantor-tessary-" + std::to_string(user);
  if (!EnsurePrivateFolder(folder, user))
    return false;
  // The buffer must hold the path, its terminator and the separator added next; if either step
  // fails, the call returns false.
  if (!core::CopyString(buffer, size, folder.c_str()))
    return false;
  return EnsureTrailingPathSeparator(buffer, size);
}

bool EnsurePrivateFolder(const std::string& path, uid_t owner) {
  if (path.empty())
    return false;
  // Creating first and accepting EEXIST leaves no gap between a check and the creation. An
  // existing item is not trusted yet; the tests below decide.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    TSQ_LOG(ERROR) << "Unable to create private temporary folder " << path;
    return false;
  }
  struct stat info;
  // lstat is used so that a link under this name is refused and not followed. The mask 077 covers
  // the group's and others' permissions: 0700 & 077 is 0 and passes, while 0755 & 077 is 055 and
  // fails.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != owner || (info.st_mode & 077) != 0) {
    TSQ_LOG(ERROR) << "Temporary folder is not private to this user: " << path;
    return false;
  }
  return true;
}

// ---- Operating-system calls ------------------------------------------------

bool FileIOManager::IsPathWritable(const char* path) {
  // access() judges by the real user id, not the effective one.
  return access(path, W_OK) == 0;
}

bool FileIOManager::MoveToTrash(const char* path) {
  GFile* file = g_file_new_for_path(path);
  GError* error = nullptr;
  // GLib fills error only on failure. Both it and the GFile belong to this method, which releases
  // them below on either outcome.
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
    // write may take fewer bytes than asked. With 10 bytes of which 4 are taken, the next round
    // starts at data + 4 with 6 left. An interrupted call has written nothing and is repeated as
    // it was; other errors end the loop with part of the data written.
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
