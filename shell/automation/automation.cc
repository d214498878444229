/*
 * Converts between the text of automation scripts and the values the program works with. One
 * direction parses integers and modifier lists and replaces variable references in a line from a
 * VariableStore; the other turns key, mouse and modifier values into script words.
 * SetDefaultAutomationVariables fills the store under the same "${name}" keys that
 * ExpandScriptVariables looks up, so it has to run before lines that use the session's variables
 * are expanded. The parsers write their result only on success, while expansion edits the line in
 * place.
 */
#include "shell/automation/automation.h"

#include <memory>
#include <vector>

#include "shell/automation/variable_store.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::automation {

namespace {

// Script names of the system keys, indexed by SystemKeyId.
constexpr const char* kSystemKeyNames[kSystemKeyCount] = {
    nullptr,    "control",    "option",     "command",     "shift",
    "up_arrow", "down_arrow", "left_arrow", "right_arrow", "home",
    "end",      "delete",     "backspace",  "tab",         "enter",
    "page_up",  "page_down",  "escape",     "F1",          "F2",
    "F3",       "F4",         "F5",         "F6",          "F7",
    "F8",       "F9",         "F10",        "F11",         "F12",
};

}  // namespace

bool ParseScriptIntegerString(const char* text, int* out) {
  if (core::StringIsEmpty(text) || !out)
    return false;
  char* end = nullptr;
  const long value = core::StringToLong(text, &end, 10);
  // end marks where the conversion stopped. Still at text means no number was read; anywhere short
  // of the NUL means something was left over, as in "12px".
  if (!end || *end != '\0' || end == text)
    return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseKeyModifiersString(const char* text, int* out) {
  if (!out)
    return false;
  std::vector<std::string> pieces;
  core::SplitString(text, '|', &pieces);
  // Collected locally, so an unknown name leaves *out as it was. Any modifier also brings in
  // kModifierPresentFlag: "shift|alt" gives those two flags plus that one, while a list without
  // pieces gives plain 0.
  int flags = 0;
  for (std::string& piece : pieces) {
    // Removes spaces inside a name as well as round it, so " sh ift " reads as "shift".
    core::RemoveCharactersFromString(&piece, ' ');
    const char* name = piece.c_str();
    if (core::CompareStringsNoCase(name, "control") == 0)
      flags |= kControlModifier;
    else if (core::CompareStringsNoCase(name, "control_command") == 0)
      flags |= kCommandModifier;
    else if (core::CompareStringsNoCase(name, "shift") == 0)
      flags |= kShiftModifier;
    else if (core::CompareStringsNoCase(name, "alt") == 0)
      flags |= kAltModifier;
    else if (core::CompareStringsNoCase(name, "command") == 0)
      flags |= kCommandModifier;
    else
      return false;
  }
  *out = flags ? (flags | kModifierPresentFlag) : 0;
  return true;
}

bool ExpandScriptVariables(const VariableStore& store, std::string* text) {
  if (!text)
    return false;
  int passes = 0;
  // Each pass searches from the start again, because the value just put in may itself contain
  // references.
  for (size_t start = text->find("${"); start != std::string::npos;
       start = text->find("${")) {
    const size_t end = text->find('}', start);
    if (end == std::string::npos) {
      TSQ_LOG(ERROR) << kLogPrefix << "Unterminated script variable";
      return false;
    }
    // The token keeps its "${" and "}", since the store's keys include them.
    const std::string token = text->substr(start, end - start + 1);
    std::string value;
    if (!store.GetVariableAsString(token.c_str(), &value)) {
      TSQ_LOG(ERROR) << kLogPrefix << "No variable exists with name " << token;
      return false;
    }
    // Works out the new length before anything is replaced, so an oversized line is never built.
    // For "${a}-${a}" (9 bytes) and a 10-byte value, each of the two 4-byte tokens adds 6, giving
    // 21. A shorter value leaves the count at the present length.
    size_t grown_length = text->size();
    if (value.size() > token.size()) {
      for (size_t at = text->find(token); at != std::string::npos;
           at = text->find(token, at + token.size())) {
        grown_length += value.size() - token.size();
      }
    }
    // Both limits are needed. Two variables that name each other can swap for ever without the
    // line growing, which only the pass count stops; a value that contains its own name and more
    // text can reach the length limit long before that.
    if (++passes > kMaxVariableExpansionPasses ||
        grown_length > kMaxExpandedLineLength) {
      TSQ_LOG(ERROR) << kLogPrefix << "Script variable expansion stopped at "
                     << token << "; a variable may refer to itself";
      return false;
    }
    core::ReplaceSubString(text, token.c_str(), value.c_str());
  }
  return true;
}

void SetDefaultAutomationVariables(VariableStore* store,
                                   const char* input_folder,
                                   const char* known_good_folder,
                                   const char* output_root_folder,
                                   const char* output_folder,
                                   const char* session_start_date,
                                   const char* session_start_time) {
  if (!store)
    return;
  const std::pair<const char*, const char*> kVariables[] = {
      {"${input_folder}", input_folder},
      {"${known_good_folder}", known_good_folder},
      {"${output_root_folder}", output_root_folder},
      {"${output_folder}", output_folder},
      {"${session_start_date}", session_start_date},
      {"${session_start_time}", session_start_time},
  };
  for (const auto& [key, value] : kVariables) {
    // A null or empty value is passed over, so whatever the store already holds under that key
    // stays.
    if (core::StringNotEmpty(value))
      store->SetString(key, value, true);
  }
}

const char* GetKeyCommandName(KeyAction key_action) {
  switch (key_action) {
    case kKeyActionDown:
      return "KeyDown";
    case kKeyActionUp:
      return "KeyUp";
    default:
      return nullptr;
  }
}

const char* GetMouseMethod(MouseClickType click_type, bool on_control) {
  switch (click_type) {
    case kMouseButtonDown:
      return on_control ? "MouseDownOnControl" : "MouseDown";
    case kMouseButtonUp:
      return on_control ? "MouseUpOnControl" : "MouseUp";
    default:
      return nullptr;
  }
}

const char* GetMouseButtonText(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_LEFT:
      return "left";
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
    default:
      return nullptr;
  }
}

const char* GetSysKeyText(SystemKeyId key) {
  // The bounds are tested before the table is indexed, so an id outside the range gives null
  // instead of a read past kSystemKeyNames.
  if (key <= kSystemKeyNone || key >= kSystemKeyCount)
    return nullptr;
  return kSystemKeyNames[key];
}

std::string GetModifiersString(int flags) {
  std::string text;
  auto add = [&text](const char* name) {
    if (!text.empty())
      text += '|';
    text += name;
  };
  if (flags & kShiftModifier)
    add("shift");
  // Control and command share one word, so the difference is lost in the script: shift with
  // control is written "shift|control_command", which ParseKeyModifiersString reads back as shift
  // with command.
  if (flags & (kControlModifier | kCommandModifier))
    add("control_command");
  if (flags & kAltModifier)
    add("alt");
  return text;
}

int GetCefModifierFlag(SystemKeyId key) {
  switch (key) {
    case kSystemKeyControl:
      return kControlModifier;
    case kSystemKeyOption:
      return kAltModifier;
    case kSystemKeyCommand:
      return kCommandModifier;
    case kSystemKeyShift:
      return kShiftModifier;
    default:
      return 0;
  }
}

bool ReadTextFile(file_io::FileIOManagerBase* file_io,
                  const char* path,
                  std::string* text) {
  if (!file_io || !text || !file_io->FileExists(path))
    return false;
  char* data = nullptr;
  uint32_t length = 0;
  if (!file_io->ReadFile(path, &data, &length))
    return false;
  // Takes over the buffer before the empty check, so it is released on each return from here on,
  // including the one for a file of zero length.
  std::unique_ptr<char[]> owned(data);
  if (!data || length == 0)
    return false;
  // The service ends every buffer with a NUL byte, so this stops inside it.
  core::Utf8ToTsqString(data, text);
  return true;
}

}  // namespace tsq_shell::automation
