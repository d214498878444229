/*
 * Turns the parameter text of the mouse script commands into browser actions; nothing is sent to a
 * browser while parsing. Each command splits its text at the commas, checks the number of pieces
 * and reads them by position, with optional ones at the end. Commands that press or release at a
 * point share one builder and those that click a control share another, differing only in the
 * flags and click count they pass. Actions are appended once all pieces have been accepted, in the
 * order they are to be played, so a refused text leaves no half-built gesture.
 */
#include "shell/automation/mouse_commands.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/automation/automation.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::automation {

namespace {

using Actions = std::vector<std::unique_ptr<BrowserActionBase>>;

// The parameters, split at every comma and not trimmed; none for an empty
// text.
std::vector<std::string> SplitParameters(const char* text) {
  std::vector<std::string> pieces;
  core::SplitString(text, ',', &pieces);
  return pieces;
}

// The whole piece is compared, ignoring case but not blanks. On false the button is left unset, so
// callers must stop there.
bool ParseButton(const std::string& piece, cef_mouse_button_type_t* button) {
  const char* name = piece.c_str();
  if (core::CompareStringsNoCase(name, "left") == 0)
    *button = MBT_LEFT;
  else if (core::CompareStringsNoCase(name, "middle") == 0)
    *button = MBT_MIDDLE;
  else if (core::CompareStringsNoCase(name, "right") == 0)
    *button = MBT_RIGHT;
  else
    return false;
  return true;
}

// Follows the script's integer rules: a leading blank is accepted and a trailing one is not, so
// "5, 10" reads well while "5 ,10" is refused.
bool ParseInteger(const std::string& piece, int* value) {
  return ParseScriptIntegerString(piece.c_str(), value);
}

// The optional modifiers at `index`; 0 when the parameters end before it.
bool ParseOptionalModifiers(const std::vector<std::string>& pieces,
                            size_t index,
                            int* modifiers) {
  *modifiers = 0;
  // The size test comes first, so a missing piece is never indexed and leaves the modifiers at 0.
  return index >= pieces.size() ||
         ParseKeyModifiersString(pieces[index].c_str(), modifiers);
}

// A control id loses every blank; false when nothing is left.
bool ParseControlId(const std::string& piece, std::string* id) {
  *id = piece;
  // Blanks inside the id go too: " menu edit" becomes "menuedit".
  core::RemoveCharactersFromString(id, ' ');
  return !id->empty();
}

// A negative page point, other than -1, -1 where `current_allowed`, is an
// error of the script.
bool CheckPoint(geometry::Point point, bool current_allowed) {
  // Both coordinates must be 0 or more. The pair -1, -1 is accepted only as a whole, so -1, 5 is
  // refused even where the current position is allowed.
  if (point.x >= 0 && point.y >= 0)
    return true;
  if (current_allowed && point.x == -1 && point.y == -1)
    return true;
  TSQ_LOG(ERROR) << kLogPrefix << "Invalid mouse coordinates in script."
                 << point.x << ", " << point.y;
  return false;
}

std::unique_ptr<BrowserActionBase> Click(geometry::Point point,
                                         cef_mouse_button_type_t button,
                                         MouseClickType type,
                                         int click_count,
                                         int modifiers) {
  return std::make_unique<MouseClickAction>(point, button, type, click_count,
                                            static_cast<unsigned>(modifiers));
}

std::unique_ptr<BrowserActionBase> ClickOnControl(
    const std::string& id,
    geometry::Point offset,
    cef_mouse_button_type_t button,
    MouseClickType type,
    int click_count,
    int modifiers) {
  return std::make_unique<MouseClickAction>(id.c_str(), offset, button, type,
                                            click_count,
                                            static_cast<unsigned>(modifiers));
}

// button, x, y[, modifiers]: a press and/or a release at the point. Where
// `current_allowed`, the point -1, -1 means the current mouse position.
Actions ButtonPointActions(const char* text,
                           bool current_allowed,
                           bool press,
                           bool release,
                           int click_count) {
  // The conditions below run left to right and stop at the first failure, so the point is checked
  // only after both coordinates have been read, and the button is used only once it has been set.
  const std::vector<std::string> pieces = SplitParameters(text);
  cef_mouse_button_type_t button;
  geometry::Point point;
  int modifiers = 0;
  if (pieces.size() < 3 || pieces.size() > 4 ||
      !ParseButton(pieces[0], &button) || !ParseInteger(pieces[1], &point.x) ||
      !ParseInteger(pieces[2], &point.y) ||
      !CheckPoint(point, current_allowed) ||
      !ParseOptionalModifiers(pieces, 3, &modifiers)) {
    // An empty list stands for refused parameters; callers pass it to AppendActions and return
    // that result.
    return {};
  }
  // The script writes the current position as -1, -1, but the actions use a constant of their own
  // for it, so the pair is translated here. Where the current position is not allowed, CheckPoint
  // has already refused the pair.
  if (point.x == -1 && point.y == -1)
    point = kCurrentMousePosition;
  Actions actions;
  // The press must come before the release, since actions are played in list order.
  if (press)
    actions.push_back(
        Click(point, button, kMouseButtonDown, click_count, modifiers));
  if (release)
    actions.push_back(
        Click(point, button, kMouseButtonUp, click_count, modifiers));
  return actions;
}

// How a control click ends: with the button still held, with a release wherever the pointer is by
// then, or with a release aimed at the control itself.
enum class Release {
  kNone,
  kAtCurrentPosition,
  kOnControl,
};

// button, id[, x offset[, y offset[, modifiers]]]: a press on the control
// (when `press_on_control`) and the release `release` asks for.
Actions ControlClickActions(const char* text,
                            bool press_on_control,
                            Release release,
                            int click_count) {
  const std::vector<std::string> pieces = SplitParameters(text);
  cef_mouse_button_type_t button;
  std::string id;
  // Each offset is replaced separately, so "left,ok" aims at the centre, while "left,ok,5" uses 5
  // across and keeps the centre value for the other direction.
  geometry::Point offset = {kControlCentre, kControlCentre};
  int modifiers = 0;
  // Pieces are optional only from the end: modifiers are read from the fifth piece, so giving them
  // means giving both offsets first.
  if (pieces.size() < 2 || pieces.size() > 5 ||
      !ParseButton(pieces[0], &button) || !ParseControlId(pieces[1], &id) ||
      (pieces.size() > 2 && !ParseInteger(pieces[2], &offset.x)) ||
      (pieces.size() > 3 && !ParseInteger(pieces[3], &offset.y)) ||
      !ParseOptionalModifiers(pieces, 4, &modifiers)) {
    return {};
  }
  Actions actions;
  if (press_on_control) {
    actions.push_back(ClickOnControl(id, offset, button, kMouseButtonDown,
                                     click_count, modifiers));
  }
  // After the press the pointer is already on the control, so this release needs neither the id
  // nor the offset.
  if (release == Release::kAtCurrentPosition) {
    actions.push_back(Click(kCurrentMousePosition, button, kMouseButtonUp,
                            click_count, modifiers));
  } else if (release == Release::kOnControl) {
    actions.push_back(ClickOnControl(id, offset, button, kMouseButtonUp,
                                     click_count, modifiers));
  }
  return actions;
}

}  // namespace

// Press only, so the button stays down until a later command releases it. The point -1, -1 is
// refused here.
bool MouseDown::ParseParameters(const char* text) {
  return AppendActions(ButtonPointActions(text, false, true, false, 1));
}

// Accepts two forms. "left" alone releases at the current position without modifiers; otherwise a
// full point is needed, where -1, -1 again means the current position. Two pieces, or none, fall
// through to the shared builder, which refuses fewer than three.
bool MouseUp::ParseParameters(const char* text) {
  const std::vector<std::string> pieces = SplitParameters(text);
  if (pieces.size() == 1) {
    cef_mouse_button_type_t button;
    if (!ParseButton(pieces[0], &button))
      return false;
    AppendAction(Click(kCurrentMousePosition, button, kMouseButtonUp, 1, 0));
    return true;
  }
  return AppendActions(ButtonPointActions(text, true, false, true, 1));
}

// Coordinates do not go through CheckPoint, because a relative move may be negative:
// "-10,5,relative" is valid. Without a third piece the move is absolute.
bool MouseMove::ParseParameters(const char* text) {
  const std::vector<std::string> pieces = SplitParameters(text);
  geometry::Point point;
  MouseMoveType move_type = kMouseMoveAbsolute;
  int modifiers = 0;
  if (pieces.size() < 2 || pieces.size() > 4 ||
      !ParseInteger(pieces[0], &point.x) ||
      !ParseInteger(pieces[1], &point.y)) {
    return false;
  }
  if (pieces.size() > 2) {
    // The move type loses its blanks before the comparison, so "10, 20, relative" works, unlike a
    // button name with a blank before it. Modifiers come fourth, so they need the type written
    // out.
    std::string type = pieces[2];
    core::RemoveCharactersFromString(&type, ' ');
    if (core::CompareStringsNoCase(type.c_str(), "relative") == 0)
      move_type = kMouseMoveRelative;
    else if (core::CompareStringsNoCase(type.c_str(), "absolute") != 0)
      return false;
  }
  if (!ParseOptionalModifiers(pieces, 3, &modifiers))
    return false;
  AppendAction(std::make_unique<MouseMoveAction>(
      point, move_type, static_cast<unsigned>(modifiers)));
  return true;
}

// With no button in front, the id is the first piece and each later piece sits one place earlier
// than in the control clicks.
bool MouseMoveToControl::ParseParameters(const char* text) {
  const std::vector<std::string> pieces = SplitParameters(text);
  std::string id;
  geometry::Point offset = {kControlCentre, kControlCentre};
  int modifiers = 0;
  if (pieces.empty() || pieces.size() > 4 || !ParseControlId(pieces[0], &id) ||
      (pieces.size() > 1 && !ParseInteger(pieces[1], &offset.x)) ||
      (pieces.size() > 2 && !ParseInteger(pieces[2], &offset.y)) ||
      !ParseOptionalModifiers(pieces, 3, &modifiers)) {
    return false;
  }
  AppendAction(std::make_unique<MouseMoveAction>(
      id.c_str(), offset, static_cast<unsigned>(modifiers)));
  return true;
}

bool MouseClick::ParseParameters(const char* text) {
  return AppendActions(ButtonPointActions(text, false, true, true, 1));
}

// A double click is one press and one release that both carry a click count of 2, not two separate
// pairs.
bool MouseDoubleClick::ParseParameters(const char* text) {
  return AppendActions(ButtonPointActions(text, false, true, true, 2));
}

bool MouseDrag::ParseParameters(const char* text) {
  const std::vector<std::string> pieces = SplitParameters(text);
  cef_mouse_button_type_t button;
  geometry::Point from;
  geometry::Point to;
  int modifiers = 0;
  // Both points are read before anything is appended, so a bad end point cannot leave a press
  // without its release.
  if (pieces.size() < 5 || pieces.size() > 6 ||
      !ParseButton(pieces[0], &button) || !ParseInteger(pieces[1], &from.x) ||
      !ParseInteger(pieces[2], &from.y) || !ParseInteger(pieces[3], &to.x) ||
      !ParseInteger(pieces[4], &to.y) ||
      !ParseOptionalModifiers(pieces, 5, &modifiers)) {
    return false;
  }
  // The release glides the pointer from the press with the button held,
  // which makes the drag.
  AppendAction(Click(from, button, kMouseButtonDown, 1, modifiers));
  AppendAction(Click(to, button, kMouseButtonUp, 1, modifiers));
  return true;
}

// The release goes to the current position and not to the control, so the control is targeted
// once, by the press.
bool MouseClickControl::ParseParameters(const char* text) {
  return AppendActions(
      ControlClickActions(text, true, Release::kAtCurrentPosition, 1));
}

bool MouseDoubleClickControl::ParseParameters(const char* text) {
  return AppendActions(
      ControlClickActions(text, true, Release::kAtCurrentPosition, 2));
}

// As with the double click, the count of 3 travels on a single press and release.
bool MouseTripleClickControl::ParseParameters(const char* text) {
  return AppendActions(
      ControlClickActions(text, true, Release::kAtCurrentPosition, 3));
}

// Leaves the button held, which lets a script put moves between this press and a later release.
bool MouseDownOnControl::ParseParameters(const char* text) {
  return AppendActions(ControlClickActions(text, true, Release::kNone, 1));
}

// Sends no press, so it ends a press made by an earlier command, possibly on another control.
bool MouseUpOnControl::ParseParameters(const char* text) {
  return AppendActions(
      ControlClickActions(text, false, Release::kOnControl, 1));
}

// Only the point is range-checked; the deltas may be negative, as their sign gives the direction.
// "-1,-1,0,-120" turns the wheel by -120 vertically at the current mouse position.
bool MouseWheel::ParseParameters(const char* text) {
  const std::vector<std::string> pieces = SplitParameters(text);
  geometry::Point point;
  geometry::Point delta;
  int modifiers = 0;
  if (pieces.size() < 4 || pieces.size() > 5 ||
      !ParseInteger(pieces[0], &point.x) ||
      !ParseInteger(pieces[1], &point.y) || !CheckPoint(point, true) ||
      !ParseInteger(pieces[2], &delta.x) ||
      !ParseInteger(pieces[3], &delta.y) ||
      !ParseOptionalModifiers(pieces, 4, &modifiers)) {
    return false;
  }
  // Same translation as for button points: the script's -1, -1 becomes the constant the actions
  // understand.
  if (point.x == -1 && point.y == -1)
    point = kCurrentMousePosition;
  AppendAction(std::make_unique<MouseWheelAction>(
      point, delta, static_cast<unsigned>(modifiers)));
  return true;
}

}  // namespace tsq_shell::automation
