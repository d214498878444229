/*
 * Compares the commands built from input structs with the exact JSON expected on the wire. Whole
 * parameter objects are compared, so a stray optional key fails a case just as a wrong value does.
 * Key order and spacing do not matter, because the expected text is parsed first.
 */
#include "platform/devtools/input_events.h"

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

TEST(InputEventsTest, MouseEvents) {
  struct Case {
    // Filled by position, so reordering the members of MouseInput changes what these rows mean. In
    // the release row the trailing 0, 2 are no held buttons and a click count of 2; in the wheel
    // row the last two numbers are delta_x 0 and delta_y 120.
    MouseInput input;
    const char* expected;
  } cases[] = {
      {{MouseEventType::kMoved, 10, 20.5},
       R"({"type":"mouseMoved","x":10.0,"y":20.5,"modifiers":0,
           "button":"none","buttons":0})"},
      {{MouseEventType::kPressed, 1, 2, MouseButton::kLeft, kButtonsLeft, 1,
        kModifierShift},
       R"({"type":"mousePressed","x":1.0,"y":2.0,"modifiers":8,
           "button":"left","buttons":1,"clickCount":1})"},
      {{MouseEventType::kReleased, 1, 2, MouseButton::kRight, 0, 2},
       R"({"type":"mouseReleased","x":1.0,"y":2.0,"modifiers":0,
           "button":"right","buttons":0,"clickCount":2})"},
      {{MouseEventType::kWheel, 5, 6, MouseButton::kNone, 0, 0, 0, 0, 120},
       R"({"type":"mouseWheel","x":5.0,"y":6.0,"modifiers":0,
           "button":"none","buttons":0,"deltaX":0.0,"deltaY":120.0})"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Command command = MouseEventCommand(cases[i].input);
    EXPECT_EQ(command.method, "Input.dispatchMouseEvent") << "case " << i;
    EXPECT_EQ(command.params, nlohmann::json::parse(cases[i].expected))
        << "case " << i << ": " << command.params.dump();
  }
}

TEST(InputEventsTest, KeyEventsAndText) {
  KeyInput enter;
  enter.type = KeyEventType::kRawKeyDown;
  enter.key = "Enter";
  enter.code = "Enter";
  enter.windows_virtual_key_code = 13;
  KeyInput select_all;
  select_all.type = KeyEventType::kRawKeyDown;
  select_all.modifiers = kModifierControl;
  select_all.key = "a";
  select_all.code = "KeyA";
  select_all.windows_virtual_key_code = 65;
  select_all.commands = {"selectAll"};
  KeyInput typed;
  typed.text = "\xc3\xa9";
  typed.unmodified_text = "\xc3\xa9";
  struct Case {
    KeyInput input;
    const char* expected;
  } cases[] = {
      {enter,
       R"({"type":"rawKeyDown","modifiers":0,"key":"Enter","code":"Enter",
           "windowsVirtualKeyCode":13})"},
      {select_all,
       R"({"type":"rawKeyDown","modifiers":2,"key":"a","code":"KeyA",
           "windowsVirtualKeyCode":65,"commands":["selectAll"]})"},
      {typed,
       R"({"type":"keyDown","modifiers":0,"text":"\u00e9",
           "unmodifiedText":"\u00e9"})"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Command command = KeyEventCommand(cases[i].input);
    EXPECT_EQ(command.method, "Input.dispatchKeyEvent") << "case " << i;
    EXPECT_EQ(command.params, nlohmann::json::parse(cases[i].expected))
        << "case " << i << ": " << command.params.dump();
  }
  // The newline stays part of the inserted text; it is not turned into a key press.
  Command insert = InsertTextCommand("Hi \xc3\xa9\n");
  EXPECT_EQ(insert.method, "Input.insertText");
  EXPECT_EQ(insert.params["text"], "Hi \xc3\xa9\n");
}

}  // namespace
}  // namespace tsq_platform::devtools
