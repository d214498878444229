// The script commands that press and release keys and type text.
//
// A key is one character in single quotes ('a', ','), or the name of a
// system key in any letter case (enter, page_up, F1; also alt, windows and
// control_command). See ScriptCommandBase for ownership and threads.
#ifndef TSQ_SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_
#define TSQ_SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_

#include "shell/automation/script_command_base.h"

namespace tsq_shell::automation {

// What the key parameters of KeyDown, KeyUp and KeyPress name.
struct KeyParameters {
  char character = 0;
  SystemKeyId system_key = kSystemKeyNone;
  bool is_system_key = false;
  int modifiers = 0;
};

// key[, modifiers]. False for anything else: no key, more than two
// parameters, a blank before the key, an unknown name or modifier.
bool ParseKeyboardParameters(const char* text, KeyParameters* key);

// KeyDown(key[, modifiers])
class KeyDown : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// KeyUp(key[, modifiers])
class KeyUp : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// KeyPress(key[, modifiers]): down and up.
class KeyPress : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// EnterText("text"): presses each character between the quotes in turn,
// without modifiers.
class EnterText : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_
