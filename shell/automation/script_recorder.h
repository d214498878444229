// Turns what the user does with mouse and keyboard in the main browser into
// script text that plays it back, and puts the text on the clipboard.
#ifndef TSQ_SHELL_AUTOMATION_SCRIPT_RECORDER_H_
#define TSQ_SHELL_AUTOMATION_SCRIPT_RECORDER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_types.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/input_monitor.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {
namespace cef_objects {
class AutomationHost;
}  // namespace cef_objects

namespace automation {

// The rectangle of a control of the web app, in page pixels.
struct ControlRectangle {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width == 0 || height == 0; }
};

// One recorded event, or a command folded from several. A plain value.
class ScriptRecordingEntry {
 public:
  enum Type {
    kNone = 0,
    kMouseClick = 1,
    kMouseWheel = 2,
    kKey = 3,
    kSystemKey = 4,
    kGenerated = 5,
  };

  void SetMouseClickEvent(geometry::Point point,
                          cef_mouse_button_type_t button,
                          MouseClickType click_type,
                          std::string automation_id,
                          ControlRectangle rect,
                          int modifiers,
                          int time_ms);
  void SetMouseWheelEvent(geometry::Point point,
                          geometry::Point delta,
                          int modifiers,
                          int time_ms);
  void SetKeyEvent(KeyAction action, char character, int modifiers, int time_ms);
  void SetSysKeyEvent(KeyAction action,
                      SystemKeyId key,
                      int modifiers,
                      int time_ms);
  void set_generated_command(const char* text);

  bool IsMouseDown() const;
  bool IsMouseUp() const;
  bool IsKeyDown() const;
  bool IsKeyUp() const;
  // Control, option and shift (the command key is not folded).
  bool IsModifierKeyType() const;
  // Whether both entries are of the same key (character or system key).
  bool IsSameKey(const ScriptRecordingEntry& other) const;
  // Keeps the modifiers of the modifier keys' own entries.
  void set_modifiers(int modifiers);

  // The script line of the entry without its line break; empty for none.
  std::string GetCommandText() const;

  Type type = kNone;
  geometry::Point point;
  geometry::Point wheel_delta;
  cef_mouse_button_type_t button = MBT_LEFT;
  MouseClickType click_type = kMouseButtonDown;
  std::string automation_id;
  ControlRectangle rect;
  KeyAction key_action = kKeyActionDown;
  char character = 0;
  SystemKeyId system_key = kSystemKeyNone;
  int modifiers = 0;
  int time_ms = 0;
  std::string generated_command;
};

// Folds recorded entries into script commands (repeated key-downs,
// modifier keys, key presses, clicks and drags) and returns the script:
// every remaining entry's text followed by "\n". Empty for no entries.
std::string FoldRecordedScript(std::vector<ScriptRecordingEntry> entries);

// Ownership: created by the automation manager on the first recording, with
// a reference to the client; owns its input monitor while recording.
//
// Threads: OnMouseInput on the monitor's thread, the other receiver calls on
// the UI thread (or in HandleStop, for those a stop overtakes), HandleRecord
// and HandleStop on the manager's caller. The entries' lock is never held
// while a control is looked up: the UI thread, which delivers the answer,
// may be waiting to record a key meanwhile. A click's place among the
// entries is reserved before its lookup, so the order of arrival is kept.
class ScriptRecorder : public InputReceiver {
 public:
  static constexpr int kLookupTimeoutMs = 1000;

  explicit ScriptRecorder(scoped_refptr<cef_objects::AutomationHost> client);
  ScriptRecorder(const ScriptRecorder&) = delete;
  ScriptRecorder& operator=(const ScriptRecorder&) = delete;
  // Stops a recording without producing a script.
  ~ScriptRecorder() override;

  // InputReceiver.
  void OnMouseInput(geometry::Point window_point,
                    cef_mouse_button_type_t button,
                    MouseClickType type,
                    int modifiers,
                    int time_ms) override;
  void OnMouseWheelInput(geometry::Point window_point,
                         geometry::Point delta,
                         int modifiers,
                         int time_ms) override;
  void OnKeyInput(KeyAction action,
                  char character,
                  int modifiers,
                  int time_ms) override;
  void OnSystemKeyInput(KeyAction action,
                        SystemKeyId key,
                        int modifiers,
                        int time_ms) override;

  // The monitor of the main browser's input; null when there is none.
  virtual std::unique_ptr<InputMonitor> CreateInputMonitor();
  // Nothing for an empty text.
  virtual void CopyToClipboard(const std::string& text);
  // Creates and starts the monitor; false when input cannot be watched.
  bool HandleRecord();
  // Stops the monitor, which first hands over every event before the stop,
  // folds the entries into a script (in the order of their times), copies
  // it and clears the entries. Nothing without a monitor.
  void HandleStop();

  std::vector<ScriptRecordingEntry> entries();

 private:
  // The control under a page point; false when none was found.
  bool LookUpControl(geometry::Point page_point,
                     std::string* id,
                     ControlRectangle* rect);

  scoped_refptr<cef_objects::AutomationHost> client_;
  std::unique_ptr<InputMonitor> monitor_;
  core::Mutex entries_lock_;
  std::vector<ScriptRecordingEntry> entries_;  // guarded by entries_lock_
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_SCRIPT_RECORDER_H_
