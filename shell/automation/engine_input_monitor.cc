/*
 * Turns the input events the engine reports for the main browser into InputReceiver calls.
 * OnEngineEvent stamps each event, drops those the recorder has no use for and splits the rest:
 * button events go through queue_ to the thread in Run, wheels and keys through gate_ to the UI
 * thread. StartMonitoring starts that thread before it registers the observer, and StopMonitoring
 * removes the observer before it stops the thread, so reports find their consumer running.
 */
#include "shell/automation/engine_input_monitor.h"

#include <algorithm>
#include <utility>

#include "platform/cef/cef_bind.h"
#include "shell/automation/automation_constants.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/core/logging.h"

namespace tsq_shell::automation {

namespace {

// Keys that only change modifiers: the recorder gets them in the other
// events' modifiers, as a platform monitor would.
bool IsModifierOnlyKey(const std::string& key) {
  return key == "Shift" || key == "Control" || key == "Alt" ||
         key == "Meta" || key == "AltGraph" || key == "CapsLock" ||
         key == "OS";
}

}  // namespace

EngineInputMonitor::EngineInputMonitor(
    scoped_refptr<cef_objects::AutomationHost> client,
    InputReceiver* receiver)
    : client_(std::move(client)), receiver_(receiver) {}

EngineInputMonitor::~EngineInputMonitor() {
  // Harmless after an explicit stop: the observer id is 0 by then, and the gate is shut and empty.
  StopMonitoring();
}

bool EngineInputMonitor::StartMonitoring() {
  if (!client_ || !receiver_ || observer_id_ != 0)
    return false;
  CefRefPtr<CefBrowser> browser = client_->cef_main_browser();
  host_ = browser ? browser->GetHost() : nullptr;
  if (!host_)
    return false;
  // The thread must run before the first report can come. If the engine then refuses the observer
  // (id 0), the result is false with the thread started, and StopMonitoring ends it by its state()
  // test.
  if (!Start())
    return false;
  observer_id_ = host_->AddInputObserver(
      [this](const CefObservedInputEvent& event) { OnEngineEvent(event); });
  return observer_id_ != 0;
}

void EngineInputMonitor::StopMonitoring() {
  // The engine's last reports arrive before the removal returns, so every
  // event before the stop is in the queue or the gate by then.
  if (host_ && observer_id_ != 0)
    host_->RemoveInputObserver(observer_id_);
  observer_id_ = 0;
  {
    // Posted tasks make their call under this lock, so taking it waits for one in progress, and
    // the calls left follow in order. A receiver must not stop the monitor from inside a wheel or
    // key call: the lock is not recursive.
    std::lock_guard<std::mutex> lock(gate_->lock);
    if (gate_->open) {
      for (const auto& call : gate_->pending)
        call(receiver_);
    }
    gate_->pending.clear();
    gate_->open = false;
  }
  if (state() == STARTED)
    Stop();
  core::MutexLock lock(&queue_lock_);
  queue_.clear();
}

void EngineInputMonitor::Run() {
  while (true) {
    std::vector<MouseInputData> ready;
    {
      core::MutexLock lock(&queue_lock_);
      if (queue_.empty()) {
        // Nothing is queued after a stop: the engine no longer reports.
        if (stop_requested())
          return;
        queue_changed_.WaitWithTimeout(&queue_lock_, kQueueWaitMs);
      }
      // Taking the whole batch frees the lock before the receiver is called, so a slow answer to a
      // click does not hold up the engine thread in OnEngineEvent.
      ready.swap(queue_);
    }
    for (const MouseInputData& input : ready) {
      receiver_->OnMouseInput(input.point, input.button, input.click_type,
                              input.modifiers, input.time_ms);
    }
  }
}

int EngineInputMonitor::ObservedTimeMs() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - created_);
  std::lock_guard<std::mutex> lock(time_lock_);
  // Events in the same millisecond still get different times: reports at 41, 41 and 42 ms give 41,
  // 42 and 43. Starting from -1 lets an event at 0 ms keep the time 0.
  last_time_ms_ =
      std::max(last_time_ms_ + 1, static_cast<int>(elapsed.count()));
  return last_time_ms_;
}

void EngineInputMonitor::OnEngineEvent(const CefObservedInputEvent& event) {
  // Stamped before the filters and the hand-over, so the time marks the report and not its
  // delivery. An event dropped below only leaves a gap.
  const int time_ms = ObservedTimeMs();
  const int modifiers = static_cast<int>(event.modifiers);
  switch (event.type) {
    case CefObservedInputEvent::kMouseDown:
    case CefObservedInputEvent::kMouseUp: {
      if (event.button < MBT_LEFT || event.button > MBT_RIGHT)
        return;
      core::MutexLock lock(&queue_lock_);
      queue_.push_back(
          {{event.x, event.y},
           static_cast<cef_mouse_button_type_t>(event.button),
           event.type == CefObservedInputEvent::kMouseUp ? kMouseButtonUp
                                                         : kMouseButtonDown,
           modifiers,
           time_ms});
      queue_changed_.SignalAll();
      return;
    }
    case CefObservedInputEvent::kWheel: {
      const geometry::Point point = {event.x, event.y};
      const geometry::Point delta = {event.delta_x, event.delta_y};
      DeliverOnUiThread([point, delta, modifiers, time_ms](InputReceiver* r) {
        r->OnMouseWheelInput(point, delta, modifiers, time_ms);
      });
      return;
    }
    case CefObservedInputEvent::kKeyDown:
    case CefObservedInputEvent::kKeyUp:
      if (event.repeat || IsModifierOnlyKey(event.key))
        return;
      DeliverKey(event, time_ms);
      return;
  }
}

void EngineInputMonitor::DeliverKey(const CefObservedInputEvent& event,
                                    int time_ms) {
  const KeyAction action = event.type == CefObservedInputEvent::kKeyUp
                               ? kKeyActionUp
                               : kKeyActionDown;
  int modifiers = static_cast<int>(event.modifiers);
  const int mac_code =
      MacKeyCodeForWindowsKeyCode(event.windows_key_code, 0, nullptr, nullptr);
  // System keys are tried before the text of the key and keep all their modifiers, shift included.
  // A code of 0 or less skips the lookup.
  const SystemKeyId system_key =
      mac_code > 0 ? GetSystemKey(mac_code) : kSystemKeyNone;
  std::function<void(InputReceiver*)> call;
  if (system_key != kSystemKeyNone) {
    call = [action, system_key, modifiers, time_ms](InputReceiver* receiver) {
      receiver->OnSystemKeyInput(action, system_key, modifiers, time_ms);
    };
  } else if (event.key.size() == 1) {
    // The character is the typed one already, so shift is not repeated.
    const char character = event.key[0];
    modifiers &= ~kShiftModifier;
    call = [action, character, modifiers, time_ms](InputReceiver* receiver) {
      receiver->OnKeyInput(action, character, modifiers, time_ms);
    };
  } else {
    // The size test above counts bytes, so a non-ASCII character, two or more in UTF-8, ends here,
    // as do named keys that are no system key.
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Unrecognized character encountered while recording "
                   << event.key;
    return;
  }
  DeliverOnUiThread(std::move(call));
}

void EngineInputMonitor::DeliverOnUiThread(
    std::function<void(InputReceiver*)> call) {
  std::shared_ptr<Gate> gate = gate_;
  {
    std::lock_guard<std::mutex> lock(gate->lock);
    if (!gate->open)
      return;
    gate->pending.push_back(std::move(call));
  }
  InputReceiver* receiver = receiver_;
  // The gate's lock is free again here, as it must be: an override of PostToUiThread may run the
  // task at once, and the task takes the same lock. The task captures the gate and the receiver
  // but not `this`.
  PostToUiThread([gate, receiver] {
    std::lock_guard<std::mutex> lock(gate->lock);
    if (!gate->open || gate->pending.empty())
      return;
    std::function<void(InputReceiver*)> oldest =
        std::move(gate->pending.front());
    gate->pending.pop_front();
    oldest(receiver);
  });
}

void EngineInputMonitor::PostToUiThread(std::function<void()> task) {
  if (!client_)
    return;
  // BindOnce takes no lambda with captures, so the task travels as the bound argument of a
  // captureless one.
  client_->PostTask(base::BindOnce([](std::function<void()> run) { run(); },
                                   std::move(task)));
}

std::unique_ptr<InputMonitor> CreateEngineInputMonitor(
    scoped_refptr<cef_objects::AutomationHost> client,
    InputReceiver* receiver) {
  return std::make_unique<EngineInputMonitor>(std::move(client), receiver);
}

}  // namespace tsq_shell::automation
