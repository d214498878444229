// One automation script: a script file parsed into commands, played on a
// thread of its own.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/automation/automation_script_base.h"
#include "shell/automation/playback_stop.h"
#include "shell/automation/script_command_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

class AutomationManagerBase;
class VariableStore;

// Parsing turns a UTF-8 script file, one `Name(arguments)` command a line,
// into command objects. Comments ("//" to the end of a line, "/*" to "*/"
// across lines) are removed first. Three names act while the file is parsed
// instead of making commands: SetNumber and SetString define variables, whose
// references ("${name}") in later lines' arguments are replaced by their
// values, and Run parses another script of the script folder into the same
// command list, with variables of its own. The first line that fails ends
// the parse and is reported to the manager with its line and file.
//
// Ownership: the manager creates the script with the client and itself; the
// script keeps a reference to the client and borrows the manager, which
// outlives it. The script owns its commands. The thread is detached: a
// started script deletes itself when playback ends, and as the very last
// thing that touches the manager tells it OnScriptThreadEnded() from its
// destructor; one that never starts is deleted by its owner.
//
// Threads: the manager's callers parse (one thread at a time); state() and
// Stop() may be called from any thread. Every state change is reported to
// the manager on the thread that makes it, with the state lock released.
class AutomationScript : public AutomationScriptBase {
 public:
  static constexpr int kDefaultMaxWebAppLoadWaitMs = 60000;
  static constexpr int kWebAppPollMs = 100;

  AutomationScript(scoped_refptr<cef_objects::AutomationHost> client,
                   AutomationManagerBase* manager);
  AutomationScript(const AutomationScript&) = delete;
  AutomationScript& operator=(const AutomationScript&) = delete;
  ~AutomationScript() override;

  // AutomationScriptBase. ParseScript normalises the path, reads the file
  // through the client's file service and appends its commands; a failure
  // leaves the commands appended so far. May block on the disk.
  bool ParseScript(const char* path, VariableStore* store) override;
  bool Play() override;
  void Stop() override;
  ScriptPlaybackState state() override;

  // core::Thread: playback.
  void Run() override;

  // The file of a Run line: `path` below the manager's script folder, parsed
  // into this script with `store`. False for a script already being parsed
  // (a script that runs itself, directly or through others).
  bool ParseSubScript(const char* path,
                      const char* current_file_path,
                      VariableStore* store);
  // A new store holding the session's read-only variables.
  std::unique_ptr<VariableStore> CreateVariableStore();
  // Logs the failing line; the first one of this script is also reported to
  // the manager, with its file.
  void ReportParsingError(int line, const char* text, const char* file);

  // Stores the state and tells the manager. Any thread.
  void set_state(ScriptPlaybackState state, const char* message);
  // Any thread.
  bool stop_requested();
  // A negative value is ignored; 0 skips the wait.
  void set_max_web_app_load_wait_time_ms(int ms);
  int max_web_app_load_wait_time_ms() const {
    return max_web_app_load_wait_time_ms_;
  }
  // The answer time-out of the messages before and after playback; 0 or
  // less keeps the message's own.
  void set_handshake_timeout_ms(int ms) { handshake_timeout_ms_ = ms; }

  // Every wait of playback (the web app's load, the pause between commands)
  // goes through here, so a test can replace it. Ends early on Stop().
  virtual void OSSleep(unsigned ms);

  // The first file parsed by this script (the top-level file).
  const std::string& script_filename() const { return script_filename_; }
  const std::vector<std::unique_ptr<ScriptCommandBase>>& commands() const {
    return commands_;
  }

 private:
  // The rules of one line of `file`; true for a line that needs nothing.
  bool ParseLine(const std::string& line_text,
                 int line_number,
                 const std::string& file,
                 VariableStore* store);
  // Waits, within the maximum, until the web app reports that it has loaded.
  void WaitForWebApp();
  // Sends the message `name` to the web app and waits for its answer: false
  // when none came in time. The answer's content does not matter.
  bool Handshake(const char* name);
  // SetNumber and SetString lines.
  bool ParseVariable(const std::string& name,
                     const std::string& arguments,
                     VariableStore* store);
  // Run lines.
  bool ParseRun(const std::string& arguments,
                const std::string& file,
                VariableStore* store);

  scoped_refptr<cef_objects::AutomationHost> client_;
  AutomationManagerBase* const manager_;  // not owned

  core::Mutex state_lock_;
  ScriptPlaybackState state_ = kScriptNotParsed;  // guarded by state_lock_

  PlaybackStop stop_;
  // Set by Play() before the thread starts; read by the destructor, which
  // then runs on that thread.
  bool started_ = false;

  // Parsing, on the parsing thread.
  std::string script_filename_;
  std::vector<std::unique_ptr<ScriptCommandBase>> commands_;
  // The files whose parse is under way, outermost first.
  std::vector<std::string> include_stack_;
  bool parse_error_reported_ = false;

  int max_web_app_load_wait_time_ms_ = kDefaultMaxWebAppLoadWaitMs;
  int handshake_timeout_ms_ = 0;
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_
