// The file dialogs of the Linux desktop, shown by the zenity program.
#ifndef TSQ_SHELL_LINUX_FILE_DIALOG_MANAGER_H_
#define TSQ_SHELL_LINUX_FILE_DIALOG_MANAGER_H_

#include <string>
#include <vector>

#include "shell/core/file_dialog_manager_base.h"

namespace tsq_shell {

// FileDialogManager shows each dialog by starting zenity with an argument
// vector (never a shell) and reading the choice from its standard output.
// While the dialog is open the UI thread keeps running the engine's queued
// tasks, so the page, the close handshake and process messages go on. With
// no display, or when zenity cannot be started, a dialog counts as
// cancelled and the reason is logged.
//
// File-type filters become zenity's file filters ("Name | *.a *.b"); open
// and save-as dialogs always offer an "All files" filter as well, since
// other file types stay allowed. Extensions holding blanks or "|" cannot be
// written as zenity patterns and are left out.
//
// Ownership: created by the application delegate, owned by the CEF client.
// Threads: the UI thread; a helper thread per dialog reads zenity's output
// and reaps it.
class FileDialogManager : public FileDialogManagerBase {
 public:
  static constexpr char kProgram[] = "zenity";

  FileDialogManager();
  FileDialogManager(const FileDialogManager&) = delete;
  FileDialogManager& operator=(const FileDialogManager&) = delete;
  ~FileDialogManager() override;

  std::vector<std::string> DisplayFileOpenDialog(
      const std::string& initial_directory,
      const std::string& title,
      bool allow_multiple,
      const std::vector<FileFilter>& filters) override;
  std::string DisplayFileSaveAsDialog(
      const std::string& initial_directory,
      const std::string& default_name,
      bool directory_exists,
      bool file_exists,
      const std::string& title,
      const std::vector<FileFilter>& filters) override;
  std::string DisplayDirectoryPickerDialog(const std::string& initial_path,
                                           const std::string& title) override;

  // The argument vectors, program name first.
  static std::vector<std::string> OpenDialogArguments(
      const std::string& initial_directory,
      const std::string& title,
      bool allow_multiple,
      const std::vector<FileFilter>& filters);
  static std::vector<std::string> SaveAsDialogArguments(
      const std::string& initial_directory,
      const std::string& default_name,
      bool directory_exists,
      const std::string& title,
      const std::vector<FileFilter>& filters);
  static std::vector<std::string> DirectoryDialogArguments(
      const std::string& initial_path,
      const std::string& title);

 protected:
  // Runs the dialog program and returns true with its standard output when
  // the user chose something; false when cancelled or the dialog could not
  // be shown (logged). Blocks until the program ends, running queued UI
  // tasks meanwhile when called on the UI thread.
  virtual bool RunDialog(const std::vector<std::string>& arguments,
                         std::string* output);
  // Whether a graphical display is there to show a dialog on.
  virtual bool HasDisplay();
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_FILE_DIALOG_MANAGER_H_
