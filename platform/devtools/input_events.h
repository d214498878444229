// Parameters of the Input domain's commands, built from plain structs. The
// events reach the page as trusted events at the given CSS-pixel position of
// the view. Pure functions; safe on any thread. Send the commands with a
// session's Call() or Send(); each takes a few milliseconds, since the
// browser answers once the renderer has handled the event.
#ifndef TSQ_PLATFORM_DEVTOOLS_INPUT_EVENTS_H_
#define TSQ_PLATFORM_DEVTOOLS_INPUT_EVENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/devtools/command_batch.h"

namespace tsq_platform::devtools {

// Modifier bits of the Input domain.
inline constexpr int kModifierAlt = 1;
inline constexpr int kModifierControl = 2;
inline constexpr int kModifierMeta = 4;
inline constexpr int kModifierShift = 8;

// Bits of MouseInput::buttons, the buttons held during the event.
inline constexpr int kButtonsLeft = 1;
inline constexpr int kButtonsRight = 2;
inline constexpr int kButtonsMiddle = 4;

enum class MouseEventType { kMoved, kPressed, kReleased, kWheel };
enum class MouseButton { kNone, kLeft, kMiddle, kRight, kBack, kForward };

struct MouseInput {
  MouseEventType type = MouseEventType::kMoved;
  double x = 0;
  double y = 0;
  MouseButton button = MouseButton::kNone;
  int buttons = 0;
  // 1 for a click, 2 for the second press of a double click.
  int click_count = 0;
  int modifiers = 0;
  // Wheel only, in CSS pixels; positive scrolls down and right.
  double delta_x = 0;
  double delta_y = 0;
};

enum class KeyEventType {
  // A key press that produces text (with `text`).
  kKeyDown,
  kKeyUp,
  // A key press without text (arrows, Enter without text, shortcuts).
  kRawKeyDown,
  kChar,
};

struct KeyInput {
  KeyEventType type = KeyEventType::kKeyDown;
  int modifiers = 0;
  std::string text;
  std::string unmodified_text;
  // DOM "key" and "code" values, e.g. "a" and "KeyA".
  std::string key;
  std::string code;
  int windows_virtual_key_code = 0;
  int native_virtual_key_code = 0;
  bool auto_repeat = false;
  bool is_keypad = false;
  // Editing commands to run with the key, e.g. "selectAll"; without them a
  // shortcut such as Ctrl+A reaches the page's handlers but edits nothing.
  std::vector<std::string> commands;
};

Command MouseEventCommand(const MouseInput& input);
Command KeyEventCommand(const KeyInput& input);
// Inserts text as an IME commit would, into the focused element.
Command InsertTextCommand(std::string_view text);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_INPUT_EVENTS_H_
