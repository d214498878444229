// The interface through which the host, the developer-mode requests and the
// scripts reach the UI-automation manager.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_

#include <string>

#include "shell/automation/script_playback_options.h"
#include "shell/automation/script_playback_state.h"

namespace tsq_shell::automation {

class AutomationScriptBase;

// Plays and records UI-automation scripts against the web app.
//
// Ownership: in developer mode the application delegate makes the manager,
// lends it to the CEF client (which calls none of its operations itself and
// lends it on to the developer-mode requests) and deletes it at termination
// through this class.
//
// Threads: the UI thread, request worker threads and script threads; the
// manager's implementation guards its own state.
class AutomationManagerBase {
 public:
  AutomationManagerBase() = default;
  AutomationManagerBase(const AutomationManagerBase&) = delete;
  AutomationManagerBase& operator=(const AutomationManagerBase&) = delete;
  virtual ~AutomationManagerBase() = default;

  // Reads the automation settings, creates their folders and makes them the
  // current options.
  virtual bool LoadSettings() = 0;
  // Writes the current options back as settings.
  virtual void SaveSettings() = 0;
  // Queues a script file, or every script of a ".list" file (NUL-terminated
  // path). False, with the status text set, when nothing could be queued.
  virtual bool AddScript(const char* path) = 0;
  virtual std::string GetSessionStartDate() const = 0;
  virtual std::string GetSessionStartTime() const = 0;
  // Starts the first queued script; false when already playing, when nothing
  // is queued or when the script does not start. Blocks the caller briefly.
  virtual bool Play() = 0;
  virtual void Stop() = 0;
  virtual bool Record() = 0;
  virtual void StopRecording() = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsStopped() = 0;
  virtual bool IsRecording() = 0;
  // The last status message, for the caller to copy.
  virtual std::string GetStatusText() const = 0;
  // A script reports a change of its state, on the thread that made it.
  // `script` is borrowed for the call.
  virtual void OnStateChange(ScriptPlaybackState state,
                             const char* message,
                             AutomationScriptBase* script) = 0;
  // A started script's thread has ended: nothing of the script runs after
  // this call, which it makes last of all from its own thread. `script` is
  // being destroyed.
  virtual void OnScriptThreadEnded(AutomationScriptBase* /*script*/) {}

  // A copy of the current options, taken whole. Threads that may run while
  // another reloads the settings read them through here.
  virtual ScriptPlaybackOptions GetPlaybackOptions() const {
    return playback_options;
  }

  // The current options; scripts and the developer-mode requests read them
  // through GetPlaybackOptions().
  ScriptPlaybackOptions playback_options;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_
