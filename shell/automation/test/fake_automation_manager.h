// Test support: an automation manager that records what it is asked and
// answers with chosen results, for tests of the host and of the
// developer-mode requests.
#ifndef TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_
#define TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_

#include <mutex>
#include <string>
#include <vector>

#include "shell/automation/automation_manager_base.h"

namespace tsq_shell::automation::test {

// Every call is appended to calls() by name ("AddScript:<path>" for
// AddScript). Play and Record switch the playing and recording flags the way
// a real manager would when they succeed. Any thread.
class FakeAutomationManager : public AutomationManagerBase {
 public:
  FakeAutomationManager() = default;
  FakeAutomationManager(const FakeAutomationManager&) = delete;
  FakeAutomationManager& operator=(const FakeAutomationManager&) = delete;
  ~FakeAutomationManager() override = default;

  bool LoadSettings() override { return Note("LoadSettings", load_result); }
  void SaveSettings() override { Note("SaveSettings", true); }
  bool AddScript(const char* path) override {
    return Note(std::string("AddScript:") + (path ? path : ""),
                add_script_result);
  }
  std::string GetSessionStartDate() const override { return "2024-01-02"; }
  std::string GetSessionStartTime() const override { return "03-04-05"; }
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
                     const char*,
                     AutomationScriptBase*) override {
    Note("OnStateChange:" + std::to_string(state), true);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

  // Chosen answers and state; set them before other threads call in.
  bool load_result = true;
  bool add_script_result = true;
  bool play_result = true;
  bool record_result = true;
  bool playing = false;
  bool recording = false;
  std::string status_text;

 private:
  bool Note(const std::string& call, bool result) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(call);
    return result;
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;  // guarded by lock_
};

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_FAKE_AUTOMATION_MANAGER_H_
