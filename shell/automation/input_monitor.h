// What watches the user's input on the main browser while a script is being
// recorded, and whom it tells.
#ifndef TSQ_SHELL_AUTOMATION_INPUT_MONITOR_H_
#define TSQ_SHELL_AUTOMATION_INPUT_MONITOR_H_

#include "platform/cef/cef_types.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/core/geometry.h"

namespace tsq_shell::automation {

// Consumes monitored input (the script recorder). Points are in device
// pixels from the top left of the browser view; modifiers are the browser's
// event flags; times are milliseconds. OnMouseInput comes on the monitor's
// own thread, because the receiver may answer it with a request that the UI
// thread must deliver; the other three come on the UI thread, or on the
// thread stopping the monitor for those a stop overtakes.
class InputReceiver {
 public:
  virtual ~InputReceiver() = default;
  virtual void OnMouseInput(geometry::Point window_point,
                            cef_mouse_button_type_t button,
                            MouseClickType type,
                            int modifiers,
                            int time_ms) = 0;
  virtual void OnMouseWheelInput(geometry::Point window_point,
                                 geometry::Point delta,
                                 int modifiers,
                                 int time_ms) = 0;
  virtual void OnKeyInput(KeyAction action,
                          char character,
                          int modifiers,
                          int time_ms) = 0;
  virtual void OnSystemKeyInput(KeyAction action,
                                SystemKeyId key,
                                int modifiers,
                                int time_ms) = 0;
};

// Started at the start of a recording and stopped at its end; owned by the
// recorder. StopMonitoring first hands the receiver every event observed
// before it, then returns once no receiver call is under way or will follow.
class InputMonitor {
 public:
  virtual ~InputMonitor() = default;
  // False when input cannot be watched (no main browser, no engine support).
  virtual bool StartMonitoring() = 0;
  virtual void StopMonitoring() = 0;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_INPUT_MONITOR_H_
