// The log prefix and the modifier flags that every part of UI automation
// shares, apart from the script helpers in automation.h.
#ifndef TSQ_SHELL_AUTOMATION_AUTOMATION_CONSTANTS_H_
#define TSQ_SHELL_AUTOMATION_AUTOMATION_CONSTANTS_H_

namespace tsq_shell::automation {

// Every log line of UI automation begins with this.
inline constexpr char kLogPrefix[] = "Automation: ";

// Modifier flags are the browser's event flags; any modifier also sets
// kModifierPresentFlag.
inline constexpr int kShiftModifier = 0x2;
inline constexpr int kControlModifier = 0x4;
inline constexpr int kAltModifier = 0x8;
inline constexpr int kCommandModifier = 0x80;
inline constexpr int kModifierPresentFlag = 0x400;

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_AUTOMATION_CONSTANTS_H_
