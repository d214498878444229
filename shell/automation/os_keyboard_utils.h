// The key vocabulary of UI automation: the named system keys, the conversion
// of a typed character to a Windows virtual-key code, and the conversion of a
// Windows virtual-key code to a macOS virtual key code and back.
//
// Scripts and recorded input name keys by macOS key code, the currency the
// recorder and the player exchange; Windows codes are what the browser's key
// events carry. Everything here is pure table work and safe on any thread.
#ifndef TSQ_SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_
#define TSQ_SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_

#include <cstddef>

namespace tsq_shell::automation {

// A Windows virtual-key code.
using KeyboardCode = int;

// The named keys a script can press. The values travel in recorded scripts'
// actions and index kSystemKeyboardCodes, so they are fixed.
enum SystemKeyId : int {
  kSystemKeyNone = 0,
  kSystemKeyControl = 1,
  kSystemKeyOption = 2,
  kSystemKeyCommand = 3,
  kSystemKeyShift = 4,
  kSystemKeyUpArrow = 5,
  kSystemKeyDownArrow = 6,
  kSystemKeyLeftArrow = 7,
  kSystemKeyRightArrow = 8,
  kSystemKeyHome = 9,
  kSystemKeyEnd = 10,
  kSystemKeyDelete = 11,
  kSystemKeyBackspace = 12,
  kSystemKeyTab = 13,
  kSystemKeyEnter = 14,
  kSystemKeyPageUp = 15,
  kSystemKeyPageDown = 16,
  kSystemKeyEscape = 17,
  kSystemKeyF1 = 18,
  kSystemKeyF2 = 19,
  kSystemKeyF3 = 20,
  kSystemKeyF4 = 21,
  kSystemKeyF5 = 22,
  kSystemKeyF6 = 23,
  kSystemKeyF7 = 24,
  kSystemKeyF8 = 25,
  kSystemKeyF9 = 26,
  kSystemKeyF10 = 27,
  kSystemKeyF11 = 28,
  kSystemKeyF12 = 29,
};

// Ids run from kSystemKeyNone to kSystemKeyF12; tables indexed by id have
// this many entries.
inline constexpr int kSystemKeyCount = 30;

// The shift mask of macOS event flags, as MacKeyCodeForWindowsKeyCode reads
// its flags.
inline constexpr unsigned long kMacShiftKeyMask = 0x20000;

// One row of kKeyCodesMap.
struct KeyCodeMap {
  KeyboardCode keyboard_code;  // Windows virtual-key code
  int mac_key_code;            // -1 when the key has no macOS key
  char16_t character;          // typed without modifiers; 0 for none;
                               // AppKit function-key code points for
                               // non-printing keys
};

// The keys of a US layout, sorted by Windows code (the codes 21 and 25 stand
// twice; lookups find the first row).
extern const KeyCodeMap kKeyCodesMap[];
extern const size_t kKeyCodesMapSize;

// Rows order by their Windows code.
bool operator<(const KeyCodeMap& a, const KeyCodeMap& b);

// What shift gives on the digit keys 0 to 9 of a US layout.
inline constexpr char kShiftCharsForNumberKeys[] = ")!@#$%^&*(";

// The Windows key code that types c on a US layout (0 for none) and, in
// *needs_shift, whether shift must be held. A null needs_shift returns 0. A
// character without a key logs a warning.
KeyboardCode KeyboardCodeForTsqChar(char c, bool* needs_shift);

// The macOS key code of a Windows key code, or -1 when there is none (the
// outputs are then left alone). flags are macOS event flags; with
// kMacShiftKeyMask in them *shifted_char gets what the key types with shift
// on a US layout, otherwise the same as *plain_char, the character typed
// without modifiers. Either output may be null.
int MacKeyCodeForWindowsKeyCode(KeyboardCode keyboard_code,
                                unsigned long flags,
                                char16_t* shifted_char,
                                char16_t* plain_char);

// The system key whose macOS key code is mac_key_code; kSystemKeyNone for any
// other code.
SystemKeyId GetSystemKey(int mac_key_code);

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_
