// The small steps a script command performs against the main browser: wait,
// press or release a mouse button, move the mouse, turn the wheel, press or
// release a key.
//
// Commands build their actions when the script is parsed and perform them, in
// order, when the script plays; the first action that fails ends its command.
// An action is owned by the command that built it.
//
// Threads: actions are built on the parsing thread and performed on the
// playing script's thread. The mouse position and button state that every
// action shares is one process-wide value without a lock: only one script
// plays at a time.
#ifndef TSQ_SHELL_AUTOMATION_BROWSER_ACTIONS_H_
#define TSQ_SHELL_AUTOMATION_BROWSER_ACTIONS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_types.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/core/geometry.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

enum KeyAction : int {
  kKeyActionDown = 0,
  kKeyActionUp = 1,
  // Types the key's character; on its own it posts nothing.
  kKeyActionCharacter = 2,
};

enum MouseClickType : int {
  kMouseButtonDown = 0,
  kMouseButtonUp = 1,
};

enum MouseMoveType : int {
  kMouseMoveAbsolute = 0,
  // Relative to the current mouse position.
  kMouseMoveRelative = 1,
};

// The Windows key code of each system key, indexed by SystemKeyId (entry 0,
// no key, is 0).
extern const int kSystemKeyboardCodes[kSystemKeyCount];

// The engine's key event flags for a script's modifiers: Shift, Control and
// Alt as they are, and the shortcut key (control_command) as Control.
uint32_t KeyEventModifiers(unsigned modifiers);

// A click or wheel point meaning "where the mouse is now".
inline constexpr geometry::Point kCurrentMousePosition = {-2, -2};
// A control offset meaning "the control's centre".
inline constexpr int kControlCentre = -1;

// Every action. Created by a command's parameter parsing, owned by the
// command, deleted with it.
class BrowserActionBase {
 public:
  BrowserActionBase() = default;
  BrowserActionBase(const BrowserActionBase&) = delete;
  BrowserActionBase& operator=(const BrowserActionBase&) = delete;
  virtual ~BrowserActionBase() = default;

  // Performs the action against the client's main browser; false on any
  // failure. The playing script's thread; may block for the action's waits.
  virtual bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) = 0;
  // Every wait of an action goes through here, so a test can replace it.
  virtual void PlatformSleep(unsigned ms);
  // The waits of a helper action (the glide before a click) go through
  // `owner`'s PlatformSleep; `owner` outlives this action.
  void set_sleep_override(BrowserActionBase* owner) { sleep_override_ = owner; }

  // The process-wide pointer state that every action shares.
  static void SetCurrentMousePosition(int x, int y);
  // Back to "not set" (-1, -1).
  static void ResetCurrentMousePosition();
  // Back to "no button held".
  static void ResetCurrentMouseDown();

 private:
  BrowserActionBase* sleep_override_ = nullptr;
};

// Waits.
class SleepAction : public BrowserActionBase {
 public:
  explicit SleepAction(unsigned duration_ms) : duration_ms_(duration_ms) {}

  // Sleeps for the duration and succeeds, with or without a client.
  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  unsigned duration_ms() const { return duration_ms_; }

 private:
  const unsigned duration_ms_;
};

// An action that may act on a control of the web app found by its
// automation id instead of on a point of its own.
class ControlLookupAction : public BrowserActionBase {
 public:
  // The lookup's retries and wait of an action built for a control.
  static constexpr int kControlRetries = 5;
  static constexpr int kControlRetryWaitMs = 1000;

  // No control: the action uses its own point.
  ControlLookupAction();
  // The control `automation_id`; an offset coordinate of kControlCentre
  // means the centre of the control along that axis.
  ControlLookupAction(const char* automation_id, geometry::Point offset);

  const std::string& automation_id() const { return automation_id_; }
  geometry::Point offset() const { return {offset_x_, offset_y_}; }
  // -1: the message's own time-out.
  int lookup_timeout_ms() const { return lookup_timeout_ms_; }
  int retries() const { return retries_; }
  int retry_wait_ms() const { return retry_wait_ms_; }
  void set_lookup_timeout_ms(int ms) { lookup_timeout_ms_ = ms; }

  // Asks the web app where the control is ("initiateControlLookup", answered
  // by "controlLookupCompleted" with left, top, width and height), retrying
  // a lookup that times out or finds an empty rectangle, and writes the
  // point to act on in view coordinates of the page (no toolbar, no zoom).
  // Blocks for the lookups and the waits between them.
  bool PerformControlLookup(scoped_refptr<cef_objects::AutomationHost> client,
                            geometry::Point* out);
  void set_retries(int retries) { retries_ = retries; }
  void set_retry_wait_ms(int ms) { retry_wait_ms_ = ms; }

 private:
  std::string automation_id_;
  int offset_x_ = kControlCentre;
  int offset_y_ = kControlCentre;
  int lookup_timeout_ms_ = -1;
  int retries_ = 0;
  int retry_wait_ms_ = 0;
};

// Presses or releases a mouse button at a point, at the current position or
// on a control.
class MouseClickAction : public ControlLookupAction {
 public:
  MouseClickAction(geometry::Point point,
                   cef_mouse_button_type_t button,
                   MouseClickType click_type,
                   int click_count,
                   unsigned modifiers);
  // On a control; the offset is also the click point until the lookup
  // replaces it.
  MouseClickAction(const char* automation_id,
                   geometry::Point offset,
                   cef_mouse_button_type_t button,
                   MouseClickType click_type,
                   int click_count,
                   unsigned modifiers);

  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  geometry::Point point() const { return point_; }
  unsigned modifiers() const { return modifiers_; }
  cef_mouse_button_type_t button() const { return button_; }
  MouseClickType click_type() const { return click_type_; }
  int click_count() const { return click_count_; }
  bool send_mouse_moves() const { return send_mouse_moves_; }
  // Whether the pointer glides to the click point first (on by default).
  void set_send_mouse_moves(bool send) { send_mouse_moves_ = send; }

 private:
  geometry::Point point_;
  unsigned modifiers_;
  cef_mouse_button_type_t button_;
  MouseClickType click_type_;
  int click_count_;
  bool send_mouse_moves_ = true;
};

// Moves the mouse to a point, by an offset, or onto a control.
class MouseMoveAction : public ControlLookupAction {
 public:
  MouseMoveAction(geometry::Point point,
                  MouseMoveType move_type,
                  unsigned modifiers);
  // Onto a control, absolutely.
  MouseMoveAction(const char* automation_id,
                  geometry::Point offset,
                  unsigned modifiers);

  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  geometry::Point point() const { return point_; }
  unsigned modifiers() const { return modifiers_; }
  MouseMoveType move_type() const { return move_type_; }
  // True when the point is in device pixels already (no toolbar, no zoom).
  bool device_coordinates() const { return device_coordinates_; }
  void set_device_coordinates(bool device) { device_coordinates_ = device; }

 private:
  geometry::Point point_;
  unsigned modifiers_;
  MouseMoveType move_type_;
  bool device_coordinates_ = false;
};

// Turns the mouse wheel at a point or at the current position.
class MouseWheelAction : public BrowserActionBase {
 public:
  MouseWheelAction(geometry::Point point,
                   geometry::Point delta,
                   unsigned modifiers);

  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  geometry::Point point() const { return point_; }
  unsigned modifiers() const { return modifiers_; }
  int delta_x() const { return delta_x_; }
  int delta_y() const { return delta_y_; }

 private:
  geometry::Point point_;
  unsigned modifiers_;
  int delta_x_;
  int delta_y_;
};

// Presses, releases or types a character key or a system key.
class KeyboardAction : public BrowserActionBase {
 public:
  KeyboardAction(KeyAction key_action, char character, unsigned modifiers);
  KeyboardAction(KeyAction key_action,
                 SystemKeyId system_key,
                 unsigned modifiers);

  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  KeyAction key_action() const { return key_action_; }
  char character() const { return character_; }
  unsigned modifiers() const { return modifiers_; }
  SystemKeyId system_key() const { return system_key_; }

 private:
  KeyAction key_action_;
  char character_;
  unsigned modifiers_;
  SystemKeyId system_key_;
};

// Types text that no key of the layout types (accented letters, other
// scripts) as one insertion into the focused element.
class InsertTextAction : public BrowserActionBase {
 public:
  // `text` is UTF-8.
  explicit InsertTextAction(std::string text) : text_(std::move(text)) {}

  bool PerformAction(
      scoped_refptr<cef_objects::AutomationHost> client) override;

  const std::string& text() const { return text_; }

 private:
  const std::string text_;
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_BROWSER_ACTIONS_H_
