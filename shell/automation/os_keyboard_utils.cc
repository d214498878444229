/*
 * Converts keys between typed characters, Windows codes and macOS codes for a US layout.
 * KeyboardCodeForTsqChar turns a character into a Windows code and a shift state, and
 * MacKeyCodeForWindowsKeyCode takes such a code on to the macOS code and the characters the key
 * types, by a binary search of kKeyCodesMap. GetSystemKey goes the other way by running that same
 * search for the named keys until one gives the wanted macOS code. The tables are constant and no
 * state is kept between calls.
 */
#include "shell/automation/os_keyboard_utils.h"

#include <algorithm>

#include "shell/automation/automation_constants.h"
#include "shell/automation/browser_actions.h"
#include "shell/core/logging.h"

namespace tsq_shell::automation {

namespace {

// AppKit's code points of the non-printing keys.
constexpr char16_t kUpArrowChar = 0xF700;
constexpr char16_t kDownArrowChar = 0xF701;
constexpr char16_t kLeftArrowChar = 0xF702;
constexpr char16_t kRightArrowChar = 0xF703;
// The function keys' code points run on from here, so the table writes F12 as kF1Char + 11, which
// is 0xF70F.
constexpr char16_t kF1Char = 0xF704;
constexpr char16_t kInsertChar = 0xF727;
constexpr char16_t kDeleteChar = 0xF728;
constexpr char16_t kHomeChar = 0xF729;
constexpr char16_t kEndChar = 0xF72B;
constexpr char16_t kPageUpChar = 0xF72C;
constexpr char16_t kPageDownChar = 0xF72D;
constexpr char16_t kClearLineChar = 0xF739;
constexpr char16_t kHelpChar = 0xF746;

// A Windows key without a macOS key.
constexpr int kNoKey = -1;

}  // namespace

// A new row must go in at its place by Windows code, or the binary search can miss it and others.
// Several Windows codes may share a macOS key: 16 and 160 both give 56, and 12 and 144 both give
// 71. A macOS code alone therefore does not name one row.
const KeyCodeMap kKeyCodesMap[] = {
    {8, 51, 0x08},  // backspace
    {9, 48, 0x09},  // tab
    {12, 71, kClearLineChar},
    {13, 36, 0x0D},   // return
    {16, 56, 0},      // shift
    {17, 59, 0},      // control
    {18, 58, 0},      // alt (option)
    {19, kNoKey, 0},  // pause
    {20, 57, 0},      // caps lock
    {21, 104, 0},     // kana
    {21, kNoKey, 0},  // hangul
    {22, kNoKey, 0},
    {23, kNoKey, 0},
    {24, kNoKey, 0},
    {25, kNoKey, 0},  // hanja
    {25, kNoKey, 0},  // kanji
    {26, kNoKey, 0},
    {27, 53, 0x1B},  // escape
    {28, kNoKey, 0},
    {29, kNoKey, 0},
    {30, kNoKey, 0},
    {31, kNoKey, 0},
    {32, 49, u' '},
    {33, 116, kPageUpChar},
    {34, 121, kPageDownChar},
    {35, 119, kEndChar},
    {36, 115, kHomeChar},
    {37, 123, kLeftArrowChar},
    {38, 126, kUpArrowChar},
    {39, 124, kRightArrowChar},
    {40, 125, kDownArrowChar},
    {41, kNoKey, 0},         // select
    {42, kNoKey, 0},         // print
    {43, kNoKey, 0},         // execute
    {44, kNoKey, 0},         // print screen
    {45, 114, kInsertChar},  // insert: the help key's place
    {46, 117, kDeleteChar},  // forward delete
    {47, 114, kHelpChar},
    {48, 29, u'0'},
    {49, 18, u'1'},
    {50, 19, u'2'},
    {51, 20, u'3'},
    {52, 21, u'4'},
    {53, 23, u'5'},
    {54, 22, u'6'},
    {55, 26, u'7'},
    {56, 28, u'8'},
    {57, 25, u'9'},
    {65, 0, u'a'},
    {66, 11, u'b'},
    {67, 8, u'c'},
    {68, 2, u'd'},
    {69, 14, u'e'},
    {70, 3, u'f'},
    {71, 5, u'g'},
    {72, 4, u'h'},
    {73, 34, u'i'},
    {74, 38, u'j'},
    {75, 40, u'k'},
    {76, 37, u'l'},
    {77, 46, u'm'},
    {78, 45, u'n'},
    {79, 31, u'o'},
    {80, 35, u'p'},
    {81, 12, u'q'},
    {82, 15, u'r'},
    {83, 1, u's'},
    {84, 17, u't'},
    {85, 32, u'u'},
    {86, 9, u'v'},
    {87, 13, u'w'},
    {88, 7, u'x'},
    {89, 16, u'y'},
    {90, 6, u'z'},
    {91, 55, 0},      // left windows key: command
    {92, 54, 0},      // right windows key: right command
    {93, 110, 0},     // application key: contextual menu
    {95, kNoKey, 0},  // sleep
    {96, 82, u'0'},   // keypad
    {97, 83, u'1'},
    {98, 84, u'2'},
    {99, 85, u'3'},
    {100, 86, u'4'},
    {101, 87, u'5'},
    {102, 88, u'6'},
    {103, 89, u'7'},
    {104, 91, u'8'},
    {105, 92, u'9'},
    {106, 67, u'*'},
    {107, 69, u'+'},
    {108, kNoKey, 0},  // keypad separator
    {109, 78, u'-'},
    {110, 65, u'.'},
    {111, 75, u'/'},
    {112, 122, kF1Char},  // F1 to F12
    {113, 120, kF1Char + 1},
    {114, 99, kF1Char + 2},
    {115, 118, kF1Char + 3},
    {116, 96, kF1Char + 4},
    {117, 97, kF1Char + 5},
    {118, 98, kF1Char + 6},
    {119, 100, kF1Char + 7},
    {120, 101, kF1Char + 8},
    {121, 109, kF1Char + 9},
    {122, 103, kF1Char + 10},
    {123, 111, kF1Char + 11},
    {124, 105, kF1Char + 12},  // F13 to F20
    {125, 107, kF1Char + 13},
    {126, 113, kF1Char + 14},
    {127, 106, kF1Char + 15},
    {128, 64, kF1Char + 16},
    {129, 79, kF1Char + 17},
    {130, 80, kF1Char + 18},
    {131, 90, kF1Char + 19},
    {132, kNoKey, 0},  // F21 to F24
    {133, kNoKey, 0},
    {134, kNoKey, 0},
    {135, kNoKey, 0},
    {144, 71, kClearLineChar},  // num lock: the keypad's clear key
    {145, kNoKey, 0},           // scroll lock
    {160, 56, 0},               // left and right shift, control, alt
    {161, 60, 0},
    {162, 59, 0},
    {163, 62, 0},
    {164, 58, 0},
    {165, 61, 0},
    {166, kNoKey, 0},  // browser keys
    {167, kNoKey, 0},
    {168, kNoKey, 0},
    {169, kNoKey, 0},
    {170, kNoKey, 0},
    {171, kNoKey, 0},
    {172, kNoKey, 0},
    {173, 74, 0},  // volume mute, down, up
    {174, 73, 0},
    {175, 72, 0},
    {176, kNoKey, 0},  // media and launch keys
    {177, kNoKey, 0},
    {178, kNoKey, 0},
    {179, kNoKey, 0},
    {180, kNoKey, 0},
    {181, kNoKey, 0},
    {182, kNoKey, 0},
    {183, kNoKey, 0},
    {186, 41, u';'},
    {187, 24, u'='},
    {188, 43, u','},
    {189, 27, u'-'},
    {190, 47, u'.'},
    {191, 44, u'/'},
    {192, 50, u'`'},
    {219, 33, u'['},
    {220, 42, u'\\'},
    {221, 30, u']'},
    {222, 39, u'\''},
    {223, kNoKey, 0},
    {226, kNoKey, 0},
    {229, kNoKey, 0},  // IME processing
    {246, kNoKey, 0},
    {247, kNoKey, 0},
    {248, kNoKey, 0},
    {249, kNoKey, 0},
    {250, kNoKey, 0},
    {251, kNoKey, 0},
    {252, kNoKey, 0},
    {253, kNoKey, 0},
    {254, kNoKey, 0},
};

// The header declares the array without a bound, so other files need this count to find its end.
const size_t kKeyCodesMapSize = std::size(kKeyCodesMap);

// Only the Windows code counts, which lets a search pass a probe row whose other fields are zero.
bool operator<(const KeyCodeMap& a, const KeyCodeMap& b) {
  return a.keyboard_code < b.keyboard_code;
}

// Tries the unshifted and shifted forms of each kind of key in turn. The shift output is cleared
// before any test, so it is false for an unknown character too.
KeyboardCode KeyboardCodeForTsqChar(char c, bool* needs_shift) {
  if (!needs_shift)
    return 0;
  *needs_shift = false;
  // These characters have the same number as their Windows key code. Newline, 10, is not among
  // them and ends in the warning below.
  switch (c) {
    case 8:
    case 9:
    case 13:
    case 27:
    case ' ':
      return c;
    default:
      break;
  }
  if (c >= '0' && c <= '9')
    return c;
  // Letter keys are numbered by their capitals: 'z' is 122 - 97 + 65 = 90. A capital is thus its
  // own code and only adds shift.
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') {
    *needs_shift = true;
    return c;
  }
  // The position in the string is the digit: '@' stands at 2 and gives '0' + 2 = 50. Stopping at
  // 10 keeps the string's closing null out of the comparison, so a null character matches no
  // digit.
  for (int digit = 0; digit < 10; ++digit) {
    if (c == kShiftCharsForNumberKeys[digit]) {
      *needs_shift = true;
      return '0' + digit;
    }
  }
  // Punctuation keys: what each types without and with shift.
  static constexpr struct {
    char plain;
    char shifted;
    KeyboardCode code;
  } kPunctuation[] = {
      {';', ':', 186},  {'=', '+', 187}, {',', '<', 188},  {'-', '_', 189},
      {'.', '>', 190},  {'/', '?', 191}, {'`', '~', 192},  {'[', '{', 219},
      {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222},
  };
  // Either character of a pair leads to the same key: '/' gives 191, and '?' gives 191 with shift.
  for (const auto& key : kPunctuation) {
    if (c == key.plain)
      return key.code;
    if (c == key.shifted) {
      *needs_shift = true;
      return key.code;
    }
  }
  core::LogMessage(__FILE__, __LINE__, core::WARNING)
      << kLogPrefix << "Unknown character:" << c
      << "passed in KeyboardCodeForTsqChar";
  return 0;
}

int MacKeyCodeForWindowsKeyCode(KeyboardCode keyboard_code,
                                unsigned long flags,
                                char16_t* shifted_char,
                                char16_t* plain_char) {
  const KeyCodeMap* end = kKeyCodesMap + kKeyCodesMapSize;
  // Finds the first row whose code is not below the wanted one, which for the doubled code 21 is
  // the row with macOS key 104.
  const KeyCodeMap* row =
      std::lower_bound(kKeyCodesMap, end, KeyCodeMap{keyboard_code, 0, 0});
  // The end test must come first, since a code above 254 leaves no row to read. A code in a gap,
  // such as 94, lands on the next row, 95, and is caught by the comparison.
  if (row == end || row->keyboard_code != keyboard_code ||
      row->mac_key_code == kNoKey) {
    return -1;
  }
  if (plain_char)
    *plain_char = row->character;
  if (shifted_char) {
    *shifted_char = row->character;
    // Other modifier flags have no effect on the character.
    if (flags & kMacShiftKeyMask) {
      // The test is on the Windows code, so the keypad digits, 96 to 105, fall outside it and keep
      // their digit under shift.
      if (keyboard_code >= '0' && keyboard_code <= '9') {
        *shifted_char = kShiftCharsForNumberKeys[keyboard_code - '0'];
      } else if (keyboard_code >= 'A' && keyboard_code <= 'Z') {
        *shifted_char = static_cast<char16_t>(keyboard_code);
      } else {
        static constexpr struct {
          int mac_key_code;
          char16_t shifted;
        } kShiftedPunctuation[] = {
            {24, u'+'}, {27, u'_'}, {30, u'}'}, {33, u'{'},
            {39, u'"'}, {41, u':'}, {42, u'|'}, {43, u'<'},
            {44, u'?'}, {47, u'>'}, {50, u'~'},
        };
        // Matched by macOS code: Windows code 191 has macOS key 44 and gives '?'. A key not
        // listed, such as space or an arrow, keeps its plain character.
        for (const auto& key : kShiftedPunctuation) {
          if (key.mac_key_code == row->mac_key_code)
            *shifted_char = key.shifted;
        }
      }
    }
  }
  return row->mac_key_code;
}

// Only the codes of the named keys are tried, so the right shift key, macOS 60, gives
// kSystemKeyNone although the table knows it.
SystemKeyId GetSystemKey(int mac_key_code) {
  // The system keys' Windows codes lead to their macOS codes through the one
  // table, so recording and playing can never disagree about a key.
  for (int id = kSystemKeyControl; id < kSystemKeyCount; ++id) {
    const int mac = MacKeyCodeForWindowsKeyCode(kSystemKeyboardCodes[id], 0,
                                                nullptr, nullptr);
    // Without the test for -1, a caller passing -1 would match any named key that had no macOS
    // key.
    if (mac != -1 && mac == mac_key_code)
      return static_cast<SystemKeyId>(id);
  }
  return kSystemKeyNone;
}

}  // namespace tsq_shell::automation
