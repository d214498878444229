#include "shell/automation/keyboard_commands.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/automation/automation.h"
#include "shell/core/string_utils.h"
#include "shell/core/utf8.h"

namespace tsq_shell::automation {

namespace {

// Which key actions a command builds, in the order down, character, up.
constexpr int kDownFlag = 0x1;
constexpr int kUpFlag = 0x2;
// Any value above kDownFlag | kUpFlag also builds the character action.
constexpr int kCharacterFlag = 0x4;

constexpr int kKeyUpActions = kCharacterFlag | kUpFlag;
constexpr int kKeyPressActions = kDownFlag | kCharacterFlag | kUpFlag;

SystemKeyId SystemKeyForName(const std::string& name) {
  static constexpr struct {
    const char* name;
    SystemKeyId key;
  } kAliases[] = {
      {"alt", kSystemKeyOption},
      {"windows", kSystemKeyCommand},
      {"control_command", kSystemKeyCommand},
  };
  for (int id = kSystemKeyControl; id < kSystemKeyCount; ++id) {
    const SystemKeyId key = static_cast<SystemKeyId>(id);
    if (core::CompareStringsNoCase(name.c_str(), GetSysKeyText(key)) == 0)
      return key;
  }
  for (const auto& alias : kAliases) {
    if (core::CompareStringsNoCase(name.c_str(), alias.name) == 0)
      return alias.key;
  }
  return kSystemKeyNone;
}

// Only these system keys type a character of their own.
bool SystemKeyTypesCharacter(SystemKeyId key) {
  return key == kSystemKeyBackspace || key == kSystemKeyTab ||
         key == kSystemKeyEnter || key == kSystemKeyEscape;
}

// The actions `flags` asks for, for the character or system key of `key`.
std::vector<std::unique_ptr<BrowserActionBase>> KeyActions(
    const KeyParameters& key,
    int flags) {
  const KeyAction kOrder[] = {kKeyActionDown, kKeyActionCharacter,
                              kKeyActionUp};
  const bool wanted[] = {(flags & kDownFlag) != 0,
                         flags > (kDownFlag | kUpFlag), (flags & kUpFlag) != 0};
  std::vector<std::unique_ptr<BrowserActionBase>> actions;
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    if (!wanted[i])
      continue;
    const unsigned modifiers = static_cast<unsigned>(key.modifiers);
    if (key.is_system_key) {
      actions.push_back(std::make_unique<KeyboardAction>(
          kOrder[i], key.system_key, modifiers));
    } else {
      actions.push_back(std::make_unique<KeyboardAction>(
          kOrder[i], key.character, modifiers));
    }
  }
  return actions;
}

// KeyUp and KeyPress leave out the character of a system key that types
// none.
int ActionsForKey(const KeyParameters& key, int flags) {
  if (key.is_system_key && !SystemKeyTypesCharacter(key.system_key))
    return flags & (kDownFlag | kUpFlag);
  return flags;
}

}  // namespace

bool ParseKeyboardParameters(const char* text, KeyParameters* key) {
  if (core::StringIsEmpty(text) || !key)
    return false;
  std::vector<std::string> pieces;
  core::SplitString(text, ',', &pieces);
  // The comma key: the split cut its quotes apart.
  if (core::StringBeginsWith(text, "','", false) && pieces.size() > 1) {
    pieces[0] = "','";
    pieces.erase(pieces.begin() + 1);
  }
  if (pieces.empty() || pieces.size() > 2)
    return false;
  KeyParameters parsed;
  const std::string& name = pieces[0];
  if (name.size() == 3 && name.front() == '\'' && name.back() == '\'') {
    parsed.character = name[1];
  } else {
    parsed.system_key = SystemKeyForName(name);
    if (parsed.system_key == kSystemKeyNone)
      return false;
    parsed.is_system_key = true;
  }
  if (pieces.size() == 2 &&
      !ParseKeyModifiersString(pieces[1].c_str(), &parsed.modifiers)) {
    return false;
  }
  *key = parsed;
  return true;
}

bool KeyDown::ParseParameters(const char* text) {
  KeyParameters key;
  return ParseKeyboardParameters(text, &key) &&
         AppendActions(KeyActions(key, kDownFlag));
}

bool KeyUp::ParseParameters(const char* text) {
  KeyParameters key;
  return ParseKeyboardParameters(text, &key) &&
         AppendActions(KeyActions(key, ActionsForKey(key, kKeyUpActions)));
}

bool KeyPress::ParseParameters(const char* text) {
  KeyParameters key;
  return ParseKeyboardParameters(text, &key) &&
         AppendActions(KeyActions(key, ActionsForKey(key, kKeyPressActions)));
}

bool EnterText::ParseParameters(const char* text) {
  const std::string quoted = text ? text : "";
  if (quoted.size() <= 2 || quoted.front() != '"' || quoted.back() != '"')
    return false;
  const std::string_view typed(quoted.data() + 1, quoted.size() - 2);
  // Inserted text travels in the protocol's JSON, which takes UTF-8 only.
  if (!core::IsValidUtf8(typed))
    return false;
  Actions actions;
  // US-ASCII goes key by key; every run of other characters, which no key
  // of the layout types, is inserted whole.
  std::string run;
  for (const char c : typed) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      run += c;
      continue;
    }
    if (!run.empty())
      actions.push_back(std::make_unique<InsertTextAction>(std::move(run)));
    run.clear();
    KeyParameters key;
    key.character = c;
    for (auto& action : KeyActions(key, kKeyPressActions))
      actions.push_back(std::move(action));
  }
  if (!run.empty())
    actions.push_back(std::make_unique<InsertTextAction>(std::move(run)));
  return AppendActions(std::move(actions));
}

}  // namespace tsq_shell::automation
