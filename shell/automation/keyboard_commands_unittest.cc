/*
 * Checks which key actions the script commands build from their parameter text. A case pairs a
 * text with the expected actions in order, joined by semicolons, or with a null pointer when the
 * command must reject the text.
 */
#include "shell/automation/keyboard_commands.h"

#include <gtest/gtest.h>

#include "shell/automation/test/command_cases.h"

namespace tsq_shell::automation {
namespace {

using test::CheckCommandCases;
using test::CommandCase;

TEST(KeyboardCommandsTest, KeyDown) {
  // A blank may stand before a modifier but not before a key: " shift" parses, " tab" does not.
  // The quoted comma is split into two lone quotes and joined again. Three quotes in a row pass
  // because only the length and the outer two are tested, while 'ab' is too long and gets looked
  // up, in vain, as a system key name.
  const CommandCase kCases[] = {
      {"'a'", "key down 'a' 0x0"},
      {"'a', shift", "key down 'a' 0x402"},
      {"'A'", "key down 'A' 0x0"},
      {"enter", "key down enter 0x0"},
      {"page_up, control", "key down page_up 0x404"},
      {"ALT", "key down option 0x0"},
      {"windows", "key down command 0x0"},
      {"f5", "key down F5 0x0"},
      {"','", "key down ',' 0x0"},
      {"' '", "key down ' ' 0x0"},
      {"'''", "key down ''' 0x0"},
      {"'ab'", nullptr},
      {"a", nullptr},
      {"", nullptr},
      {" tab", nullptr},
      {"tab ", nullptr},
      {"'a', shift, 1", nullptr},
      {"'a', ctrl", nullptr},
  };
  CheckCommandCases<KeyDown>(kCases);
}

TEST(KeyboardCommandsTest, KeyPressAndKeyUp) {
  // A press starts from the flags 7: down, character and up. For page_up, which types nothing,
  // they are masked to 3, and only a value above 3 builds the character. The comma with shift
  // splits into three pieces, and joining its quotes brings them to the two allowed.
  const CommandCase kKeyPress[] = {
      {"enter", "key down enter 0x0; key char enter 0x0; key up enter 0x0"},
      {"backspace",
       "key down backspace 0x0; key char backspace 0x0; "
       "key up backspace 0x0"},
      {"TAB", "key down tab 0x0; key char tab 0x0; key up tab 0x0"},
      {"escape, shift",
       "key down escape 0x402; key char escape 0x402; key up escape 0x402"},
      {"page_up", "key down page_up 0x0; key up page_up 0x0"},
      {"page_down", "key down page_down 0x0; key up page_down 0x0"},
      {"F1", "key down F1 0x0; key up F1 0x0"},
      {"F11", "key down F11 0x0; key up F11 0x0"},
      {"CONTROL_COMMAND", "key down command 0x0; key up command 0x0"},
      {"'x'", "key down 'x' 0x0; key char 'x' 0x0; key up 'x' 0x0"},
      {"','", "key down ',' 0x0; key char ',' 0x0; key up ',' 0x0"},
      {"',', shift",
       "key down ',' 0x402; key char ',' 0x402; key up ',' 0x402"},
      {"ctrl", nullptr},
      {" tab", nullptr},
      {"',', ctrl", nullptr},
  };
  CheckCommandCases<KeyPress>(kKeyPress);

  // A release starts from 6. Escape keeps that and gives character and up; home is masked to 2 and
  // gives up alone.
  const CommandCase kKeyUp[] = {
      {"escape", "key char escape 0x0; key up escape 0x0"},
      {"enter", "key char enter 0x0; key up enter 0x0"},
      {"home", "key up home 0x0"},
      {"shift", "key up shift 0x0"},
      {"'q', alt", "key char 'q' 0x408; key up 'q' 0x408"},
      {"", nullptr},
  };
  CheckCommandCases<KeyUp>(kKeyUp);
}

TEST(KeyboardCommandsTest, EnterText) {
  // Only the outermost quotes are stripped, so three in a row type one quote, while two hold no
  // text and are rejected. The four bytes after G wait as one run until 'e' flushes them; a run at
  // the end is flushed after the loop.
  const CommandCase kCases[] = {
      {"\"ab\"",
       "key down 'a' 0x0; key char 'a' 0x0; key up 'a' 0x0; "
       "key down 'b' 0x0; key char 'b' 0x0; key up 'b' 0x0"},
      {"\" \"", "key down ' ' 0x0; key char ' ' 0x0; key up ' ' 0x0"},
      {"\"\"\"", "key down '\"' 0x0; key char '\"' 0x0; key up '\"' 0x0"},
      // What no key types is inserted, each run whole, between the keys.
      {"\"G\xC3\xBC\xC3\x9F"
       "e, \xE6\x9D\xB1\xE4\xBA\xAC\"",
       "key down 'G' 0x0; key char 'G' 0x0; key up 'G' 0x0; "
       "insert \"\xC3\xBC\xC3\x9F\"; "
       "key down 'e' 0x0; key char 'e' 0x0; key up 'e' 0x0; "
       "key down ',' 0x0; key char ',' 0x0; key up ',' 0x0; "
       "key down ' ' 0x0; key char ' ' 0x0; key up ' ' 0x0; "
       "insert \"\xE6\x9D\xB1\xE4\xBA\xAC\""},
      {"\"\xE6\x9D\xB1\"", "insert \"\xE6\x9D\xB1\""},
      {"\"a\xC3\"", nullptr},  // a cut-off sequence is no text
      {"\"\xFF\"", nullptr},
      {"\"\"", nullptr},
      {"ab", nullptr},
      {"\"ab", nullptr},
      {" \"ab\"", nullptr},
      {"", nullptr},
  };
  CheckCommandCases<EnterText>(kCases);
}

}  // namespace
}  // namespace tsq_shell::automation
