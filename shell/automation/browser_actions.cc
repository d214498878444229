/*
 * Plays script steps into the main browser of an AutomationHost as CEF mouse, wheel, key and text
 * events. A mouse step works out its target from a page point, a control looked up by id or the
 * current pointer, converts it to device pixels, sends the event and then sleeps so the page can
 * settle. The pointer position and the held button are file-level state shared by all mouse
 * actions, so the outcome of a step depends on the steps before it. Clicks and wheel turns bring
 * the pointer to their target by running a nested MouseMoveAction. Control lookups are synchronous
 * messages to the page, retried until a control with a size turns up or playback is stopped.
 */
#include "shell/automation/browser_actions.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"

#include "shell/automation/automation.h"
#include "shell/automation/playback_stop.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/logging.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::automation {

// KeyboardAction uses its SystemKeyId directly as the index, so the rows must stay in the order of
// that enum. If kSystemKeyCount grows without a row being added, the new entry is silently 0.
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

// The event flag of each button, indexed by cef_mouse_button_type_t.
constexpr int kButtonFlags[] = {EVENTFLAG_LEFT_MOUSE_BUTTON,
                                EVENTFLAG_MIDDLE_MOUSE_BUTTON,
                                EVENTFLAG_RIGHT_MOUSE_BUTTON};

constexpr int kClickSettleMs = 100;
// An up-click adds up three pauses: 200 ms in its closing move, these 200 ms and the 100 ms of any
// click, 500 ms in all.
constexpr int kUpClickSettleMs = 200;
constexpr int kMoveSettleMs = 200;
constexpr int kGlideStepMs = 80;
// Twelve steps mean eleven moves in between, so the longest glide takes 11 * 80 = 880 ms before
// the final move and its own 200 ms pause.
constexpr int kGlideMaxSteps = 12;
constexpr int kKeySettleMs = 20;
constexpr int kWheelSettleMs = 20;

// A -1 in either coordinate counts as not set.
bool CurrentPositionIsSet() {
  return g_current_mouse_position_.x != -1 &&
         g_current_mouse_position_.y != -1;
}

// The main browser's host; null (with nothing logged) when the client, the
// browser or the host is missing.
CefRefPtr<CefBrowserHost> MainHost(
    const scoped_refptr<cef_objects::AutomationHost>& client) {
  if (!client)
    return nullptr;
  CefRefPtr<CefBrowser> browser = client->cef_main_browser();
  if (!browser)
    return nullptr;
  return browser->GetHost();
}

// A page point in device pixels of the view: below the toolbar, zoomed,
// each coordinate truncated toward zero.
geometry::Point ToDevice(geometry::Point point, int toolbar, double zoom) {
  // The toolbar height is added before zooming, so it is scaled too. With toolbar 40 and zoom 1.5,
  // page point (10, 21) becomes (15, 91): 61 * 1.5 is 91.5, cut to 91.
  return {static_cast<int>(point.x * zoom),
          static_cast<int>((toolbar + point.y) * zoom)};
}

// Glides the pointer to `target` (device pixels) with the given modifiers,
// as a move action built for it does.
bool MoveTo(BrowserActionBase* owner,
            scoped_refptr<cef_objects::AutomationHost> client,
            geometry::Point target,
            unsigned modifiers) {
  MouseMoveAction move(target, kMouseMoveAbsolute, modifiers);
  // The target has already been converted; without this the move would add the toolbar and zoom a
  // second time.
  move.set_device_coordinates(true);
  // The nested move's pauses go through the action that started it.
  move.set_sleep_override(owner);
  return move.PerformAction(std::move(client));
}

// A number read from a lookup answer: an int, or a double truncated.
int ReadAnswerNumber(CefRefPtr<CefListValue> args, size_t index) {
  if (args->GetType(index) == VTYPE_INT)
    return args->GetInt(index);
  return static_cast<int>(args->GetDouble(index));
}

// Turns a requested offset into one inside the control. For an extent of 50 the centre is 25 and
// an offset of 80 becomes 50. The inner max keeps the upper bound from falling below 0, since
// std::clamp is undefined when its bounds are reversed.
int ClampOffset(int offset, int extent) {
  if (offset == kControlCentre)
    return extent / 2;
  return std::clamp(offset, 0, std::max(extent, 0));
}

// The character a key types, for the key event's text: printable ASCII and
// Enter only; other keys (arrows, Delete, Backspace, Tab, Escape, function
// keys) type nothing of their own.
char16_t TypedCharacter(char16_t character) {
  if (character == '\r' || (character >= 0x20 && character < 0x7F))
    return character;
  return 0;
}

}  // namespace

// The result is built up from 0, so bits of the script's modifiers other than these keys do not
// reach the key event.
uint32_t KeyEventModifiers(unsigned modifiers) {
  uint32_t flags = 0;
  if (modifiers & kShiftModifier)
    flags |= EVENTFLAG_SHIFT_DOWN;
  // On Linux the shortcut key of control_command (and of command) is
  // Control.
  if (modifiers & (kControlModifier | kCommandModifier))
    flags |= EVENTFLAG_CONTROL_DOWN;
  if (modifiers & kAltModifier)
    flags |= EVENTFLAG_ALT_DOWN;
  return flags;
}

void BrowserActionBase::PlatformSleep(unsigned ms) {
  if (sleep_override_)
    sleep_override_->PlatformSleep(ms);
  else
    PlaybackStop::SleepOnCurrent(ms);
}

// Changes only the remembered position and sends no event. The next glide starts from here, and a
// relative move is measured from here.
void BrowserActionBase::SetCurrentMousePosition(int x, int y) {
  g_current_mouse_position_ = {x, y};
}

// After this a relative move, or an up-click or wheel turn at the current position, fails until
// another action places the pointer.
void BrowserActionBase::ResetCurrentMousePosition() {
  g_current_mouse_position_ = {-1, -1};
}

// Sends no button-up to the page; it only stops later moves from carrying the button flag.
void BrowserActionBase::ResetCurrentMouseDown() {
  g_current_mouse_button_down = 0;
}

bool SleepAction::PerformAction(scoped_refptr<cef_objects::AutomationHost>) {
  PlatformSleep(duration_ms_);
  return true;
}

// Leaves the id empty, which is how PerformAction in the mouse actions tells a plain point from a
// control to look up.
ControlLookupAction::ControlLookupAction() = default;

// A null id is stored as an empty one, so the action then behaves as one without a control.
ControlLookupAction::ControlLookupAction(const char* automation_id,
                                         geometry::Point offset)
    : automation_id_(automation_id ? automation_id : ""),
      offset_x_(offset.x),
      offset_y_(offset.y),
      retries_(kControlRetries),
      retry_wait_ms_(kControlRetryWaitMs) {}

// Asks the page for the control's rectangle and writes the chosen point inside it to out, which is
// left alone on failure. The callers still zoom that point but add no toolbar height to it. The
// calling thread is held up while it waits for answers and between attempts.
bool ControlLookupAction::PerformControlLookup(
    scoped_refptr<cef_objects::AutomationHost> client,
    geometry::Point* out) {
  if (!client || !out || automation_id_.empty()) {
    TSQ_LOG(ERROR) << kLogPrefix << "Invalid ControlLookupAction properties";
    return false;
  }
  TSQ_LOG(INFO) << kLogPrefix << "Control location lookup started for "
                << automation_id_;
  // Retries come on top of the first attempt: 3 retries give 4 attempts, and 0 or less gives one.
  const int attempts = retries_ > 0 ? retries_ + 1 : 1;
  int left = 0, top = 0, width = 0, height = 0;
  bool found = false;
  // A stop ends the look-up between attempts; a control that never appears
  // would otherwise keep a stopped script alive for a minute.
  for (int attempt = 1;
       attempt <= attempts && !found && !PlaybackStop::CurrentRequested();
       ++attempt) {
    CefRefPtr<CefProcessMessage> request =
        client->CreateProcessMessage(cef_objects::messages::kInitiateControlLookup);
    request->GetArgumentList()->SetString(0, automation_id_);
    cef_objects::SynchronousIPCMessage message(request);
    // Without a positive override the message keeps its own default timeout.
    if (lookup_timeout_ms_ > 0)
      message.timeout_ms = lookup_timeout_ms_;
    client->SendSynchronousIPCMessage(&message);
    PlaybackStop::WaitForResponseOnCurrent(&message);
    // The message lives on this loop's stack, so the client must let go of it before the attempt
    // ends, after a timeout as well as after an answer.
    client->ClearPendingSynchronousIPCMessage(&message);
    if (message.timed_out) {
      TSQ_LOG(WARNING) << kLogPrefix << "  Control location lookup timed out";
    } else {
      CefRefPtr<CefListValue> args;
      {
        // The response is shared with the code that delivers it, so it is read under the message's
        // lock. The reference taken here keeps the list alive once the lock is released.
        core::MutexLock lock(&message.mutex);
        if (message.response)
          args = message.response->GetArgumentList();
      }
      if (args) {
        // The rectangle starts at index 1; index 0 of the answer is not used here.
        left = ReadAnswerNumber(args, 1);
        top = ReadAnswerNumber(args, 2);
        width = ReadAnswerNumber(args, 3);
        height = ReadAnswerNumber(args, 4);
      } else {
        TSQ_LOG(ERROR) << kLogPrefix
                       << "Control location lookup response did not contain "
                          "the correct arguments.";
        // Zeros make the test below fail, so a malformed answer is retried in the same way as an
        // empty rectangle.
        left = top = width = height = 0;
      }
      found = width != 0 && height != 0;
      if (!found) {
        TSQ_LOG(WARNING) << kLogPrefix
                         << "  Control location lookup returned an empty"
                         << " rect";
      }
    }
    // There is no wait after the last attempt, as nothing follows it.
    if (!found && attempt < attempts) {
      TSQ_LOG(WARNING) << kLogPrefix
                       << "   Control location lookup being retried for "
                       << automation_id_;
      if (retry_wait_ms_ > 0)
        PlaybackStop::SleepOnCurrent(retry_wait_ms_);
    }
  }
  // A stop request that ends the loop early arrives here too and is reported as a control that was
  // not found.
  if (!found) {
    TSQ_LOG(ERROR) << kLogPrefix << "Control location lookup failed for id "
                   << automation_id_ << ". No control found.";
    return false;
  }
  TSQ_LOG(INFO) << kLogPrefix << "Control location lookup returned left="
                << left << " top=" << top << " width=" << width
                << " height=" << height;
  // For a control at left 100 with width 50, the centre gives x = 125 and an offset of 80 gives
  // 150, the right edge.
  out->x = left + ClampOffset(offset_x_, width);
  out->y = top + ClampOffset(offset_y_, height);
  return true;
}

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

// The offset is also kept as point_. A successful lookup overwrites it; with an empty id it is
// used as a page point.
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

// Point and modifiers are worked out in the members themselves, so after a run point_ holds device
// pixels. Running the same object again would convert that value once more unless a lookup
// replaces it.
bool MouseClickAction::PerformAction(
    scoped_refptr<cef_objects::AutomationHost> client) {
  CefRefPtr<CefBrowserHost> host = MainHost(client);
  if (!host)
    return false;
  int toolbar = client->GetDevToolbarHeight();
  double zoom = client->GetBrowserZoomScale();
  if (!automation_id().empty()) {
    geometry::Point found;
    if (!PerformControlLookup(client, &found))
      return false;
    point_ = found;
    toolbar = 0;
  }
  // Only an up-click understands kCurrentMousePosition; a down-click treats the same value as
  // ordinary coordinates.
  if (click_type_ == kMouseButtonUp && point_ == kCurrentMousePosition) {
    if (!CurrentPositionIsSet()) {
      TSQ_LOG(ERROR) << kLogPrefix
                     << "Cannot mouse up at current mouse position. The "
                        "current mouse position has not been initialized.";
      return false;
    }
    // The remembered position is already in device pixels, so toolbar 0 and zoom 1 let ToDevice
    // pass it through unchanged.
    point_ = g_current_mouse_position_;
    toolbar = 0;
    zoom = 1.0;
  }
  point_ = ToDevice(point_, toolbar, zoom);
  if (send_mouse_moves_ && !(g_current_mouse_position_ == point_) &&
      !MoveTo(this, client, point_, modifiers_)) {
    return false;
  }
  // Guards the index into kButtonFlags. A button outside the range is still sent, but without a
  // flag and without being remembered as held.
  const bool has_button_flag = button_ >= MBT_LEFT && button_ <= MBT_RIGHT;
  // Added only after the glide above, so the approach to the target is not sent as a drag with
  // this button.
  if (click_type_ == kMouseButtonDown && has_button_flag)
    modifiers_ |= kButtonFlags[button_];
  CefMouseEvent event;
  event.x = point_.x;
  event.y = point_.y;
  event.modifiers = modifiers_;
  host->SendMouseClickEvent(event, button_, click_type_ == kMouseButtonUp,
                            click_count_);
  g_current_mouse_position_ = point_;
  if (click_type_ == kMouseButtonUp) {
    // Must come before the closing move, which would otherwise pick up the flag and look like a
    // drag after the release. That move goes nowhere and sends a single event at the click point.
    g_current_mouse_button_down = 0;
    if (!MoveTo(this, client, point_, modifiers_))
      return false;
    PlatformSleep(kUpClickSettleMs);
  } else if (has_button_flag) {
    g_current_mouse_button_down = kButtonFlags[button_];
  }
  PlatformSleep(kClickSettleMs);
  return true;
}

MouseMoveAction::MouseMoveAction(geometry::Point point,
                                 MouseMoveType move_type,
                                 unsigned modifiers)
    : point_(point), modifiers_(modifiers), move_type_(move_type) {}

// The move is absolute because a lookup yields a position, not a distance; the lookup replaces the
// (0, 0) given here.
MouseMoveAction::MouseMoveAction(const char* automation_id,
                                 geometry::Point offset,
                                 unsigned modifiers)
    : ControlLookupAction(automation_id, offset),
      point_({0, 0}),
      modifiers_(modifiers),
      move_type_(kMouseMoveAbsolute) {}

bool MouseMoveAction::PerformAction(
    scoped_refptr<cef_objects::AutomationHost> client) {
  CefRefPtr<CefBrowserHost> host = MainHost(client);
  if (!host)
    return false;
  // Checked before anything is sent, because a relative move has no meaning without a starting
  // point.
  if (move_type_ == kMouseMoveRelative && !CurrentPositionIsSet()) {
    TSQ_LOG(ERROR) << kLogPrefix << "The first mouse move cannot be relative.";
    return false;
  }
  double scale = 1.0;
  int toolbar = 0;
  if (!device_coordinates_) {
    toolbar = client->GetDevToolbarHeight();
    scale = client->GetBrowserZoomScale();
  }
  if (!automation_id().empty()) {
    geometry::Point found;
    if (!PerformControlLookup(client, &found))
      return false;
    point_ = found;
    toolbar = 0;
  }
  // Only the distance is zoomed, as the start is in device pixels already, and the toolbar plays
  // no part. From (100, 100), a move by (10, -5) at zoom 1.5 ends at (115, 93).
  if (move_type_ == kMouseMoveRelative) {
    point_ = {g_current_mouse_position_.x + static_cast<int>(point_.x * scale),
              g_current_mouse_position_.y + static_cast<int>(point_.y * scale)};
  } else {
    point_ = ToDevice(point_, toolbar, scale);
  }
  modifiers_ |= g_current_mouse_button_down;
  CefMouseEvent event;
  event.modifiers = modifiers_;
  // Without a known start there is nothing to glide from, so the pointer jumps straight to the
  // target.
  if (CurrentPositionIsSet()) {
    const geometry::Point from = g_current_mouse_position_;
    const int dx = point_.x - from.x;
    const int dy = point_.y - from.y;
    // Squaring as double avoids int overflow for far-apart points.
    const int distance = static_cast<int>(std::sqrt(double(dx) * dx +
                                                    double(dy) * dy));
    if (distance >= 2) {
      // Short distances get one step per pixel. From (0, 0) to (30, 40) the distance is 50, so 12
      // steps are used and the sixth lands on (15, 20). The loop stops one short because the exact
      // target is sent after it, free of rounding.
      const int steps = std::min(distance, kGlideMaxSteps);
      for (int i = 1; i < steps; ++i) {
        const double part = static_cast<double>(i) / steps;
        event.x = from.x + static_cast<int>(part * dx + 0.5);
        event.y = from.y + static_cast<int>(part * dy + 0.5);
        host->SendMouseMoveEvent(event, false);
        PlatformSleep(kGlideStepMs);
      }
    }
  }
  event.x = point_.x;
  event.y = point_.y;
  host->SendMouseMoveEvent(event, false);
  g_current_mouse_position_ = point_;
  PlatformSleep(kMoveSettleMs);
  return true;
}

MouseWheelAction::MouseWheelAction(geometry::Point point,
                                   geometry::Point delta,
                                   unsigned modifiers)
    : point_(point),
      modifiers_(modifiers),
      delta_x_(delta.x),
      delta_y_(delta.y) {}

// Turns the wheel at a page point or, for kCurrentMousePosition, wherever the pointer is, after
// gliding there if needed. The remembered button is left as it was.
bool MouseWheelAction::PerformAction(
    scoped_refptr<cef_objects::AutomationHost> client) {
  CefRefPtr<CefBrowserHost> host = MainHost(client);
  if (!host)
    return false;
  int toolbar = client->GetDevToolbarHeight();
  double zoom = client->GetBrowserZoomScale();
  if (point_ == kCurrentMousePosition) {
    if (!CurrentPositionIsSet()) {
      TSQ_LOG(ERROR) << kLogPrefix
                     << "Cannot MouseWheel at current mouse position. The "
                        "current mouse position has not been initialized.";
      return false;
    }
    point_ = g_current_mouse_position_;
    toolbar = 0;
    zoom = 1.0;
  }
  point_ = ToDevice(point_, toolbar, zoom);
  if (!(g_current_mouse_position_ == point_) &&
      !MoveTo(this, client, point_, modifiers_)) {
    return false;
  }
  CefMouseEvent event;
  event.x = point_.x;
  event.y = point_.y;
  event.modifiers = modifiers_;
  // The deltas are passed on as given; unlike the point, they are not zoomed.
  host->SendMouseWheelEvent(event, delta_x_, delta_y_);
  g_current_mouse_position_ = point_;
  PlatformSleep(kWheelSettleMs);
  return true;
}

// With kSystemKeyNone set, PerformAction derives the key code from the character; the other
// constructor has it read from the table.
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

// Translates the key twice, first to a Windows code and then to a Mac code plus the characters it
// types, and sends at most one event. A character action, or a key without a Mac code, sends
// nothing but still pauses and returns true.
bool KeyboardAction::PerformAction(
    scoped_refptr<cef_objects::AutomationHost> client) {
  CefRefPtr<CefBrowserHost> host = MainHost(client);
  if (!host)
    return false;
  unsigned long lookup_flags =
      (modifiers_ & kShiftModifier) ? kMacShiftKeyMask : 0;
  KeyboardCode windows_code = 0;
  if (system_key_ != kSystemKeyNone) {
    windows_code = kSystemKeyboardCodes[system_key_];
  } else {
    bool needs_shift = false;
    windows_code = KeyboardCodeForTsqChar(character_, &needs_shift);
    if (needs_shift) {
      // Both settings are needed: the lookup flag selects the shifted character, and the modifier
      // tells the page that Shift is down.
      lookup_flags = kMacShiftKeyMask;
      modifiers_ |= kShiftModifier;
    }
  }
  char16_t shifted = 0;
  char16_t plain = 0;
  const int mac_code =
      MacKeyCodeForWindowsKeyCode(windows_code, lookup_flags, &shifted, &plain);
  // Keys go to the main browser alone, never to whatever window has the
  // desktop's focus; a key without a code posts nothing.
  if (key_action_ != kKeyActionCharacter && mac_code >= 0) {
    CefKeyEvent event;
    event.type = key_action_ == kKeyActionDown ? KEYEVENT_KEYDOWN
                                               : KEYEVENT_KEYUP;
    event.modifiers = KeyEventModifiers(modifiers_);
    event.windows_key_code = windows_code;
    event.native_key_code = mac_code;
    // A shortcut types nothing: with Control or Alt held the key is a
    // command to the page, not text.
    const bool shortcut =
        (event.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)) != 0;
    // A control shortcut has character 0 here, while unmodified_character below still names the
    // plain key.
    event.character =
        shortcut ? 0 : TypedCharacter(lookup_flags ? shifted : plain);
    event.unmodified_character = TypedCharacter(plain);
    // A key-down without text goes out as a raw key-down, so a shortcut's letter is not typed into
    // the page. Key-ups keep their type.
    if (event.type == KEYEVENT_KEYDOWN && event.character == 0)
      event.type = KEYEVENT_RAWKEYDOWN;
    host->SendKeyEvent(event);
  }
  PlatformSleep(kKeySettleMs);
  return true;
}

// Hands over the whole text in one call instead of key by key, so neither the key tables nor
// modifiers are involved.
bool InsertTextAction::PerformAction(
    scoped_refptr<cef_objects::AutomationHost> client) {
  CefRefPtr<CefBrowserHost> host = MainHost(client);
  if (!host)
    return false;
  host->InsertText(text_);
  PlatformSleep(kKeySettleMs);
  return true;
}

}  // namespace tsq_shell::automation
