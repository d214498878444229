/*
 * Turns one CEF key or mouse event into the matching DevTools input struct, keeping nothing
 * between calls. A key event gets its type, flags and codes first, then its text, and last its key
 * name, which falls back from the typed character to the unmodified one to a table of key codes.
 * The mouse builders share one helper for position and modifiers and then add what is special to a
 * click, a move or a wheel turn. Sending the result is up to the caller.
 */
#include "platform/cef/chromium/chromium_input.h"

#include <map>

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;

namespace {

// Encodes a single UTF-16 unit in one to three bytes; zero stands for no character and gives an
// empty string.
std::string Utf16CharToUtf8(char16_t c) {
  std::string out;
  if (c == 0)
    return out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9, for example: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0xD800 || c > 0xDFFF) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The DOM "key" of a key without text, from its Windows key code.
std::string KeyName(int windows_key_code) {
  // Built once, on the first call, and only read afterwards, so concurrent callers can share it. A
  // code that is not listed gives an empty name.
  static const std::map<int, const char*> kNames = {
      {0x08, "Backspace"}, {0x09, "Tab"},     {0x0D, "Enter"},
      {0x10, "Shift"},     {0x11, "Control"}, {0x12, "Alt"},
      {0x1B, "Escape"},    {0x20, " "},       {0x21, "PageUp"},
      {0x22, "PageDown"},  {0x23, "End"},     {0x24, "Home"},
      {0x25, "ArrowLeft"}, {0x26, "ArrowUp"}, {0x27, "ArrowRight"},
      {0x28, "ArrowDown"}, {0x2E, "Delete"},  {0x5B, "Meta"},
      {0x70, "F1"},        {0x71, "F2"},      {0x72, "F3"},
      {0x73, "F4"},        {0x74, "F5"},      {0x75, "F6"},
      {0x76, "F7"},        {0x77, "F8"},      {0x78, "F9"},
      {0x79, "F10"},       {0x7A, "F11"},     {0x7B, "F12"}};
  auto it = kNames.find(windows_key_code);
  return it == kNames.end() ? std::string() : it->second;
}

// Fills in what all mouse events share. The division is in floating point and is not rounded, so x
// = 120 at zoom 1.2 gives 100 and x = 121 keeps its fraction. The factor must be above zero.
dt::MouseInput MouseInputAt(const CefMouseEvent& event,
                            dt::MouseEventType type,
                            double zoom_factor) {
  dt::MouseInput input;
  input.type = type;
  input.x = event.x / zoom_factor;
  input.y = event.y / zoom_factor;
  input.modifiers = InputModifiers(event.modifiers);
  return input;
}

}  // namespace

// Each flag is tested by itself, so held modifiers combine; flags not tested here, such as caps
// lock, are dropped.
int InputModifiers(uint32_t event_flags) {
  int bits = 0;
  if (event_flags & EVENTFLAG_ALT_DOWN)
    bits |= dt::kModifierAlt;
  if (event_flags & EVENTFLAG_CONTROL_DOWN)
    bits |= dt::kModifierControl;
  if (event_flags & EVENTFLAG_COMMAND_DOWN)
    bits |= dt::kModifierMeta;
  if (event_flags & EVENTFLAG_SHIFT_DOWN)
    bits |= dt::kModifierShift;
  return bits;
}

// Reports the buttons held during the event, which is separate from the button whose press or
// release caused it.
int InputButtons(uint32_t event_flags) {
  int bits = 0;
  if (event_flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
    bits |= dt::kButtonsLeft;
  if (event_flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
    bits |= dt::kButtonsRight;
  if (event_flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
    bits |= dt::kButtonsMiddle;
  return bits;
}

dt::KeyInput KeyInputFor(const CefKeyEvent& event) {
  dt::KeyInput input;
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
      input.type = dt::KeyEventType::kRawKeyDown;
      break;
    case KEYEVENT_KEYDOWN:
      input.type = dt::KeyEventType::kKeyDown;
      break;
    case KEYEVENT_KEYUP:
      input.type = dt::KeyEventType::kKeyUp;
      break;
    case KEYEVENT_CHAR:
      input.type = dt::KeyEventType::kChar;
      break;
  }
  input.modifiers = InputModifiers(event.modifiers);
  input.windows_virtual_key_code = event.windows_key_code;
  input.native_virtual_key_code = event.native_key_code;
  // Repeat and keypad share the flags word with the modifiers but have fields of their own, since
  // InputModifiers drops them.
  input.auto_repeat = (event.modifiers & EVENTFLAG_IS_REPEAT) != 0;
  input.is_keypad = (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0;
  // Raw key-down and key-up leave both texts empty, even when the event names a character.
  if (event.type == KEYEVENT_CHAR || event.type == KEYEVENT_KEYDOWN) {
    input.text = Utf16CharToUtf8(event.character);
    input.unmodified_text = Utf16CharToUtf8(event.unmodified_character);
  }
  // Looks at the first byte only. The cast matters where char is signed: the lead byte C3 would
  // otherwise be negative and fail the test. A carriage return, 0x0D, is below 0x20, so that key
  // is named by its code as "Enter".
  auto printable = [](const std::string& text) {
    return !text.empty() && static_cast<unsigned char>(text[0]) >= 0x20;
  };
  // A shortcut (Control+A) types nothing, yet its key is still the
  // character the key bears, as the page expects to read it.
  const std::string character = Utf16CharToUtf8(event.character);
  const std::string unmodified = Utf16CharToUtf8(event.unmodified_character);
  // The order decides the name: Shift+A reads "A" from the character although the unmodified one
  // is "a".
  input.key = printable(character)    ? character
              : printable(unmodified) ? unmodified
                                      : KeyName(event.windows_key_code);
  return input;
}

dt::MouseInput MouseClickInputFor(const CefMouseEvent& event,
                                  cef_mouse_button_type_t type,
                                  bool mouse_up,
                                  int click_count,
                                  double zoom_factor) {
  dt::MouseInput input = MouseInputAt(
      event,
      mouse_up ? dt::MouseEventType::kReleased : dt::MouseEventType::kPressed,
      zoom_factor);
  // Any type other than left or middle counts as right.
  input.button = type == MBT_LEFT     ? dt::MouseButton::kLeft
                 : type == MBT_MIDDLE ? dt::MouseButton::kMiddle
                                      : dt::MouseButton::kRight;
  // Taken from the event's flags alone: the button being pressed is included only if the caller
  // has set its flag.
  input.buttons = InputButtons(event.modifiers);
  input.click_count = click_count;
  return input;
}

dt::MouseInput MouseMoveInputFor(const CefMouseEvent& event,
                                 double zoom_factor) {
  dt::MouseInput input =
      MouseInputAt(event, dt::MouseEventType::kMoved, zoom_factor);
  input.buttons = InputButtons(event.modifiers);
  return input;
}

dt::MouseInput MouseWheelInputFor(const CefMouseEvent& event,
                                  int delta_x,
                                  int delta_y,
                                  double zoom_factor) {
  dt::MouseInput input =
      MouseInputAt(event, dt::MouseEventType::kWheel, zoom_factor);
  // Only the sign changes: the deltas are not divided by the zoom factor as the position is. Held
  // buttons are not filled in for a wheel event.
  input.delta_x = -delta_x;
  input.delta_y = -delta_y;
  return input;
}

}  // namespace tsq_platform::cef_engine
