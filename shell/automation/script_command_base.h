// The base of every command of the script language.
#ifndef TSQ_SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_
#define TSQ_SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/automation/browser_actions.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

// One command of a script: made by the parser for a keyword, given its
// argument text once (ParseParameters), then run at most once by playback.
// Most commands turn their arguments into browser actions at parse time and
// let Run() perform them; the file and dialog commands do their own work.
//
// Ownership: the script's command list owns its commands; a command owns its
// actions. Threads: parsed on the parsing thread, run on the playing
// script's thread.
class ScriptCommandBase {
 public:
  ScriptCommandBase();
  ScriptCommandBase(const ScriptCommandBase&) = delete;
  ScriptCommandBase& operator=(const ScriptCommandBase&) = delete;
  virtual ~ScriptCommandBase();

  // Checks the text between the command's parentheses (variables expanded)
  // and builds the command's actions. False, with no action built, when the
  // text is malformed.
  virtual bool ParseParameters(const char* text) = 0;

  // Performs the actions in order; false at the first that fails, without a
  // client, or without actions. May block for the actions' waits.
  virtual bool Run(scoped_refptr<cef_objects::AutomationHost> client) const;

  const std::string& command_text() const { return command_text_; }
  void set_command_text(const char* text) { command_text_ = text ? text : ""; }
  // -1 until the parser sets it.
  int script_line_number() const { return script_line_number_; }
  void set_script_line_number(int line) { script_line_number_ = line; }
  const std::string& script_filename() const { return script_filename_; }
  void set_script_filename(const char* name) {
    script_filename_ = name ? name : "";
  }

  // The actions built so far, in order.
  const std::vector<std::unique_ptr<BrowserActionBase>>& browser_actions()
      const {
    return browser_actions_;
  }

 protected:
  using Actions = std::vector<std::unique_ptr<BrowserActionBase>>;

  void AppendAction(std::unique_ptr<BrowserActionBase> action);
  // Appends them all; false, appending nothing, for an empty list (the
  // builders' answer to malformed parameters).
  bool AppendActions(Actions actions);

 private:
  std::vector<std::unique_ptr<BrowserActionBase>> browser_actions_;
  int script_line_number_ = -1;
  std::string script_filename_;
  std::string command_text_;
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_
