// Test support for the file service: temporary folders, small file helpers
// and a Linux file manager whose operating-system calls a test can steer.
#ifndef TSQ_SHELL_LINUX_TEST_FILE_IO_TEST_SUPPORT_H_
#define TSQ_SHELL_LINUX_TEST_FILE_IO_TEST_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/linux/file_io_manager.h"

namespace tsq_shell::file_io::test {

// The process's own base folder for file tests, below $TMPDIR (or /tmp),
// made on first use and removed when the process ends. Its "home" folder
// serves as HOME and data folder of the process, so anything the desktop
// libraries file away (the Trash) stays inside it and on the same disk as
// the test folders.
inline const std::string& TestBaseFolder() {
  // Never destroyed, so the exit handler can still read it.
  static const std::string* const base = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tsq_fio_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return new std::string();
    std::string home = pattern + "/home";
    std::filesystem::create_directories(home + "/.local/share");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    return new std::string(pattern);
  }();
  static const bool cleanup_registered = [] {
    std::atexit([] {
      std::error_code ignored;
      if (!base->empty())
        std::filesystem::remove_all(*base, ignored);
    });
    return true;
  }();
  (void)cleanup_registered;
  return *base;
}

// A fresh folder for one test, removed with everything in it afterwards.
class FileIOTestFolder {
 public:
  FileIOTestFolder() {
    std::string pattern = TestBaseFolder() + "/t_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "no temporary folder";
  }
  FileIOTestFolder(const FileIOTestFolder&) = delete;
  FileIOTestFolder& operator=(const FileIOTestFolder&) = delete;
  ~FileIOTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The names in a folder, hidden ones included, sorted.
inline std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The Linux file manager with its operating-system calls under the test's
// control. By default the Trash is a private holding folder, so no test
// touches a real one unless it asks for it.
class TestFileIOManager : public FileIOManager {
 public:
  // Paths the user may not write.
  std::set<std::string> read_only;
  // False: every move to the Trash fails.
  bool trash_available = true;
  // True: the desktop's real Trash (GIO) instead of the holding folder.
  bool use_real_trash = false;
  // Paths moved to the Trash, in order.
  std::vector<std::string> trashed;
  // 0 or more: a write of file data fails after that many bytes.
  int64_t fail_write_after = -1;
  // 0 or more: that many deadline tests pass, every later one has expired.
  int deadline_checks_before_expiry = -1;
  std::atomic<int> deadline_checks{0};
  // Called before each DeleteFile.
  std::function<void(const char*)> before_delete_file;
  // Replaces the system temporary folder when not empty.
  std::string system_temp_folder;

  bool DeleteFile(const char* path, bool move_to_trash) override {
    if (before_delete_file)
      before_delete_file(path);
    return FileIOManager::DeleteFile(path, move_to_trash);
  }

  bool DeadlineHasExpired(int32_t limit_ms, clock_t start) override {
    if (deadline_checks_before_expiry < 0)
      return FileIOManager::DeadlineHasExpired(limit_ms, start);
    return ++deadline_checks > deadline_checks_before_expiry;
  }

  bool GetSystemTempFolder(char* buffer, uint32_t size) override {
    if (system_temp_folder.empty())
      return FileIOManager::GetSystemTempFolder(buffer, size);
    if (buffer == nullptr || system_temp_folder.size() + 1 > size)
      return false;
    std::copy(system_temp_folder.begin(), system_temp_folder.end(), buffer);
    buffer[system_temp_folder.size()] = '\0';
    return true;
  }

 protected:
  ~TestFileIOManager() override = default;

  bool IsPathWritable(const char* path) override {
    return read_only.count(path) == 0;
  }

  bool MoveToTrash(const char* path) override {
    if (!trash_available)
      return false;
    if (use_real_trash)
      return FileIOManager::MoveToTrash(path);
    trashed.push_back(path);
    std::string target = holding_.Path(std::to_string(trashed.size()));
    return rename(path, target.c_str()) == 0;
  }

  bool WriteFileData(int fd, const char* data, size_t length) override {
    if (fail_write_after < 0)
      return FileIOManager::WriteFileData(fd, data, length);
    size_t part = std::min(length, static_cast<size_t>(fail_write_after));
    FileIOManager::WriteFileData(fd, data, part);
    return false;
  }

 private:
  FileIOTestFolder holding_;
};

}  // namespace tsq_shell::file_io::test

#endif  // TSQ_SHELL_LINUX_TEST_FILE_IO_TEST_SUPPORT_H_
