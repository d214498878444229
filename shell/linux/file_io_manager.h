// The Linux file service: the platform operations of the shell's file
// manager over POSIX calls, with the desktop's shared Trash (freedesktop.org
// layout) through GIO.
#ifndef TSQ_SHELL_LINUX_FILE_IO_MANAGER_H_
#define TSQ_SHELL_LINUX_FILE_IO_MANAGER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::file_io {

// FileIOManager fills the platform operations of FileIOManagerBase for
// Linux and inherits the shared ones unchanged.
//
// - Files that must not be replaced are created exclusively (O_EXCL) and
//   moved with renameat2(RENAME_NOREPLACE); saves and copies write a hidden
//   temporary file in the destination folder, sync it and rename it into
//   place, so a failure leaves the old file whole.
// - Creation times come from the statx birth time where the file system keeps
//   one, else from the modification time.
// - Listings skip hidden entries (a leading ".") and symbolic links;
//   recursive deletes and copies never follow symbolic links below the
//   folder they were given.
// - The system temporary folder is a private per-user folder below $TMPDIR
//   (or /tmp), checked to be a real directory owned by this user and closed
//   to everyone else.
//
// Ownership: reference counted through the base; destroyed with the last
// reference. Threads: any; no operation takes a lock.
class FileIOManager : public FileIOManagerBase {
 public:
  FileIOManager();
  FileIOManager(const FileIOManager&) = delete;
  FileIOManager& operator=(const FileIOManager&) = delete;

  bool FileExists(const char* path) override;
  bool FileIsWritable(const char* path) override;
  bool FileIsSymlink(const char* path) override;
  bool GetFileTimes(const char* path,
                    uint64_t* creation,
                    uint64_t* modification) override;
  bool SetFileTimes(const char* path,
                    uint64_t creation,
                    uint64_t modification) override;
  bool GetTsqFileTimes(const char* path,
                       TsqFileTime* creation,
                       TsqFileTime* modification) override;
  bool GetFileSize(const char* path, uint64_t* size) override;
  bool CreateNewFile(const char* path) override;
  bool CreateNewFile(const char* path,
                     const char* data,
                     uint32_t length) override;
  bool DeleteFile(const char* path, bool move_to_trash) override;
  bool SaveFile(const char* path, const char* data, uint32_t length) override;
  bool SaveFileFromReader(const char* path, const SaveReader& read) override;
  bool CopyFile(const char* source,
                const char* destination,
                bool overwrite) override;
  bool RenameFile(const char* source, const char* destination) override;

  bool DirectoryExists(const char* path) override;
  bool GetDirectoryTimes(const char* path,
                         uint64_t* creation,
                         uint64_t* modification) override;
  bool DirectoryIsEmpty(const char* path) override;
  bool CreateDirectory(const char* path) override;
  bool DeleteDirectory(const char* path, bool move_to_trash) override;
  bool CopyDirectory(const char* source,
                     const char* destination,
                     bool overwrite) override;
  bool MoveDirectory(const char* source, const char* destination) override;
  bool ReadDirectory(const char* path,
                     DirectoryContentTypes content_types,
                     const char* extensions,
                     std::deque<FileSystemNode>* listing,
                     int32_t time_limit_ms,
                     bool* timed_out) override;

  bool GetSystemTempFolder(char* buffer, uint32_t size) override;

 protected:
  ~FileIOManager() override;

  // Operating-system calls that tests replace. Each is one system request.

  // Whether the current user may write the item (access W_OK). Always true
  // for root, whatever the mode.
  virtual bool IsPathWritable(const char* path);
  // Moves the item to the user's Trash (GIO's g_file_trash). False, and the
  // item untouched, when no Trash can be had for it.
  virtual bool MoveToTrash(const char* path);
  // Writes all `length` bytes to `fd`. False on any write error.
  virtual bool WriteFileData(int fd, const char* data, size_t length);

 private:
  // Writes `length` bytes of `data` (none when null) to a temporary file
  // beside `path` and moves it there. With `replace` an existing item is
  // replaced and its mode kept; without, one that exists is left alone and
  // the write fails.
  bool WriteBeside(const char* path,
                   const char* data,
                   uint32_t length,
                   bool replace);
};

// Makes sure `path` is a folder private to the user `owner`: creates it with
// mode 0700 when missing, then checks with lstat that it is a real directory
// (not a symbolic link) owned by `owner` with no access for group or others.
// Logs and returns false when any check fails; never changes an existing
// item.
bool EnsurePrivateFolder(const std::string& path, uid_t owner);

}  // namespace tsq_shell::file_io

#endif  // TSQ_SHELL_LINUX_FILE_IO_MANAGER_H_
