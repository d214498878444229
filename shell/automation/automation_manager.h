// The one object through which the shell drives UI automation in developer
// mode: settings, the queue of scripts it plays one after another, the
// playback session with its dated output folder, the status text and the
// script recorder.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_H_

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/cef_objects/web_app_status_listener.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

class ScriptRecorder;

// Ownership: the application delegate creates the manager with the client
// (of which it keeps a reference), lends it to the client and deletes it at
// termination. The manager owns its queued scripts until they start; a
// started script deletes itself when its thread ends. It owns the recorder.
//
// Threads: the UI thread (the listener call, the delegate), developer-mode
// request workers and each playing script's thread (OnStateChange, which may
// start the next script). The script-list lock guards the queue and comes
// before the state lock, which comes before the running, command-line and
// session locks; the options lock comes last of all, and the status text
// has a lock of its own. A run is playing (or
// stopping) until the thread of its last script has ended: only then is the
// state stopped. Shutdown() (also run by the destructor) stops a playing
// script, whose waits all end on the stop, and waits for its thread to end,
// so no script calls into a manager that is gone.
class AutomationManager : public AutomationManagerBase,
                          public cef_objects::WebAppStatusListener {
 public:
  enum AutomationState {
    kStopped = 1,
    kPlaying = 2,
    kStopping = 3,
    kRecording = 4,
  };

  // How long Shutdown() waits for a stopped script to end before it says
  // so in the log; it then goes on waiting.
  static constexpr int kScriptEndWaitMs = 30000;
  // The wait before the first script of a Play().
  static constexpr unsigned kPlayDelayMs = 1000;

  explicit AutomationManager(scoped_refptr<cef_objects::AutomationHost> client);
  AutomationManager(const AutomationManager&) = delete;
  AutomationManager& operator=(const AutomationManager&) = delete;
  ~AutomationManager() override;

  // Reads the settings (LoadSettings).
  void Initialize();
  // Stops recording and playback and waits for a playing script's thread to
  // end; afterwards no script is started and the application is not closed
  // by a run's end. Blocks; idempotent; subclasses call it from their
  // destructor.
  void Shutdown();

  // AutomationManagerBase.
  bool LoadSettings() override;
  void SaveSettings() override;
  bool AddScript(const char* path) override;
  std::string GetSessionStartDate() const override;
  std::string GetSessionStartTime() const override;
  // Under the options lock, which LoadSettings() and the session take to
  // change them.
  ScriptPlaybackOptions GetPlaybackOptions() const override;
  bool Play() override;
  void Stop() override;
  bool Record() override;
  void StopRecording() override;
  // True while a run plays or is stopping: a script thread still runs.
  bool IsPlaying() override;
  bool IsStopped() override;
  bool IsRecording() override;
  std::string GetStatusText() const override;
  void OnStateChange(ScriptPlaybackState state,
                     const char* message,
                     AutomationScriptBase* script) override;
  void OnScriptThreadEnded(AutomationScriptBase* script) override;

  // WebAppStatusListener: the web app's first load starts the command-line
  // run.
  void OnWebAppStatusChange(bool has_loaded) override;

  // "%m_%d_%Y_%H_%M_%S", or the date or the time of day alone; empty when
  // neither is asked for.
  virtual std::string GetDateTimeString(const struct tm& time,
                                        bool date,
                                        bool time_of_day) const;
  virtual void set_state(AutomationState state);
  virtual void OSSleep(unsigned ms);
  virtual void OSSaveScreenshot(const char* path);
  virtual AutomationScriptBase* CreateScript();
  // Asks the web app to close the application, on the UI thread whatever
  // the caller's thread.
  virtual void CloseApplication();
  // A termination request: stops a playing run and closes the application
  // once its script has ended, or at once when none plays. Any thread.
  virtual void StopAndCloseApplication();
  virtual ScriptRecorder* CreateScriptRecorder();

  // The command-line script, taken below the script folder. An empty or
  // null name is refused with an error line.
  void set_commandline_script(const char* name);
  std::string get_commandline_script() const;
  bool running_script_from_commandline() const;
  // True only when every script queued by the command-line run reported
  // that it completed.
  bool all_commandline_scripts_succeeded() const;
  bool playback_session_initialized() const;

  int total_scripts_loaded();
  // Null when out of range.
  AutomationScriptBase* get_script(int index);
  // Takes the script out of the queue without deleting it.
  void RemoveScript(AutomationScriptBase* script);
  // Deletes the queued scripts that have not started; nothing while
  // playing.
  void ClearScripts();

  // False, with an error line, when a session is under way.
  bool InitializePlaybackSession();
  void EndPlaybackSession();
  void PlayNextScript();
  void SetStatusText(const char* text);
  // True when the folder exists or was made (with its parents).
  bool CreateFolderHelper(const char* path);

  cef_objects::AutomationHost* client() const { return client_.get(); }

 private:
  // ClearScripts without the playing check: the queue after a stop or a
  // failure that ends the run.
  void DiscardQueuedScripts();
  // The scripts' paths from a ".list" file, or false with the status set.
  bool ReadScriptList(const std::string& path,
                      std::list<std::string>* entries);
  // The session's folder made and its start noted; the caller holds
  // session_lock_.
  bool InitializePlaybackSessionLocked();
  void ScriptThreadStarted();
  // Starts the first queued script as the playing one; false, counting no
  // thread, when it does not start. Takes the script-list lock.
  bool StartFrontScript();
  // No further script of this run starts: the queue is discarded and the
  // state becomes stopped once no script thread runs.
  void EndRun();

  scoped_refptr<cef_objects::AutomationHost> client_;

  core::Mutex script_list_lock_;
  std::list<AutomationScriptBase*> scripts_;  // guarded by script_list_lock_
  // The queued script whose thread runs; it deletes itself.
  AutomationScriptBase* playing_script_ = nullptr;  // script_list_lock_

  core::Mutex state_lock_;
  AutomationState state_ = kStopped;  // guarded by state_lock_

  mutable std::mutex status_lock_;
  std::string status_text_;  // guarded by status_lock_

  mutable std::mutex commandline_lock_;
  std::string commandline_script_;  // guarded by commandline_lock_
  bool running_script_from_commandline_ = false;
  bool close_when_done_ = false;
  int commandline_scripts_queued_ = 0;
  int commandline_scripts_completed_ = 0;

  mutable std::mutex session_lock_;
  bool playback_session_initialized_ = false;  // guarded by session_lock_
  struct tm session_start_ = {};                // guarded by session_lock_
  int failure_screenshot_counter_ = 1;          // guarded by session_lock_

  // Guards playback_options; taken alone or last.
  mutable std::mutex options_lock_;

  std::unique_ptr<ScriptRecorder> recorder_;

  // Scripts whose thread has started and not yet reported its end.
  std::mutex running_lock_;
  std::condition_variable running_changed_;
  int running_scripts_ = 0;  // guarded by running_lock_
  // The run has ended; its last thread's end makes the state stopped.
  bool run_over_ = false;  // guarded by running_lock_
  std::atomic<bool> shutting_down_{false};
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_MANAGER_H_
