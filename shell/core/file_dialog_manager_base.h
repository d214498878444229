// The native file dialogs the web app asks for, behind one interface.
#ifndef TSQ_SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_
#define TSQ_SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_

#include <string>
#include <vector>

namespace tsq_shell {

// FileDialogManagerBase shows the open, save-as and folder-picker dialogs of
// the running system. Each call returns once the user closed the dialog; an
// empty result means cancelled. Paths are UTF-8.
//
// Ownership: the application delegate creates the one manager and hands it
// to the CEF client, which owns it; the dialog handlers borrow it.
// Threads: the dialogs are shown on the UI thread, one call at a time per
// nesting level; the system class keeps the UI thread's tasks running while
// a dialog is open.
class FileDialogManagerBase {
 public:
  // One entry of a dialog's file-type list: a display name and extensions
  // without the dot; "*" stands for all files.
  struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;

    bool operator==(const FileFilter& other) const = default;
  };

  FileDialogManagerBase() = default;
  FileDialogManagerBase(const FileDialogManagerBase&) = delete;
  FileDialogManagerBase& operator=(const FileDialogManagerBase&) = delete;
  virtual ~FileDialogManagerBase() = default;

  // The chosen files, in order; empty when cancelled. |initial_directory|
  // may be empty (the system's choice).
  virtual std::vector<std::string> DisplayFileOpenDialog(
      const std::string& initial_directory,
      const std::string& title,
      bool allow_multiple,
      const std::vector<FileFilter>& filters) = 0;
  // The chosen path completed by CreatePathForSaveAs; empty when cancelled.
  // The dialog starts in |initial_directory| only when |directory_exists|;
  // |file_exists| tells whether the initial file exists.
  virtual std::string DisplayFileSaveAsDialog(
      const std::string& initial_directory,
      const std::string& default_name,
      bool directory_exists,
      bool file_exists,
      const std::string& title,
      const std::vector<FileFilter>& filters) = 0;
  // The chosen folder; empty when cancelled.
  virtual std::string DisplayDirectoryPickerDialog(
      const std::string& initial_path,
      const std::string& title) = 0;

  // |chosen_path|, followed by "." and the extension of |default_path| when
  // the chosen path has none and the default has one. Empty for an empty
  // chosen path.
  std::string CreatePathForSaveAs(const std::string& default_path,
                                  const std::string& chosen_path) const;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_
