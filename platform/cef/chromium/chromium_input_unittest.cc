/*
 * Checks the translation of flags, keys and mouse events with tables of cases, each naming an
 * input and the whole result expected from it. The functions under test are pure, so the rows need
 * no browser and no set order. Fields that a row leaves out keep their struct's defaults, and
 * these are compared as well.
 */
#include "platform/cef/chromium/chromium_input.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_platform::cef_engine {
namespace {

namespace dt = ::tsq_platform::devtools;

// Every row runs through both functions, so it also shows that a modifier does not turn up among
// the buttons, nor a button among the modifiers.
TEST(ChromiumInputTest, FlagsBecomeModifierAndButtonBits) {
  struct Case {
    uint32_t flags;
    int modifiers;
    int buttons;
  };
  // The rows with several flags check that bits combine and that one match does not end the
  // search.
  const Case cases[] = {
      {EVENTFLAG_NONE, 0, 0},
      {EVENTFLAG_ALT_DOWN, dt::kModifierAlt, 0},
      {EVENTFLAG_CONTROL_DOWN, dt::kModifierControl, 0},
      {EVENTFLAG_COMMAND_DOWN, dt::kModifierMeta, 0},
      {EVENTFLAG_SHIFT_DOWN, dt::kModifierShift, 0},
      {EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN |
           EVENTFLAG_COMMAND_DOWN,
       dt::kModifierAlt | dt::kModifierControl | dt::kModifierMeta |
           dt::kModifierShift,
       0},
      {EVENTFLAG_LEFT_MOUSE_BUTTON, 0, dt::kButtonsLeft},
      {EVENTFLAG_RIGHT_MOUSE_BUTTON, 0, dt::kButtonsRight},
      {EVENTFLAG_MIDDLE_MOUSE_BUTTON | EVENTFLAG_LEFT_MOUSE_BUTTON, 0,
       dt::kButtonsMiddle | dt::kButtonsLeft},
      // Flags the page has no bit for change nothing.
      {EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_IS_KEY_PAD |
           EVENTFLAG_IS_REPEAT | EVENTFLAG_ALTGR_DOWN,
       0, 0},
  };
  for (const Case& c : cases) {
    // Prints the flags with a failure, as these rows have no name to tell them apart.
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(InputModifiers(c.flags), c.modifiers);
    EXPECT_EQ(InputButtons(c.flags), c.buttons);
  }
}

// Checks text and key name separately, because they follow different rules: text depends on the
// event type, while the key name is worked out for every type.
TEST(ChromiumInputTest, KeysAreNamedAndCarryTextOnlyWhenTyped) {
  struct Case {
    const char* name;
    // The "function key" and "unknown code" rows set no type and expect a raw key-down, so they
    // rest on that being the default type of CefKeyEvent.
    CefKeyEvent event;
    dt::KeyEventType type;
    std::string text;
    std::string unmodified_text;
    std::string key;
  };
  // The three-byte row works out as follows: 0x20AC >> 12 is 2, giving E2; the middle six bits are
  // 2, giving 82; the low six are 0x2C, giving AC. Rows that set no unmodified character expect
  // empty unmodified text, since a zero character encodes to nothing.
  const Case cases[] = {
      {"typed letter",
       {.type = KEYEVENT_KEYDOWN,
        .windows_key_code = 'A',
        .character = u'a',
        .unmodified_character = u'a'},
       dt::KeyEventType::kKeyDown,
       "a",
       "a",
       "a"},
      {"shifted letter keeps its unmodified text",
       {.type = KEYEVENT_CHAR,
        .modifiers = EVENTFLAG_SHIFT_DOWN,
        .windows_key_code = 'A',
        .character = u'A',
        .unmodified_character = u'a'},
       dt::KeyEventType::kChar,
       "A",
       "a",
       "A"},
      {"raw key-down has no text but a key",
       {.type = KEYEVENT_RAWKEYDOWN, .windows_key_code = 'A', .character = 'a'},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       "a"},
      {"key-up has no text",
       {.type = KEYEVENT_KEYUP, .windows_key_code = 'A', .character = 'a'},
       dt::KeyEventType::kKeyUp,
       "",
       "",
       "a"},
      {"two-byte character",
       {.type = KEYEVENT_CHAR, .character = u'\u00e9'},
       dt::KeyEventType::kChar,
       "\xc3\xa9",
       "",
       "\xc3\xa9"},
      {"three-byte character",
       {.type = KEYEVENT_CHAR, .character = u'\u20ac'},
       dt::KeyEventType::kChar,
       "\xe2\x82\xac",
       "",
       "\xe2\x82\xac"},
      // Half a surrogate pair is no character of its own.
      {"lone surrogate",
       {.type = KEYEVENT_CHAR, .character = char16_t{0xD83D}},
       dt::KeyEventType::kChar,
       "",
       "",
       ""},
      // Control characters are not printable: the key code names the key.
      {"enter",
       {.type = KEYEVENT_KEYDOWN, .windows_key_code = 0x0D, .character = u'\r'},
       dt::KeyEventType::kKeyDown,
       "\r",
       "",
       "Enter"},
      {"arrow",
       {.type = KEYEVENT_RAWKEYDOWN, .windows_key_code = 0x25},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       "ArrowLeft"},
      {"function key",
       {.windows_key_code = 0x7B},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       "F12"},
      {"space by code",
       {.type = KEYEVENT_RAWKEYDOWN, .windows_key_code = 0x20},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       " "},
      // A shortcut types no text, but its key is the character it bears.
      {"shortcut",
       {.type = KEYEVENT_RAWKEYDOWN,
        .modifiers = EVENTFLAG_CONTROL_DOWN,
        .windows_key_code = 0x41,
        .unmodified_character = u'a'},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       "a"},
      {"unknown code",
       {.windows_key_code = 0xE5},
       dt::KeyEventType::kRawKeyDown,
       "",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dt::KeyInput input = KeyInputFor(c.event);
    EXPECT_EQ(input.type, c.type);
    EXPECT_EQ(input.text, c.text);
    EXPECT_EQ(input.unmodified_text, c.unmodified_text);
    EXPECT_EQ(input.key, c.key);
    // The key code must arrive unchanged in every row, also where the key is named by its
    // character or has no name.
    EXPECT_EQ(input.windows_virtual_key_code, c.event.windows_key_code);
  }
}

// Sets one real modifier together with the repeat and keypad flags, to see each land in its own
// field.
TEST(ChromiumInputTest, KeyFlagsReachTheEvent) {
  CefKeyEvent event;
  event.type = KEYEVENT_KEYDOWN;
  event.modifiers =
      EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_REPEAT | EVENTFLAG_IS_KEY_PAD;
  event.windows_key_code = 0x61;
  event.native_key_code = 87;
  event.character = u'1';
  const dt::KeyInput input = KeyInputFor(event);
  // Compares for equality rather than testing one bit, so a repeat or keypad flag leaking into the
  // modifiers would fail here.
  EXPECT_EQ(input.modifiers, dt::kModifierControl);
  EXPECT_TRUE(input.auto_repeat);
  EXPECT_TRUE(input.is_keypad);
  EXPECT_EQ(input.native_virtual_key_code, 87);

  // Only the flags change, and the key code stays 0x61: both fields must follow the flags and not
  // the code.
  event.modifiers = EVENTFLAG_NONE;
  const dt::KeyInput plain = KeyInputFor(event);
  EXPECT_FALSE(plain.auto_repeat);
  EXPECT_FALSE(plain.is_keypad);
}

// Checks the position, buttons and wheel direction of each mouse builder at several zoom factors.
TEST(ChromiumInputTest, MouseEventsLandAtThePagesZoomedPosition) {
  struct Case {
    const char* name;
    // Computed while the table is being built; the loop below only compares.
    dt::MouseInput input;
    dt::MouseInput expected;
  };
  // All rows share this event. Its position divides into whole numbers at the zooms used: 120 and
  // 60 become 100 and 50 at 1.2, and 240 and 120 at 0.5.
  CefMouseEvent at;
  at.x = 120;
  at.y = 60;
  // The left button is held throughout, so the right and middle clicks still expect only the left
  // bit in their buttons: that field comes from these flags and not from the button clicked.
  at.modifiers = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON;
  const Case cases[] = {
      {"left press at 100%",
       MouseClickInputFor(at, MBT_LEFT, false, 1, 1.0),
       {.type = dt::MouseEventType::kPressed,
        .x = 120,
        .y = 60,
        .button = dt::MouseButton::kLeft,
        .buttons = dt::kButtonsLeft,
        .click_count = 1,
        .modifiers = dt::kModifierShift}},
      {"right release of a double click at 120%",
       MouseClickInputFor(at, MBT_RIGHT, true, 2, 1.2),
       {.type = dt::MouseEventType::kReleased,
        .x = 100,
        .y = 50,
        .button = dt::MouseButton::kRight,
        .buttons = dt::kButtonsLeft,
        .click_count = 2,
        .modifiers = dt::kModifierShift}},
      {"middle press at 50%",
       MouseClickInputFor(at, MBT_MIDDLE, false, 1, 0.5),
       {.type = dt::MouseEventType::kPressed,
        .x = 240,
        .y = 120,
        .button = dt::MouseButton::kMiddle,
        .buttons = dt::kButtonsLeft,
        .click_count = 1,
        .modifiers = dt::kModifierShift}},
      {"move keeps the held buttons",
       MouseMoveInputFor(at, 1.2),
       {.type = dt::MouseEventType::kMoved,
        .x = 100,
        .y = 50,
        .buttons = dt::kButtonsLeft,
        .modifiers = dt::kModifierShift}},
      {"wheel up scrolls the page up",
       MouseWheelInputFor(at, 0, 120, 1.0),
       {.type = dt::MouseEventType::kWheel,
        .x = 120,
        .y = 60,
        .modifiers = dt::kModifierShift,
        .delta_x = 0,
        .delta_y = -120}},
      {"wheel right and down",
       MouseWheelInputFor(at, -40, -80, 1.2),
       {.type = dt::MouseEventType::kWheel,
        .x = 100,
        .y = 50,
        .modifiers = dt::kModifierShift,
        .delta_x = 40,
        .delta_y = 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.type, c.expected.type);
    // Allows for rounding in the last places, as 1.2 has no exact binary form and 120 / 1.2 need
    // not be exactly 100.
    EXPECT_DOUBLE_EQ(c.input.x, c.expected.x);
    EXPECT_DOUBLE_EQ(c.input.y, c.expected.y);
    EXPECT_EQ(c.input.button, c.expected.button);
    // The wheel rows name no buttons, so the held left button must not show up in them.
    EXPECT_EQ(c.input.buttons, c.expected.buttons);
    EXPECT_EQ(c.input.click_count, c.expected.click_count);
    // Shift alone is expected, although the event's flags also hold the left button.
    EXPECT_EQ(c.input.modifiers, c.expected.modifiers);
    EXPECT_DOUBLE_EQ(c.input.delta_x, c.expected.delta_x);
    // Wheel deltas ignore the zoom: -80 at 1.2 becomes 80, not about 67. The click and move rows
    // set no delta and expect the default.
    EXPECT_DOUBLE_EQ(c.input.delta_y, c.expected.delta_y);
  }
}

}  // namespace
}  // namespace tsq_platform::cef_engine
