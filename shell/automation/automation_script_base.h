// The interface through which the automation manager holds its scripts.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_BASE_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_BASE_H_

#include "shell/automation/script_playback_state.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::automation {

class VariableStore;

// One script: parsed from its file, then played on a thread of its own (the
// script object is that thread). It reports every change of its state to
// its manager, on the thread that made the change.
//
// Ownership: the manager creates and queues scripts; a script that never
// starts is deleted by its owner, a started one as its implementation's
// thread says.
class AutomationScriptBase : public core::Thread {
 public:
  explicit AutomationScriptBase(bool joinable) : core::Thread(joinable) {}
  AutomationScriptBase(const AutomationScriptBase&) = delete;
  AutomationScriptBase& operator=(const AutomationScriptBase&) = delete;
  ~AutomationScriptBase() override = default;

  // Parses one file and appends its commands; a null store means a store of
  // the parse's own.
  virtual bool ParseScript(const char* path, VariableStore* store) = 0;
  // Starts playing a parsed script; false when it is not ready or does not
  // start.
  virtual bool Play() = 0;
  // Asks playback to stop before its next command. Any thread.
  virtual void Stop() = 0;
  // Any thread.
  virtual ScriptPlaybackState state() = 0;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_SCRIPT_BASE_H_
