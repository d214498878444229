// Test support: a dialog manager that shows nothing, records each dialog it
// was asked for and answers with canned choices.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_FILE_DIALOG_MANAGER_H_
#define TSQ_SHELL_CORE_TEST_FAKE_FILE_DIALOG_MANAGER_H_

#include <string>
#include <vector>

#include "shell/core/file_dialog_manager_base.h"

namespace tsq_shell::test {

// Used on the UI thread only, like the real manager; the test reads the
// records after the request has been answered.
class FakeFileDialogManager : public FileDialogManagerBase {
 public:
  // One dialog as it was asked for.
  struct Shown {
    std::string kind;  // "open", "saveas" or "directory"
    std::string initial_directory;
    std::string default_name;
    bool directory_exists = false;
    bool file_exists = false;
    std::string title;
    bool allow_multiple = false;
    std::vector<FileFilter> filters;
  };

  // The answers: chosen files of an open dialog, the path the user typed in
  // a save-as dialog (completed by CreatePathForSaveAs) and the folder of a
  // folder picker. Empty answers are a cancel.
  std::vector<std::string> open_result;
  std::string save_as_result;
  std::string directory_result;

  std::vector<Shown> shown;

  std::vector<std::string> DisplayFileOpenDialog(
      const std::string& initial_directory,
      const std::string& title,
      bool allow_multiple,
      const std::vector<FileFilter>& filters) override {
    Shown s;
    s.kind = "open";
    s.initial_directory = initial_directory;
    s.title = title;
    s.allow_multiple = allow_multiple;
    s.filters = filters;
    shown.push_back(s);
    return open_result;
  }

  std::string DisplayFileSaveAsDialog(
      const std::string& initial_directory,
      const std::string& default_name,
      bool directory_exists,
      bool file_exists,
      const std::string& title,
      const std::vector<FileFilter>& filters) override {
    Shown s;
    s.kind = "saveas";
    s.initial_directory = initial_directory;
    s.default_name = default_name;
    s.directory_exists = directory_exists;
    s.file_exists = file_exists;
    s.title = title;
    s.filters = filters;
    shown.push_back(s);
    return CreatePathForSaveAs(default_name, save_as_result);
  }

  std::string DisplayDirectoryPickerDialog(const std::string& initial_path,
                                           const std::string& title) override {
    Shown s;
    s.kind = "directory";
    s.initial_directory = initial_path;
    s.title = title;
    shown.push_back(s);
    return directory_result;
  }
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_FILE_DIALOG_MANAGER_H_
