// The POSIX building blocks of the Linux file service: atomic writes
// through a hidden sibling file, copies and removals of whole trees that
// never follow links below their top, and file times.
#ifndef TSQ_SHELL_LINUX_POSIX_FILE_UTILS_H_
#define TSQ_SHELL_LINUX_POSIX_FILE_UTILS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::file_io {

// The creation and modification times of the item (symbolic links followed
// unless `flags` holds AT_SYMLINK_NOFOLLOW). A file system that keeps no
// birth time gives the modification time for both.
bool ReadItemTimes(int dir_fd,
                   const char* path,
                   int flags,
                   struct statx* info,
                   uint64_t* creation,
                   uint64_t* modification);

// Milliseconds since 1970 as the local calendar time; all zero when the
// time cannot be converted.
void FillTsqFileTime(uint64_t milliseconds, TsqFileTime* out);

// The folder part of `path`: "." without a slash, "/" for an item of the
// root.
std::string ParentFolder(const std::string& path);

// A name for a hidden temporary item beside `target`, unique within this
// process and unlikely to meet another process's.
std::string SiblingTempName(const std::string& target);

// The id of the process that made `name`, when it is a name that
// SiblingTempName gives: "." + a base name + ".tsq-PID-COUNTER-NANOSECONDS".
bool ProcessOfSiblingTempName(std::string_view name, pid_t* pid);

// A save that was killed part-way leaves its hidden temporary file beside
// the target for ever. Removes the ones in `folder` whose process has ended:
// regular files of this user only, named exactly as SiblingTempName names
// them, and untouched for a while, so that a save still running in another
// process namespace (where its id means nothing here) is never cut short.
void RemoveStaleSiblingTempFiles(const std::string& folder);

// Moves `from` to `to` unless an item exists at `to`; never replaces one.
bool RenameNoReplace(const char* from, const char* to);

// Copies the file `in` into the empty file `out`, both at their start:
// shared extents where the file system offers them (a copy that costs no
// data written, and so almost nothing to sync), else through the kernel
// where it can.
bool CopyFileData(int in, int out);

// The target of the symbolic link `name` (relative to `dir_fd`).
bool ReadLinkTarget(int dir_fd, const char* name, std::string* target);

// Removes the item at `path` with everything below it. Symbolic links are
// removed, never followed; a missing item counts as removed.
bool RemoveTree(const std::string& path);

// Gives the open item `fd` the permissions and times of `source`; best
// effort.
void CopyModeAndTimes(int fd, const struct stat& source);

// Copies the folder `source` (followed if it is a link) with everything in
// it to `destination`, which must not exist. The copy is built under a hidden
// name beside the destination and renamed into place only when complete.
bool CopyTree(const std::string& source, const std::string& destination);

// A hidden temporary file beside its target that becomes the target in one
// rename, so readers see either the old item or the complete new file. The
// temporary file is removed unless Commit succeeded.
class SiblingTempFile {
 public:
  explicit SiblingTempFile(std::string target);
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;
  ~SiblingTempFile();

  // Creates the temporary file exclusively; false when no free name could be
  // made or the folder refuses it.
  bool Create();

  int fd() const { return fd_; }

  // Gives the new file the permissions of the file it will replace, if any.
  void KeepTargetMode();

  // Syncs the data and moves the file to the target. With `replace` an
  // existing file there is replaced; without it an existing item makes the
  // commit fail.
  bool Commit(bool replace);

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace tsq_shell::file_io

#endif  // TSQ_SHELL_LINUX_POSIX_FILE_UTILS_H_
