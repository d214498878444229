// The input monitor of the main browser: the engine reports the user's
// trusted input events on the page, and they reach the receiver with the
// points, modifiers and threads the recorder expects.
#ifndef TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_
#define TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "shell/automation/input_monitor.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

// Button events wait in a queue for the monitor's own thread, which hands
// them to the receiver: the receiver answers a click with a request that the
// UI thread must deliver. Wheel and key events go to the UI thread. Key
// repeats and keys that only change modifiers are left out (the modifiers
// travel with the other events).
//
// The two paths may deliver events out of the user's order (a key typed
// right after a click can overtake the click queued behind a slow lookup),
// so each event carries the time the engine reported it: milliseconds since
// the monitor was made, strictly increasing in the order of the engine's
// reports. The page's own event times would not do: they restart with each
// document.
//
// A stop loses nothing the user did before it: StopMonitoring has the engine
// hand over its last reports, gives the receiver the keys and wheels that
// still wait for the UI thread (on the stopping thread, in order) and lets
// the monitor's thread hand over the clicks still queued. Then no receiver
// call is under way or will follow.
//
// Threads: the engine reports on a thread of its own; Start and Stop on the
// recorder's caller.
class EngineInputMonitor : public InputMonitor, public core::StoppableThread {
 public:
  static constexpr int kQueueWaitMs = 10;

  EngineInputMonitor(scoped_refptr<cef_objects::AutomationHost> client,
                     InputReceiver* receiver);
  EngineInputMonitor(const EngineInputMonitor&) = delete;
  EngineInputMonitor& operator=(const EngineInputMonitor&) = delete;
  ~EngineInputMonitor() override;

  bool StartMonitoring() override;
  void StopMonitoring() override;

  // core::Thread: hands queued button events to the receiver, and ends on a
  // stop once the queue is empty.
  void Run() override;

  // An event as the engine reports it. Engine thread.
  void OnEngineEvent(const CefObservedInputEvent& event);

 protected:
  // Runs `task` on the UI thread; tests run it at once.
  virtual void PostToUiThread(std::function<void()> task);

 private:
  struct MouseInputData {
    geometry::Point point;
    cef_mouse_button_type_t button;
    MouseClickType click_type;
    int modifiers;
    int time_ms;
  };
  // Whether the receiver may still be called, and the calls waiting for the
  // UI thread, oldest first: each posted task makes the oldest, and a stop
  // makes those left. Shared with posted tasks, which may run after the
  // monitor has gone.
  struct Gate {
    std::mutex lock;
    bool open = true;
    std::deque<std::function<void(InputReceiver*)>> pending;
  };

  void DeliverKey(const CefObservedInputEvent& event, int time_ms);
  // Makes `call` on the UI thread, or at the stop if that comes first.
  void DeliverOnUiThread(std::function<void(InputReceiver*)> call);
  // The time of an event reported now. Engine thread.
  int ObservedTimeMs();

  scoped_refptr<cef_objects::AutomationHost> client_;
  InputReceiver* const receiver_;
  CefRefPtr<CefBrowserHost> host_;
  int observer_id_ = 0;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();

  const std::chrono::steady_clock::time_point created_ =
      std::chrono::steady_clock::now();
  std::mutex time_lock_;
  int last_time_ms_ = -1;  // guarded by time_lock_

  core::Mutex queue_lock_;
  core::ConditionVariable queue_changed_;
  std::vector<MouseInputData> queue_;  // guarded by queue_lock_
};

// A monitor of the client's main browser reporting to `receiver`, which
// must outlive it.
std::unique_ptr<InputMonitor> CreateEngineInputMonitor(
    scoped_refptr<cef_objects::AutomationHost> client,
    InputReceiver* receiver);

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_
