/*
 * Turns a user's mouse and key input into the text of a playable script. An input monitor calls
 * the On...Input methods, which append entries to one list under entries_lock_; a click also asks
 * the web app which control lies under it. HandleStop() ends the monitoring, takes the list, sorts
 * it by time and passes it to FoldRecordedScript(). There four passes merge neighbouring entries
 * into shorter commands, and what remains is written out one command per line for the clipboard.
 */
#include "shell/automation/script_recorder.h"

#include <algorithm>
#include <utility>

#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"
#include "shell/automation/automation.h"
#include "shell/automation/engine_input_monitor.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"

namespace tsq_shell::automation {

namespace {

// A number in the answer may come as an integer or as a double. A double loses its fraction, so
// 12.7 becomes 12.
int ReadAnswerNumber(CefRefPtr<CefListValue> args, size_t index) {
  if (args->GetType(index) == VTYPE_INT)
    return args->GetInt(index);
  return static_cast<int>(args->GetDouble(index));
}

std::string Number(int value) {
  return std::to_string(value);
}

// ", <modifiers>" for non-zero modifiers.
std::string ModifierSuffix(int modifiers) {
  const std::string text = GetModifiersString(modifiers);
  return text.empty() ? std::string() : ", " + text;
}

// A key held down repeats its key-down. This keeps the first and drops further ones up to the
// key's release: down a, down a, down b, down a, up a becomes down a, down b, up a.
void FoldRepeatedKeyDowns(std::vector<ScriptRecordingEntry>* entries) {
  for (size_t i = 0; i + 1 < entries->size(); ++i) {
    const ScriptRecordingEntry& down = (*entries)[i];
    if (!down.IsKeyDown())
      continue;
    // Erasing moves the next entry into position j, so j advances only when nothing was erased.
    // The reference to entry i stays valid because erasing happens behind it.
    for (size_t j = i + 1; j < entries->size();) {
      const ScriptRecordingEntry& later = (*entries)[j];
      if (!later.IsSameKey(down)) {
        ++j;
        continue;
      }
      if (later.IsKeyUp())
        break;
      if (later.IsKeyDown()) {
        entries->erase(entries->begin() + j);
        continue;
      }
      ++j;
    }
  }
}

// Removes the modifier keys' own entries and writes what they held into the entries between them.
// Shift down, a down, a up, Shift up leaves a down and a up, both with the Shift flag.
void FoldModifierKeys(std::vector<ScriptRecordingEntry>* entries) {
  int held = 0;
  for (size_t i = 0; i < entries->size();) {
    ScriptRecordingEntry& entry = (*entries)[i];
    if (entry.IsModifierKeyType()) {
      const int flag = GetCefModifierFlag(entry.system_key);
      if (entry.IsKeyDown())
        held |= flag;
      else if (entry.IsKeyUp())
        held &= ~flag;
      entries->erase(entries->begin() + i);
      continue;
    }
    // The held flags replace an entry's own modifiers. With nothing held, the entry keeps the
    // modifiers it was recorded with.
    if (entry.type != ScriptRecordingEntry::kGenerated && held != 0)
      entry.set_modifiers(held);
    ++i;
  }
}

// Merges a key-down with the key-up directly behind it. Down a, up a becomes KeyPress('a'), while
// the overlapping down a, down b, up a, up b stays as four commands.
void FoldKeyPresses(std::vector<ScriptRecordingEntry>* entries) {
  for (size_t i = 0; i + 1 < entries->size(); ++i) {
    const ScriptRecordingEntry& down = (*entries)[i];
    const ScriptRecordingEntry& up = (*entries)[i + 1];
    if (!down.IsKeyDown() || !up.IsKeyUp() || !down.IsSameKey(up))
      continue;
    std::string text;
    // The modifiers must be exactly Command and Shift; with a further one the key is written as a
    // normal KeyPress.
    if (down.type == ScriptRecordingEntry::kKey && down.character == 'y' &&
        down.modifiers == (kCommandModifier | kShiftModifier)) {
      text = "SelectMenuItem(menu_edit|menu_edit_redo)";
    } else {
      text = "KeyPress(";
      text += down.type == ScriptRecordingEntry::kSystemKey
                  ? std::string(GetSysKeyText(down.system_key))
                  : std::string("'") + down.character + "'";
      text += ModifierSuffix(down.modifiers) + ")";
    }
    // The text is finished before the slot is overwritten, because down refers to that slot.
    ScriptRecordingEntry folded;
    folded.set_generated_command(text.c_str());
    (*entries)[i] = folded;
    entries->erase(entries->begin() + i + 1);
  }
}

// Merges a button press with the release directly behind it if both have the same button and the
// same control id, which is empty for both off a control.
void FoldClicks(std::vector<ScriptRecordingEntry>* entries) {
  for (size_t i = 0; i + 1 < entries->size(); ++i) {
    const ScriptRecordingEntry& down = (*entries)[i];
    const ScriptRecordingEntry& up = (*entries)[i + 1];
    if (!down.IsMouseDown() || !up.IsMouseUp() || down.button != up.button ||
        down.automation_id != up.automation_id) {
      continue;
    }
    const std::string button = GetMouseButtonText(down.button);
    const bool same_point = down.point == up.point;
    std::string text;
    // The id must begin with "tool_". Such a click becomes SelectTool without position or
    // modifiers, even if the mouse moved before the release.
    if (down.automation_id.rfind("tool_", 0) == 0) {
      text = "SelectTool(" + down.automation_id + ")";
    } else {
      if (!down.automation_id.empty()) {
        // Movement within one control has no merged form here, so the press and the release stay
        // separate commands.
        if (!same_point)
          continue;
        // The position is written relative to the control: a press at 120,45 on a control whose
        // left is 100 and top is 30 gives 20, 15. The command then still fits if the control has
        // moved.
        text = "MouseClickControl(" + button + ", " + down.automation_id +
               ", " + Number(down.point.x - down.rect.left) + ", " +
               Number(down.point.y - down.rect.top);
      } else if (same_point) {
        text = "MouseClick(" + button + ", " + Number(down.point.x) + ", " +
               Number(down.point.y);
      } else {
        // Off a control, a release at another point makes the pair a drag from the first point to
        // the second.
        text = "MouseDrag(" + button + ", " + Number(down.point.x) + ", " +
               Number(down.point.y) + ", " + Number(up.point.x) + ", " +
               Number(up.point.y);
      }
      text += ModifierSuffix(down.modifiers) + ")";
    }
    ScriptRecordingEntry folded;
    folded.set_generated_command(text.c_str());
    (*entries)[i] = folded;
    entries->erase(entries->begin() + i + 1);
  }
}

}  // namespace

// ---- ScriptRecordingEntry ----------------------------------------------------

void ScriptRecordingEntry::SetMouseClickEvent(geometry::Point at,
                                              cef_mouse_button_type_t which,
                                              MouseClickType type_of_click,
                                              std::string id,
                                              ControlRectangle control,
                                              int flags,
                                              int time) {
  *this = ScriptRecordingEntry();
  // The assignment above has reset all fields, so nothing of the entry's former content lingers
  // when a placeholder is filled a second time.
  type = kMouseClick;
  point = at;
  button = which;
  click_type = type_of_click;
  automation_id = std::move(id);
  rect = control;
  modifiers = flags;
  time_ms = time;
}

void ScriptRecordingEntry::SetMouseWheelEvent(geometry::Point at,
                                              geometry::Point delta,
                                              int flags,
                                              int time) {
  *this = ScriptRecordingEntry();
  type = kMouseWheel;
  point = at;
  wheel_delta = delta;
  modifiers = flags;
  time_ms = time;
}

void ScriptRecordingEntry::SetKeyEvent(KeyAction action,
                                       char c,
                                       int flags,
                                       int time) {
  *this = ScriptRecordingEntry();
  type = kKey;
  key_action = action;
  character = c;
  modifiers = flags;
  time_ms = time;
}

void ScriptRecordingEntry::SetSysKeyEvent(KeyAction action,
                                          SystemKeyId key,
                                          int flags,
                                          int time) {
  *this = ScriptRecordingEntry();
  type = kSystemKey;
  key_action = action;
  system_key = key;
  modifiers = flags;
  time_ms = time;
}

// The entry is reset before text is read, so text must not point into this entry's own strings.
void ScriptRecordingEntry::set_generated_command(const char* text) {
  *this = ScriptRecordingEntry();
  type = kGenerated;
  generated_command = text ? text : "";
}

bool ScriptRecordingEntry::IsMouseDown() const {
  return type == kMouseClick && click_type == kMouseButtonDown;
}

bool ScriptRecordingEntry::IsMouseUp() const {
  return type == kMouseClick && click_type == kMouseButtonUp;
}

bool ScriptRecordingEntry::IsKeyDown() const {
  return (type == kKey || type == kSystemKey) && key_action == kKeyActionDown;
}

bool ScriptRecordingEntry::IsKeyUp() const {
  return (type == kKey || type == kSystemKey) && key_action == kKeyActionUp;
}

bool ScriptRecordingEntry::IsModifierKeyType() const {
  return type == kSystemKey &&
         (system_key == kSystemKeyControl || system_key == kSystemKeyOption ||
          system_key == kSystemKeyShift);
}

// Compares the key alone, not action or modifiers, so a press matches its release. Entries that
// are not keys match nothing, not even themselves.
bool ScriptRecordingEntry::IsSameKey(const ScriptRecordingEntry& other) const {
  if (type != other.type)
    return false;
  if (type == kKey)
    return character == other.character;
  if (type == kSystemKey)
    return system_key == other.system_key;
  return false;
}

// Control, Option and Shift entries keep their modifiers unchanged. The range test depends on the
// order of the SystemKeyId values, with Control first and Shift last of the group.
void ScriptRecordingEntry::set_modifiers(int flags) {
  if (type == kSystemKey && system_key >= kSystemKeyControl &&
      system_key <= kSystemKeyShift) {
    return;
  }
  modifiers = flags;
}

std::string ScriptRecordingEntry::GetCommandText() const {
  std::string text;
  switch (type) {
    case kGenerated:
      return generated_command;
    case kMouseClick: {
      // Both an id and a non-empty rectangle are needed, as the offsets below are measured from
      // the rectangle. Otherwise the plain point is written.
      const bool on_control = !automation_id.empty() && !rect.empty();
      const char* method = GetMouseMethod(click_type, on_control);
      text = std::string(method ? method : "") + "(" +
             GetMouseButtonText(button) + ", ";
      if (on_control) {
        text += automation_id + ", " + Number(point.x - rect.left) + ", " +
                Number(point.y - rect.top);
      } else {
        text += Number(point.x) + ", " + Number(point.y);
      }
      break;
    }
    case kMouseWheel:
      text = "MouseWheel(" + Number(point.x) + ", " + Number(point.y) + ", " +
             Number(wheel_delta.x) + ", " + Number(wheel_delta.y);
      break;
    case kKey:
      // Another key action leaves the text empty, and so does a system key without a name.
      if (key_action == kKeyActionDown || key_action == kKeyActionUp) {
        text = std::string(GetKeyCommandName(key_action)) + "('" + character +
               "'";
      }
      break;
    case kSystemKey: {
      const char* name = GetKeyCommandName(key_action);
      const char* key = GetSysKeyText(system_key);
      if (name && key)
        text = std::string(name) + "(" + key;
      break;
    }
    case kNone:
      break;
  }
  // The cases above leave the parenthesis open so that modifiers and the closing one are added in
  // one place. Generated commands are complete and have returned earlier.
  if (!text.empty())
    text += ModifierSuffix(modifiers) + ")";
  return text;
}

std::string FoldRecordedScript(std::vector<ScriptRecordingEntry> entries) {
  if (entries.empty())
    return std::string();
  using Pass = void (*)(std::vector<ScriptRecordingEntry>*);
  // The order matters, since the last two passes compare direct neighbours. Shift down, a down, a
  // down, a up, Shift up first loses the repeated press, then the Shift entries, and only then
  // stand a's press and release side by side to become one KeyPress.
  for (Pass pass : {Pass(&FoldRepeatedKeyDowns), Pass(&FoldModifierKeys),
                    Pass(&FoldKeyPresses), Pass(&FoldClicks)}) {
    // Tested before each pass because the one before may have shortened the list; a single entry
    // has nothing to merge with.
    if (entries.size() >= 2)
      pass(&entries);
  }
  std::string script;
  for (const ScriptRecordingEntry& entry : entries)
    script += entry.GetCommandText() + "\n";
  return script;
}

// ---- ScriptRecorder ----------------------------------------------------------

ScriptRecorder::ScriptRecorder(
    scoped_refptr<cef_objects::AutomationHost> client)
    : client_(std::move(client)) {}

// Ends a recording still running without copying it to the clipboard. The monitor was given a
// pointer to this recorder, so it has to go before the members it reports into.
ScriptRecorder::~ScriptRecorder() {
  if (monitor_)
    monitor_->StopMonitoring();
  monitor_.reset();
}

// Asks the web app for the control at a page point and blocks until the answer or the time-out.
// The outputs are written only on success, so a caller's values survive a failure.
bool ScriptRecorder::LookUpControl(geometry::Point page_point,
                                   std::string* id,
                                   ControlRectangle* rect) {
  if (!client_) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Invalid arguments for GetAutomationIdFromPoint";
    return false;
  }
  TSQ_LOG(INFO) << kLogPrefix << "Automation ID lookup started for "
                << page_point.x << ", " << page_point.y;
  CefRefPtr<CefProcessMessage> request =
      client_->CreateProcessMessage(cef_objects::messages::kAutomationIdFromPoint);
  request->GetArgumentList()->SetInt(0, page_point.x);
  request->GetArgumentList()->SetInt(1, page_point.y);
  cef_objects::SynchronousIPCMessage message(request);
  message.timeout_ms = kLookupTimeoutMs;
  client_->SendSynchronousIPCMessage(&message);
  message.WaitForResponse();
  // The client was given the address of a local variable. Clearing it right after the wait covers
  // all the returns below, which end that variable's life.
  client_->ClearPendingSynchronousIPCMessage(&message);
  if (message.timed_out) {
    TSQ_LOG(ERROR) << kLogPrefix << "Automation ID lookup timed out";
    return false;
  }
  CefRefPtr<CefProcessMessage> response;
  {
    core::MutexLock lock(&message.mutex);
    response = message.response;
  }
  if (!response || !response->IsValid()) {
    TSQ_LOG(ERROR) << kLogPrefix << "Invalid response message received during"
                   << "automation ID lookup.";
    return false;
  }
  CefRefPtr<CefListValue> args = response->GetArgumentList();
  if (!args) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Automation ID lookup response did not contain"
                   << "the correct arguments.";
    return false;
  }
  // An id of another type is read as empty and rejected below, like a control with an empty
  // rectangle.
  const std::string found =
      args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString() : "";
  ControlRectangle found_rect = {ReadAnswerNumber(args, 1),
                                 ReadAnswerNumber(args, 2),
                                 ReadAnswerNumber(args, 3),
                                 ReadAnswerNumber(args, 4)};
  if (found.empty() || found_rect.empty()) {
    TSQ_LOG(ERROR) << kLogPrefix << "Automation ID lookup failed for id "
                   << found;
    return false;
  }
  TSQ_LOG(INFO) << kLogPrefix << "Automation ID lookup returned id=" << found
                << " left=" << found_rect.left << " top=" << found_rect.top
                << " width=" << found_rect.width
                << " height=" << found_rect.height;
  *id = found;
  *rect = found_rect;
  return true;
}

void ScriptRecorder::OnMouseInput(geometry::Point window_point,
                                  cef_mouse_button_type_t button,
                                  MouseClickType type,
                                  int modifiers,
                                  int time_ms) {
  const double zoom = client_ ? client_->GetBrowserZoomScale() : 1.0;
  const int toolbar = client_ ? client_->GetDevToolbarHeight() : 0;
  // Window coordinates are divided by the zoom: at zoom 2 the point 300,200 becomes 150,100. With
  // a toolbar 40 high the placeholder holds 150,60, while the look-up gets 150,100.
  const geometry::Point page = {static_cast<int>(window_point.x / zoom),
                                static_cast<int>(window_point.y / zoom)};
  if (page.y < toolbar)
    return;  // a click on the developer toolbar
  size_t index;
  {
    // The entry is added before the look-up, so the click is kept if no control is found. The lock
    // is released again before the blocking call so that other input can be added meanwhile.
    core::MutexLock lock(&entries_lock_);
    index = entries_.size();
    ScriptRecordingEntry placeholder;
    placeholder.SetMouseClickEvent({page.x, page.y - toolbar}, button, type,
                                   std::string(), ControlRectangle(),
                                   modifiers, time_ms);
    entries_.push_back(placeholder);
  }
  std::string id;
  ControlRectangle rect;
  if (!LookUpControl(page, &id, &rect))
    return;  // the placeholder already holds the plain page point
  core::MutexLock lock(&entries_lock_);
  // HandleStop() may have taken the list away during the look-up, so the index is checked again
  // under the lock.
  if (index < entries_.size()) {
    // The point includes the toolbar height here, unlike the placeholder's, because the script
    // gets just its offset from the control's rectangle.
    entries_[index].SetMouseClickEvent(page, button, type, id, rect,
                                       modifiers, time_ms);
  }
}

void ScriptRecorder::OnMouseWheelInput(geometry::Point window_point,
                                       geometry::Point delta,
                                       int modifiers,
                                       int time_ms) {
  const double zoom = client_ ? client_->GetBrowserZoomScale() : 1.0;
  const int toolbar = client_ ? client_->GetDevToolbarHeight() : 0;
  if (window_point.y <= toolbar)
    return;
  // A wheel turn is recorded by point without a look-up, and its delta is stored unscaled by the
  // zoom.
  ScriptRecordingEntry entry;
  entry.SetMouseWheelEvent({static_cast<int>(window_point.x / zoom),
                            static_cast<int>(window_point.y / zoom) - toolbar},
                           delta, modifiers, time_ms);
  core::MutexLock lock(&entries_lock_);
  entries_.push_back(entry);
}

void ScriptRecorder::OnKeyInput(KeyAction action,
                                char character,
                                int modifiers,
                                int time_ms) {
  ScriptRecordingEntry entry;
  entry.SetKeyEvent(action, character, modifiers, time_ms);
  // Keys arrive on another thread than clicks, so appending needs the lock; the entry itself is
  // local and is filled before it is taken.
  core::MutexLock lock(&entries_lock_);
  entries_.push_back(entry);
}

void ScriptRecorder::OnSystemKeyInput(KeyAction action,
                                      SystemKeyId key,
                                      int modifiers,
                                      int time_ms) {
  ScriptRecordingEntry entry;
  entry.SetSysKeyEvent(action, key, modifiers, time_ms);
  core::MutexLock lock(&entries_lock_);
  entries_.push_back(entry);
}

std::unique_ptr<InputMonitor> ScriptRecorder::CreateInputMonitor() {
  return CreateEngineInputMonitor(client_, this);
}

void ScriptRecorder::CopyToClipboard(const std::string& text) {
  // An empty recording leaves the clipboard's present content alone.
  if (text.empty())
    return;
  core::PlatformUtilsBase* platform =
      client_ ? client_->platform_utilities() : nullptr;
  if (!platform) {
    TSQ_LOG(WARNING) << kLogPrefix
                     << "The clipboard is unavailable; the recorded script "
                        "was not copied.";
    return;
  }
  platform->CopyStringToClipboard(text.c_str());
  // Only the size: the script holds whatever was typed, passwords included.
  TSQ_LOG(INFO) << kLogPrefix << "Recorded script of "
                << std::count(text.begin(), text.end(), '\n')
                << " lines sent to the clipboard.";
}

bool ScriptRecorder::HandleRecord() {
  // A second call during a recording changes nothing and keeps the entries gathered so far.
  if (monitor_)
    return true;
  std::unique_ptr<InputMonitor> monitor = CreateInputMonitor();
  if (!monitor || !monitor->StartMonitoring()) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Recording cannot start: the main browser's input "
                      "cannot be watched.";
    // A monitor that failed to start is still told to stop before it is destroyed. As monitor_ is
    // set only after a successful start, a non-null value means that a recording is running.
    if (monitor)
      monitor->StopMonitoring();
    return false;
  }
  monitor_ = std::move(monitor);
  return true;
}

void ScriptRecorder::HandleStop() {
  if (!monitor_)
    return;
  // Monitoring ends before the list is taken, and the swap leaves an empty list for the next
  // recording. Sorting and folding then work on a local list without the lock.
  monitor_->StopMonitoring();
  monitor_.reset();
  std::vector<ScriptRecordingEntry> recorded;
  {
    core::MutexLock lock(&entries_lock_);
    recorded.swap(entries_);
  }
  // Clicks and keys arrive on different threads, a click only after its
  // lookup: their times give the order the user acted in.
  std::stable_sort(recorded.begin(), recorded.end(),
                   [](const ScriptRecordingEntry& a,
                      const ScriptRecordingEntry& b) {
                     // Entries with equal times compare as equal, and the stable sort keeps them
                     // in the order they were added.
                     return a.time_ms < b.time_ms;
                   });
  CopyToClipboard(FoldRecordedScript(std::move(recorded)));
}

// Returns a copy made under the lock, so the caller can read it while input is still being
// recorded.
std::vector<ScriptRecordingEntry> ScriptRecorder::entries() {
  core::MutexLock lock(&entries_lock_);
  return entries_;
}

}  // namespace tsq_shell::automation
