// The script commands that wait, pick menu items, compare and create files,
// answer the next file dialog and save screenshots.
//
// Each is made and parsed by the script parser and run by playback (see
// ScriptCommandBase for ownership and threads). Paths are used as written: a
// relative path is not joined to any automation folder, since scripts name
// their folders through the session variables.
#ifndef TSQ_SHELL_AUTOMATION_MISC_COMMANDS_H_
#define TSQ_SHELL_AUTOMATION_MISC_COMMANDS_H_

#include <string>

#include "shell/automation/script_command_base.h"

namespace tsq_shell::automation {

// Sleep(milliseconds): waits; 0 or more.
class Sleep : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// SelectMenuItem(id|id|...): clicks each control in turn, 500 ms apart,
// without gliding the pointer.
class SelectMenuItem : public ScriptCommandBase {
 public:
  static constexpr unsigned kDelayBetweenItemsMs = 500;

  bool ParseParameters(const char* text) override;
};

// CompareFiles(known-good file, test file): succeeds when the two documents
// match once line breaks and the volatile generator, version and QMR marks
// are set aside. A missing known-good file is made from the test file.
class CompareFiles : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
  bool Run(scoped_refptr<cef_objects::AutomationHost> client) const override;

  const std::string& known_good_path() const { return known_good_path_; }
  const std::string& test_path() const { return test_path_; }

 private:
  std::string known_good_path_;
  std::string test_path_;
};

// CreateDirectory(path): makes the folder and its missing parents; an
// existing folder is success.
class CreateDirectory : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
  bool Run(scoped_refptr<cef_objects::AutomationHost> client) const override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// SetNextDialogPath(path): the next file dialog answers with the path
// without showing a panel.
class SetNextDialogPath : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
  bool Run(scoped_refptr<cef_objects::AutomationHost> client) const override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// CancelNextDialog(): the next file dialog is cancelled without showing a
// panel. Any argument text is accepted.
class CancelNextDialog : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
  bool Run(scoped_refptr<cef_objects::AutomationHost> client) const override;
};

// SaveScreenshot(path): a PNG picture of the main browser's view.
class SaveScreenshot : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
  bool Run(scoped_refptr<cef_objects::AutomationHost> client) const override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_MISC_COMMANDS_H_
