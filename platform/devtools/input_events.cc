/*
 * Turns plain mouse, key and text input into DevTools commands, each a method name with a JSON
 * parameter object. The event builders translate enums through the local name helpers, write the
 * fields that are always sent, then add optional ones only when they carry something. Nothing is
 * kept between calls and no field is checked against another, so a sensible combination is up to
 * the caller.
 */
#include "platform/devtools/input_events.h"

namespace tsq_platform::devtools {

namespace {

const char* MouseTypeName(MouseEventType type) {
  switch (type) {
    case MouseEventType::kMoved:
      return "mouseMoved";
    case MouseEventType::kPressed:
      return "mousePressed";
    case MouseEventType::kReleased:
      return "mouseReleased";
    case MouseEventType::kWheel:
      return "mouseWheel";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
  // default label, which lets compilers warn when a new enumerator lacks a case.
  return "mouseMoved";
}

const char* ButtonName(MouseButton button) {
  switch (button) {
    case MouseButton::kNone:
      return "none";
    case MouseButton::kLeft:
      return "left";
    case MouseButton::kMiddle:
      return "middle";
    case MouseButton::kRight:
      return "right";
    case MouseButton::kBack:
      return "back";
    case MouseButton::kForward:
      return "forward";
  }
  return "none";
}

const char* KeyTypeName(KeyEventType type) {
  switch (type) {
    case KeyEventType::kKeyDown:
      return "keyDown";
    case KeyEventType::kKeyUp:
      return "keyUp";
    case KeyEventType::kRawKeyDown:
      return "rawKeyDown";
    case KeyEventType::kChar:
      return "char";
  }
  return "keyDown";
}

}  // namespace

Command MouseEventCommand(const MouseInput& input) {
  nlohmann::json params = {{"type", MouseTypeName(input.type)},
                           {"x", input.x},
                           {"y", input.y},
                           {"modifiers", input.modifiers},
                           {"button", ButtonName(input.button)},
                           {"buttons", input.buttons}};
  // Zero and negative counts are both left out.
  if (input.click_count > 0)
    params["clickCount"] = input.click_count;
  // Wheel events carry both deltas even when one is 0; other types drop them, whatever the struct
  // holds.
  if (input.type == MouseEventType::kWheel) {
    params["deltaX"] = input.delta_x;
    params["deltaY"] = input.delta_y;
  }
  return {"Input.dispatchMouseEvent", std::move(params)};
}

Command KeyEventCommand(const KeyInput& input) {
  nlohmann::json params = {{"type", KeyTypeName(input.type)},
                           {"modifiers", input.modifiers}};
  // From here on, empty, zero or false means the key is absent. A raw Enter press with code 13
  // sends no text, commands or autoRepeat at all.
  if (!input.text.empty())
    params["text"] = input.text;
  if (!input.unmodified_text.empty())
    params["unmodifiedText"] = input.unmodified_text;
  if (!input.key.empty())
    params["key"] = input.key;
  if (!input.code.empty())
    params["code"] = input.code;
  if (input.windows_virtual_key_code != 0)
    params["windowsVirtualKeyCode"] = input.windows_virtual_key_code;
  if (input.native_virtual_key_code != 0)
    params["nativeVirtualKeyCode"] = input.native_virtual_key_code;
  if (input.auto_repeat)
    params["autoRepeat"] = true;
  if (input.is_keypad)
    params["isKeypad"] = true;
  if (!input.commands.empty())
    params["commands"] = input.commands;
  return {"Input.dispatchKeyEvent", std::move(params)};
}

Command InsertTextCommand(std::string_view text) {
  // The text is copied into the JSON, so the caller's buffer need not outlive the command.
  return {"Input.insertText", {{"text", std::string(text)}}};
}

}  // namespace tsq_platform::devtools
