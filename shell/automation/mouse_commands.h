// The script commands that click, press, release, move, drag and wheel the
// mouse, at page coordinates or on a control named by its automation id.
//
// Parameters are split at every comma and not trimmed, so a blank before a
// button name or after a number is an error. Buttons are "left", "middle"
// or "right" in any letter case; a control offset of -1, or none, means the
// control's centre. Each command builds its actions only once every
// parameter has been checked. See ScriptCommandBase for ownership and
// threads.
#ifndef TSQ_SHELL_AUTOMATION_MOUSE_COMMANDS_H_
#define TSQ_SHELL_AUTOMATION_MOUSE_COMMANDS_H_

#include "shell/automation/script_command_base.h"

namespace tsq_shell::automation {

// MouseDown(button, x, y[, modifiers])
class MouseDown : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseUp(button) or MouseUp(button, x, y[, modifiers]); the button alone,
// or the point -1, -1, releases where the mouse is.
class MouseUp : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseMove(x, y[, "relative" or "absolute"[, modifiers]])
class MouseMove : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseMoveToControl(id[, x offset[, y offset[, modifiers]]])
class MouseMoveToControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseClick(button, x, y[, modifiers])
class MouseClick : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseDoubleClick(button, x, y[, modifiers])
class MouseDoubleClick : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseDrag(button, x1, y1, x2, y2[, modifiers])
class MouseDrag : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseClickControl(button, id[, x offset[, y offset[, modifiers]]]): press
// on the control, release where the mouse then is. The double and triple
// forms below take the same parameters.
class MouseClickControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

class MouseDoubleClickControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

class MouseTripleClickControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// Press on the control only.
class MouseDownOnControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// Release on the control only.
class MouseUpOnControl : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

// MouseWheel(x, y, delta x, delta y[, modifiers]); the point -1, -1 turns
// the wheel where the mouse is.
class MouseWheel : public ScriptCommandBase {
 public:
  bool ParseParameters(const char* text) override;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_MOUSE_COMMANDS_H_
