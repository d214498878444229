/*
 * Checks the key table and the conversions built on it, with expected codes written out by hand.
 * The tests cover the table's order, the named keys' way from id to macOS code and back,
 * characters to Windows codes, and Windows codes to macOS codes with their characters. The last
 * test joins the two conversions, sending each printable ASCII character to its key and asking
 * what that key types, so a change to one table that the other does not follow shows up.
 */
#include "shell/automation/os_keyboard_utils.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "shell/automation/automation.h"
#include "shell/automation/browser_actions.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::automation {
namespace {

// Lookups search the table by halves, so it must stay sorted.
TEST(KeyCodesMapTest, IsSortedByWindowsCode) {
  // Equal neighbours, as at 21 and 25, still count as sorted.
  EXPECT_TRUE(std::is_sorted(kKeyCodesMap, kKeyCodesMap + kKeyCodesMapSize));
  // The two ends are pinned because codes beyond them must find no row.
  EXPECT_EQ(kKeyCodesMap[0].keyboard_code, 8);
  EXPECT_EQ(kKeyCodesMap[kKeyCodesMapSize - 1].keyboard_code, 254);
}

// Every named key, from its script name to its id, its Windows code, its
// macOS code and back to the id and the name, as a recorded script's key
// travels from the recorder to playback.
TEST(SystemKeyTest, EveryNamedKeyRoundTrips) {
  struct Case {
    const char* name;
    SystemKeyId id;
    int windows_code;
    int mac_code;
    // What GetCefModifierFlag must return; 0 for a key that is no modifier.
    int modifier_flag;
  };
  const Case kCases[] = {
      {"control", kSystemKeyControl, 17, 59, 0x4},
      {"option", kSystemKeyOption, 18, 58, 0x8},
      {"command", kSystemKeyCommand, 91, 55, 0x80},
      {"shift", kSystemKeyShift, 16, 56, 0x2},
      {"up_arrow", kSystemKeyUpArrow, 38, 126, 0},
      {"down_arrow", kSystemKeyDownArrow, 40, 125, 0},
      {"left_arrow", kSystemKeyLeftArrow, 37, 123, 0},
      {"right_arrow", kSystemKeyRightArrow, 39, 124, 0},
      {"home", kSystemKeyHome, 36, 115, 0},
      {"end", kSystemKeyEnd, 35, 119, 0},
      {"delete", kSystemKeyDelete, 46, 117, 0},
      {"backspace", kSystemKeyBackspace, 8, 51, 0},
      {"tab", kSystemKeyTab, 9, 48, 0},
      {"enter", kSystemKeyEnter, 13, 36, 0},
      {"page_up", kSystemKeyPageUp, 33, 116, 0},
      {"page_down", kSystemKeyPageDown, 34, 121, 0},
      {"escape", kSystemKeyEscape, 27, 53, 0},
      {"F1", kSystemKeyF1, 112, 122, 0},
      {"F2", kSystemKeyF2, 113, 120, 0},
      {"F3", kSystemKeyF3, 114, 99, 0},
      {"F4", kSystemKeyF4, 115, 118, 0},
      {"F5", kSystemKeyF5, 116, 96, 0},
      {"F6", kSystemKeyF6, 117, 97, 0},
      {"F7", kSystemKeyF7, 118, 98, 0},
      {"F8", kSystemKeyF8, 119, 100, 0},
      {"F9", kSystemKeyF9, 120, 101, 0},
      {"F10", kSystemKeyF10, 121, 109, 0},
      {"F11", kSystemKeyF11, 122, 103, 0},
      {"F12", kSystemKeyF12, 123, 111, 0},
  };
  // Every id but kSystemKeyNone needs a row, 30 - 1 = 29, so raising the count for a new key
  // without adding its row here fails.
  ASSERT_EQ(std::size(kCases), static_cast<size_t>(kSystemKeyCount - 1));
  EXPECT_EQ(kSystemKeyboardCodes[0], 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(GetSysKeyText(c.id), c.name);
    EXPECT_EQ(kSystemKeyboardCodes[c.id], c.windows_code);
    EXPECT_EQ(MacKeyCodeForWindowsKeyCode(c.windows_code, 0, nullptr, nullptr),
              c.mac_code);
    // The way back works only while the named keys' macOS codes all differ; if two were alike, the
    // lower id would answer for both.
    EXPECT_EQ(GetSystemKey(c.mac_code), c.id);
    EXPECT_EQ(GetCefModifierFlag(c.id), c.modifier_flag);
  }
  // 0 is a real macOS key code, which is why a missing key is -1 and not 0.
  EXPECT_EQ(GetSystemKey(0), kSystemKeyNone) << "the A key";
  EXPECT_EQ(GetSystemKey(-1), kSystemKeyNone);
  EXPECT_EQ(GetSysKeyText(kSystemKeyNone), nullptr);
  // The count itself is the first value past the last id, so this checks the upper bound.
  EXPECT_EQ(GetSysKeyText(static_cast<SystemKeyId>(kSystemKeyCount)), nullptr);
}

TEST(KeyboardCodeForTsqCharTest, UsLayout) {
  struct Case {
    char c;
    int code;
    bool shift;
  };
  // Both characters of a key stand here with one code, such as ';' and ':' with 186, so that only
  // the shift column tells them apart.
  const Case kCases[] = {
      {'\b', 8, false},  {'\t', 9, false},   {'\r', 13, false},
      {27, 27, false},   {' ', 32, false},   {'0', 48, false},
      {'9', 57, false},  {'a', 65, false},   {'z', 90, false},
      {'A', 65, true},   {'Z', 90, true},    {')', 48, true},
      {'!', 49, true},   {'@', 50, true},    {'(', 57, true},
      {';', 186, false}, {':', 186, true},   {'=', 187, false},
      {'+', 187, true},  {',', 188, false},  {'<', 188, true},
      {'-', 189, false}, {'_', 189, true},   {'.', 190, false},
      {'>', 190, true},  {'/', 191, false},  {'?', 191, true},
      {'`', 192, false}, {'~', 192, true},   {'[', 219, false},
      {'{', 219, true},  {'\\', 220, false}, {'|', 220, true},
      {']', 221, false}, {'}', 221, true},   {'\'', 222, false},
      {'"', 222, true},
  };
  for (const Case& c : kCases) {
    // Starts as the opposite of what is expected, so the check below fails if the function leaves
    // it unwritten.
    bool shift = !c.shift;
    EXPECT_EQ(KeyboardCodeForTsqChar(c.c, &shift), c.code) << c.c;
    EXPECT_EQ(shift, c.shift) << c.c;
  }
  // Even a character with a key gives 0 when there is nowhere to report shift.
  EXPECT_EQ(KeyboardCodeForTsqChar('a', nullptr), 0);
}

TEST(KeyboardCodeForTsqCharTest, UnknownCharacterWarns) {
  core::test::LogCapture log;
  // Starts true to show that the failing call clears it.
  bool shift = true;
  // Enter is typed by '\r', 13; a newline has no key of its own.
  EXPECT_EQ(KeyboardCodeForTsqChar('\n', &shift), 0);
  EXPECT_FALSE(shift);
  // Outside ASCII, and negative where char is signed, so it must slip past every range test.
  EXPECT_EQ(KeyboardCodeForTsqChar('\xE9', &shift), 0);
  const std::string text = log.Text();
  // The newline itself stands in the message, with no blank on either side of it.
  EXPECT_NE(text.find("Automation: Unknown character:\npassed in "
                      "KeyboardCodeForTsqChar"),
            std::string::npos)
      << text;
}

TEST(MacKeyCodeForWindowsKeyCodeTest, CodesAndCharacters) {
  struct Case {
    int windows_code;
    unsigned long flags;
    int mac_code;
    char16_t shifted;
    char16_t plain;
  };
  // Shift changes letters, digits and punctuation, but space and the arrow key give the same
  // character both ways. Keys that type nothing, such as 16 and 91, give 0.
  const Case kCases[] = {
      {65, 0, 0, u'a', u'a'},
      {65, kMacShiftKeyMask, 0, u'A', u'a'},
      {48, kMacShiftKeyMask, 29, u')', u'0'},
      {50, kMacShiftKeyMask, 19, u'@', u'2'},
      {53, 0, 23, u'5', u'5'},
      {186, kMacShiftKeyMask, 41, u':', u';'},
      {187, kMacShiftKeyMask, 24, u'+', u'='},
      {188, kMacShiftKeyMask, 43, u'<', u','},
      {189, kMacShiftKeyMask, 27, u'_', u'-'},
      {190, kMacShiftKeyMask, 47, u'>', u'.'},
      {191, kMacShiftKeyMask, 44, u'?', u'/'},
      {192, kMacShiftKeyMask, 50, u'~', u'`'},
      {219, kMacShiftKeyMask, 33, u'{', u'['},
      {220, kMacShiftKeyMask, 42, u'|', u'\\'},
      {221, kMacShiftKeyMask, 30, u'}', u']'},
      {222, kMacShiftKeyMask, 39, u'"', u'\''},
      {222, 0, 39, u'\'', u'\''},
      {32, kMacShiftKeyMask, 49, u' ', u' '},
      {8, 0, 51, 0x08, 0x08},
      {13, 0, 36, 0x0D, 0x0D},
      {37, kMacShiftKeyMask, 123, 0xF702, 0xF702},
      {112, 0, 122, 0xF704, 0xF704},
      {123, 0, 111, 0xF70F, 0xF70F},
      {16, 0, 56, 0, 0},
      {91, 0, 55, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.windows_code);
    // No row expects 1, so an output left unwritten shows, even in the rows that expect 0.
    char16_t shifted = 1;
    char16_t plain = 1;
    EXPECT_EQ(
        MacKeyCodeForWindowsKeyCode(c.windows_code, c.flags, &shifted, &plain),
        c.mac_code);
    EXPECT_EQ(shifted, c.shifted);
    EXPECT_EQ(plain, c.plain);
  }
}

// Keys without a macOS key, and codes outside the table, leave the outputs
// as they were.
TEST(MacKeyCodeForWindowsKeyCodeTest, NoMacKey) {
  // 19, 41 and 42 have rows without a macOS key, 94 falls in a gap, and the others lie before the
  // first row or after the last.
  for (int code : {19, 41, 42, 0, 7, 94, 255, 1000, -5}) {
    // Any value the function would not write serves here; finding it again proves the output was
    // left alone.
    char16_t shifted = 7;
    char16_t plain = 7;
    EXPECT_EQ(
        MacKeyCodeForWindowsKeyCode(code, kMacShiftKeyMask, &shifted, &plain),
        -1)
        << code;
    EXPECT_EQ(shifted, 7) << code;
    EXPECT_EQ(plain, 7) << code;
  }
  // The first of the two rows of a doubled code answers.
  EXPECT_EQ(MacKeyCodeForWindowsKeyCode(21, 0, nullptr, nullptr), 104);
}

// What a character types is what the key of its code types, with shift
// where the character needs it: the player and the recorder agree.
TEST(KeyboardCodeForTsqCharTest, AgreesWithTheMacTable) {
  // Runs over the printable ASCII characters, 32 to 126.
  for (int c = 32; c < 127; ++c) {
    bool shift = false;
    const int code = KeyboardCodeForTsqChar(static_cast<char>(c), &shift);
    // Stops at once, since 0 is no key to look up in the second table.
    ASSERT_NE(code, 0) << static_cast<char>(c);
    char16_t shifted = 0;
    char16_t plain = 0;
    ASSERT_NE(MacKeyCodeForWindowsKeyCode(code, shift ? kMacShiftKeyMask : 0,
                                          &shifted, &plain),
              -1);
    // For '?' the code is 191 with shift, the macOS key is 44, and its shifted character is '?'
    // again. Without shift the plain character must match.
    EXPECT_EQ(shift ? shifted : plain, c) << static_cast<char>(c);
  }
}

}  // namespace
}  // namespace tsq_shell::automation
