#include "shell/automation/browser_actions.h"

#include "shell/automation/automation.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::automation {

const int kSystemKeyboardCodes[kSystemKeyCount] = {
    0,
    17,   // control
    18,   // option
    91,   // command
    16,   // shift
    38,   // up arrow
    40,   // down arrow
    37,   // left arrow
    39,   // right arrow
    36,   // home
    35,   // end
    46,   // delete
    8,    // backspace
    9,    // tab
    13,   // enter
    33,   // page up
    34,   // page down
    27,   // escape
    112,  // F1 to F12
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,
};

namespace {

// Where the last click, move or wheel action left the pointer, in device
// pixels; (-1, -1) until one did. Nothing resets it between scripts.
geometry::Point g_current_mouse_position_ = {-1, -1};
// The event flag of the button the last down-click pressed; 0 after an
// up-click. Moves carry it, which makes them drags.
int g_current_mouse_button_down = 0;

// Input into the browser is not wired in yet: the action fails rather than
// report a step it did not take.
bool InputUnavailable(const char* action) {
  TSQ_LOG(ERROR) << kLogPrefix << action
                 << " cannot be performed: browser input is not available.";
  return false;
}

}  // namespace

void BrowserActionBase::PlatformSleep(unsigned ms) {
  core::Sleep(ms);
}

void BrowserActionBase::SetCurrentMousePosition(int x, int y) {
  g_current_mouse_position_ = {x, y};
}

void BrowserActionBase::ResetCurrentMousePosition() {
  g_current_mouse_position_ = {-1, -1};
}

void BrowserActionBase::ResetCurrentMouseDown() {
  g_current_mouse_button_down = 0;
}

bool SleepAction::PerformAction(scoped_refptr<cef_objects::VelkorCefClient>) {
  PlatformSleep(duration_ms_);
  return true;
}

ControlLookupAction::ControlLookupAction() = default;

ControlLookupAction::ControlLookupAction(const char* automation_id,
                                         geometry::Point offset)
    : automation_id_(automation_id ? automation_id : ""),
      offset_x_(offset.x),
      offset_y_(offset.y),
      retries_(kControlRetries),
      retry_wait_ms_(kControlRetryWaitMs) {}

MouseClickAction::MouseClickAction(geometry::Point point,
                                   cef_mouse_button_type_t button,
                                   MouseClickType click_type,
                                   int click_count,
                                   unsigned modifiers)
    : point_(point),
      modifiers_(modifiers),
      button_(button),
      click_type_(click_type),
      click_count_(click_count) {}

MouseClickAction::MouseClickAction(const char* automation_id,
                                   geometry::Point offset,
                                   cef_mouse_button_type_t button,
                                   MouseClickType click_type,
                                   int click_count,
                                   unsigned modifiers)
    : ControlLookupAction(automation_id, offset),
      point_(offset),
      modifiers_(modifiers),
      button_(button),
      click_type_(click_type),
      click_count_(click_count) {}

bool MouseClickAction::PerformAction(
    scoped_refptr<cef_objects::VelkorCefClient>) {
  return InputUnavailable("Mouse click");
}

MouseMoveAction::MouseMoveAction(geometry::Point point,
                                 MouseMoveType move_type,
                                 unsigned modifiers)
    : point_(point), modifiers_(modifiers), move_type_(move_type) {}

MouseMoveAction::MouseMoveAction(const char* automation_id,
                                 geometry::Point offset,
                                 unsigned modifiers)
    : ControlLookupAction(automation_id, offset),
      point_({0, 0}),
      modifiers_(modifiers),
      move_type_(kMouseMoveAbsolute) {}

bool MouseMoveAction::PerformAction(
    scoped_refptr<cef_objects::VelkorCefClient>) {
  return InputUnavailable("Mouse move");
}

MouseWheelAction::MouseWheelAction(geometry::Point point,
                                   geometry::Point delta,
                                   unsigned modifiers)
    : point_(point),
      modifiers_(modifiers),
      delta_x_(delta.x),
      delta_y_(delta.y) {}

bool MouseWheelAction::PerformAction(
    scoped_refptr<cef_objects::VelkorCefClient>) {
  return InputUnavailable("Mouse wheel");
}

KeyboardAction::KeyboardAction(KeyAction key_action,
                               char character,
                               unsigned modifiers)
    : key_action_(key_action),
      character_(character),
      modifiers_(modifiers),
      system_key_(kSystemKeyNone) {}

KeyboardAction::KeyboardAction(KeyAction key_action,
                               SystemKeyId system_key,
                               unsigned modifiers)
    : key_action_(key_action),
      character_(0),
      modifiers_(modifiers),
      system_key_(system_key) {}

bool KeyboardAction::PerformAction(
    scoped_refptr<cef_objects::VelkorCefClient>) {
  return InputUnavailable("Key");
}

}  // namespace tsq_shell::automation
