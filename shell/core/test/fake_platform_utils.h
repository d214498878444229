// Test support: platform services with chosen folders and facts, recording
// what would have gone to the clipboard or to a file opener.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_PLATFORM_UTILS_H_
#define TSQ_SHELL_CORE_TEST_FAKE_PLATFORM_UTILS_H_

#include <mutex>
#include <string>
#include <vector>

#include "shell/core/path_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core::test {

// Folders come from the public fields (an empty one makes its getter fail);
// the base builds the layout below app_data_folder as it does for real.
// ResolvePath folds "." and ".." without expanding "~". Set the fields
// before other threads use the object; the recorded lists are guarded.
class FakePlatformUtils : public PlatformUtilsBase {
 public:
  FakePlatformUtils() = default;
  FakePlatformUtils(const FakePlatformUtils&) = delete;
  FakePlatformUtils& operator=(const FakePlatformUtils&) = delete;
  ~FakePlatformUtils() override = default;

  bool GetUserDocumentFolder(char* buffer, unsigned size) override {
    return !documents_folder.empty() &&
           CopyString(buffer, size, documents_folder.c_str());
  }
  void CopyStringToClipboard(const char* text) override {
    if (StringIsEmpty(text))
      return;
    std::lock_guard<std::mutex> lock(lock_);
    clipboard_texts_.push_back(text);
  }
  bool ResolvePath(std::string* path) override {
    if (path == nullptr || path->empty())
      return false;
    *path = file::CleanPath(*path);
    return true;
  }
  bool GetVersionString(std::string* out) override {
    if (out == nullptr || version.empty())
      return false;
    *out = version;
    return true;
  }
  bool GetOSInfo(std::string* name,
                 int* major,
                 int* minor,
                 ArchitectureType* architecture) override {
    if (!name || !major || !minor || !architecture || !os_info_available)
      return false;
    *name = os_name;
    *major = os_major;
    *minor = os_minor;
    *architecture = os_architecture;
    return true;
  }
  ArchitectureType GetTSQArchitecture() override { return kArchitecture64Bit; }
  bool GetUserLocale(std::string* out) override {
    if (out == nullptr)
      return false;
    *out = locale;
    return !locale.empty();
  }
  bool RunningOnCorpMachine() override { return corp_machine; }
  bool RunningOnPellixVM() override { return pellix_vm; }
  bool OpenFileWithDefaultApp(const char* path) override {
    if (StringIsEmpty(path))
      return false;
    std::lock_guard<std::mutex> lock(lock_);
    opened_files_.push_back(path);
    return open_succeeds;
  }
  bool GetAppDataFolder(char* buffer, unsigned size) override {
    return !app_data_folder.empty() &&
           CopyString(buffer, size, app_data_folder.c_str());
  }

  std::vector<std::string> ClipboardTexts() {
    std::lock_guard<std::mutex> lock(lock_);
    return clipboard_texts_;
  }
  std::vector<std::string> OpenedFiles() {
    std::lock_guard<std::mutex> lock(lock_);
    return opened_files_;
  }

  std::string app_data_folder = "/tmp/tsq-test/Vantor/Tessary";
  std::string documents_folder = "/tmp/tsq-test/Documents";
  std::string version = "1.0.0";
  std::string locale = "en_US";
  std::string os_name = "Linux";
  int os_major = 6;
  int os_minor = 1;
  ArchitectureType os_architecture = kArchitecture64Bit;
  bool os_info_available = true;
  bool corp_machine = true;
  bool pellix_vm = false;
  bool open_succeeds = true;

 private:
  std::mutex lock_;
  std::vector<std::string> clipboard_texts_;  // guarded by lock_
  std::vector<std::string> opened_files_;     // guarded by lock_
};

}  // namespace tsq_shell::core::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_PLATFORM_UTILS_H_
