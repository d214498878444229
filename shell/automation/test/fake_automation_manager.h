// Test support: an automation manager that records what it is asked and
// answers with chosen results, for tests of the host and of the
// developer-mode requests.
#ifndef TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_
#define TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/automation/automation_manager_base.h"

namespace tsq_shell::automation::test {

// Every call is appended to calls() by name ("AddScript:<path>" for
// AddScript), and every state change also to state_changes() with its
// message. Play and Record switch the playing and recording flags the way a
// real manager would when they succeed. The destructor waits for the
// threads of scripts that reported their end from a thread of their own, as
// a real manager's shutdown does, so none of them calls into a fake that is
// gone. Any thread; made and destroyed on the test's.
class FakeAutomationManager : public AutomationManagerBase {
 public:
  FakeAutomationManager() = default;
  FakeAutomationManager(const FakeAutomationManager&) = delete;
  FakeAutomationManager& operator=(const FakeAutomationManager&) = delete;
  ~FakeAutomationManager() override {
    std::unique_lock<std::mutex> lock(lock_);
    threads_ended_.wait(lock, [this] { return ending_threads_ == 0; });
  }

  bool LoadSettings() override { return Note("LoadSettings", load_result); }
  void SaveSettings() override { Note("SaveSettings", true); }
  bool AddScript(const char* path) override {
    return Note(std::string("AddScript:") + (path ? path : ""),
                add_script_result);
  }
  std::string GetSessionStartDate() const override {
    return session_start_date;
  }
  std::string GetSessionStartTime() const override {
    return session_start_time;
  }
  bool Play() override {
    bool ok = Note("Play", play_result && !playing);
    std::lock_guard<std::mutex> lock(lock_);
    playing = playing || ok;
    return ok;
  }
  void Stop() override {
    Note("Stop", true);
    std::lock_guard<std::mutex> lock(lock_);
    playing = false;
  }
  bool Record() override {
    bool ok = Note("Record", record_result && !recording);
    std::lock_guard<std::mutex> lock(lock_);
    recording = recording || ok;
    return ok;
  }
  void StopRecording() override {
    Note("StopRecording", true);
    std::lock_guard<std::mutex> lock(lock_);
    recording = false;
  }
  bool IsPlaying() override {
    std::lock_guard<std::mutex> lock(lock_);
    return playing;
  }
  bool IsStopped() override {
    std::lock_guard<std::mutex> lock(lock_);
    return !playing && !recording;
  }
  bool IsRecording() override {
    std::lock_guard<std::mutex> lock(lock_);
    return recording;
  }
  std::string GetStatusText() const override {
    std::lock_guard<std::mutex> lock(lock_);
    return status_text;
  }
  void OnStateChange(ScriptPlaybackState state,
                     const char* message,
                     AutomationScriptBase*) override {
    Note("OnStateChange:" + std::to_string(state), true);
    std::lock_guard<std::mutex> lock(lock_);
    state_changes_.push_back({state, message ? message : "<null>"});
    // A test may report an end itself, on its own thread; only a playing
    // script's thread ends after its report.
    if ((state == kScriptStopped || state == kScriptCompleted ||
         state == kScriptFailed) &&
        std::this_thread::get_id() != owner_thread_) {
      ++ending_threads_;
    }
  }
  void OnScriptThreadEnded(AutomationScriptBase*) override {
    std::lock_guard<std::mutex> lock(lock_);
    --ending_threads_;
    threads_ended_.notify_all();
  }

  struct StateChange {
    ScriptPlaybackState state;
    std::string message;  // "<null>" for none

    friend bool operator==(const StateChange&, const StateChange&) = default;
  };

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  std::vector<StateChange> state_changes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return state_changes_;
  }

  // Chosen answers and state; set them before other threads call in.
  bool load_result = true;
  bool add_script_result = true;
  bool play_result = true;
  bool record_result = true;
  bool playing = false;
  bool recording = false;
  std::string status_text;
  std::string session_start_date = "01_02_2024";
  std::string session_start_time = "03_04_05";

 private:
  bool Note(const std::string& call, bool result) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(call);
    return result;
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;          // guarded by lock_
  std::vector<StateChange> state_changes_;  // guarded by lock_
  const std::thread::id owner_thread_ = std::this_thread::get_id();
  // Scripts that reported their end and whose thread has not yet ended.
  int ending_threads_ = 0;  // guarded by lock_
  std::condition_variable threads_ended_;
};

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_
