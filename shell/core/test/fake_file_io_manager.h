// Test support: a file manager for tests of code that needs only a few of
// its operations.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_FILE_IO_MANAGER_H_
#define TSQ_SHELL_CORE_TEST_FAKE_FILE_IO_MANAGER_H_

#include <sys/stat.h>

#include <cstdint>
#include <deque>

#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::file_io::test {

// Only what whole-file reads and comparisons need: existence and size from
// stat. Every other platform operation fails.
class StatOnlyFileIOManager : public FileIOManagerBase {
 public:
  bool FileExists(const char* path) override {
    struct stat info;
    // A null or empty path is refused before stat is called. stat follows symbolic links, so a
    // link to a file counts, and a dangling one does not. Everything except a directory passes,
    // for example a pipe.
    return path && *path && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
  }
  bool GetFileSize(const char* path, uint64_t* size) override {
    struct stat info;
    // Going through FileExists() refuses directories and bad paths. The second stat fetches the
    // size and can still fail if the file vanishes in between; *size is then left untouched.
    if (!FileExists(path) || stat(path, &info) != 0)
      return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  bool FileIsWritable(const char*) override { return false; }
  bool FileIsSymlink(const char*) override { return false; }
  bool GetFileTimes(const char*, uint64_t*, uint64_t*) override {
    return false;
  }
  bool SetFileTimes(const char*, uint64_t, uint64_t) override { return false; }
  bool GetTsqFileTimes(const char*, TsqFileTime*, TsqFileTime*) override {
    return false;
  }
  bool CreateNewFile(const char*) override { return false; }
  bool CreateNewFile(const char*, const char*, uint32_t) override {
    return false;
  }
  bool DeleteFile(const char*, bool) override { return false; }
  bool SaveFile(const char*, const char*, uint32_t) override { return false; }
  bool CopyFile(const char*, const char*, bool) override { return false; }
  bool RenameFile(const char*, const char*) override { return false; }
  bool DirectoryExists(const char*) override { return false; }
  bool GetDirectoryTimes(const char*, uint64_t*, uint64_t*) override {
    return false;
  }
  // Answers true while the other stubs answer false: no folder exists for this class, and a
  // missing folder counts as empty.
  bool DirectoryIsEmpty(const char*) override { return true; }
  bool CreateDirectory(const char*) override { return false; }
  bool DeleteDirectory(const char*, bool) override { return false; }
  bool CopyDirectory(const char*, const char*, bool) override { return false; }
  bool MoveDirectory(const char*, const char*) override { return false; }
  // Fails without writing to the listing or the time-out flag, so callers see whatever they put
  // there.
  bool ReadDirectory(const char*,
                     DirectoryContentTypes,
                     const char*,
                     std::deque<FileSystemNode>*,
                     int32_t,
                     bool*) override {
    return false;
  }
  bool GetSystemTempFolder(char*, uint32_t) override { return false; }

 protected:
  // Being protected, it rules out stack objects and a delete through this type; tests create the
  // object with new and release it by the means the base class offers.
  ~StatOnlyFileIOManager() override = default;
};

}  // namespace tsq_shell::file_io::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_FILE_IO_MANAGER_H_
