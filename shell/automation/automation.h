// Helpers that the script commands, the parser and the recorder share:
// reading integer and modifier parameters, expanding script variables,
// setting the session variables, and turning key actions, mouse methods,
// buttons, system keys and modifiers back into script words.
//
// Free functions without state, safe on any thread.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_H_

#include <string>

#include "platform/cef/cef_types.h"
#include "shell/automation/automation_constants.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/os_keyboard_utils.h"

namespace tsq_shell {
namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

namespace automation {

class VariableStore;

// Expansion stops with an error after this many passes or once the line has
// grown past this many bytes: a variable whose value names itself, directly
// or through others, would otherwise grow the line for ever.
inline constexpr int kMaxVariableExpansionPasses = 1000;
inline constexpr size_t kMaxExpandedLineLength = 65536;

// A whole base-10 integer: leading blanks and a sign are allowed, nothing may
// follow the digits. The value is truncated to int. False for null or empty
// text or a null out.
bool ParseScriptIntegerString(const char* text, int* out);

// A "|"-separated list of modifier names ("shift", "control", "alt",
// "command", "control_command"; blanks ignored, any letter case). Empty text
// gives 0. An unknown or empty name gives false and leaves *out alone.
bool ParseKeyModifiersString(const char* text, int* out);

// Replaces every variable reference ("${name}") in *text with its value from
// the store, again until none is left. False, with an error line and the
// text partly expanded, for an unterminated reference, an unknown or empty
// variable, or an expansion that does not end.
bool ExpandScriptVariables(const VariableStore& store, std::string* text);

// Stores each non-empty value as a read-only string variable: the session's
// folders, date and time. Nothing for a null store.
void SetDefaultAutomationVariables(VariableStore* store,
                                   const char* input_folder,
                                   const char* known_good_folder,
                                   const char* output_root_folder,
                                   const char* output_folder,
                                   const char* session_start_date,
                                   const char* session_start_time);

// Script words for recorded scripts; null where there is none.
const char* GetKeyCommandName(KeyAction key_action);
const char* GetMouseMethod(MouseClickType click_type, bool on_control);
const char* GetMouseButtonText(cef_mouse_button_type_t button);
// The name of a system key as scripts write it.
const char* GetSysKeyText(SystemKeyId key);
// "shift", "control_command" (for control or command) and "alt", in that
// order, joined by "|"; empty without modifiers.
std::string GetModifiersString(int flags);
// The modifier flag of the control, option, command and shift keys; 0 for
// every other key.
int GetCefModifierFlag(SystemKeyId key);

// Reads a script or document through the file service as text, up to its
// first NUL byte. False when the file does not exist, cannot be read or is
// empty; *text is then left alone. May block on the disk.
bool ReadTextFile(file_io::FileIOManagerBase* file_io,
                  const char* path,
                  std::string* text);

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_H_
