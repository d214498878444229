// Test support for the script language: scripts parsed against an in-memory
// file service and a fake manager, and a text form of the actions commands
// build, so tests compare whole action lists in one string.
#ifndef TSQ_SHELL_AUTOMATION_TEST_SCRIPT_TEST_SUPPORT_H_
#define TSQ_SHELL_AUTOMATION_TEST_SCRIPT_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "shell/automation/automation.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/script_command_base.h"
#include "shell/automation/test/fake_automation_manager.h"
#include "shell/cef_objects/test/serviced_client.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/application_mode.h"
#include "shell/core/test/fake_file_service.h"

namespace tsq_shell::automation::test {

// The in-memory file service, whose whole-file reads come from memory too.
// Files named in `unreadable` exist but cannot be read.
class ScriptFileService : public tsq_shell::test::MemoryFileIOManager {
 public:
  bool ReadFile(const char* path, char** data, uint32_t* length) override {
    if (!data || !length || !FileExists(path) || unreadable.count(path))
      return false;
    const std::string& content = files[path];
    *length = static_cast<uint32_t>(content.size());
    *data = nullptr;
    if (!content.empty()) {
      *data = new char[content.size() + 1];
      memcpy(*data, content.data(), content.size());
      (*data)[content.size()] = '\0';
    }
    return true;
  }

  std::set<std::string> unreadable;

 protected:
  ~ScriptFileService() override = default;
};

// A client over the in-memory files and a fake manager whose script folder
// is "/scripts". Used on the test's thread.
struct ScriptEnvironment {
  ScriptEnvironment()
      : files(new ScriptFileService()),
        client(new cef_objects::test::ServicedClient(nullptr,
                                                     files,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     0,
                                                     kDevMode)) {
    manager.playback_options.script_folder = "/scripts";
  }

  // A script file below the script folder.
  void AddScript(const std::string& name, const std::string& text) {
    files->files["/scripts/" + name] = text;
  }
  std::unique_ptr<AutomationScript> NewScript() {
    return std::make_unique<AutomationScript>(client, &manager);
  }

  scoped_refptr<ScriptFileService> files;
  CefRefPtr<cef_objects::VelkorCefClient> client;
  FakeAutomationManager manager;
};

inline std::string DescribeModifiers(unsigned modifiers) {
  char text[16];
  snprintf(text, sizeof(text), "0x%x", modifiers);
  return text;
}

inline std::string DescribePoint(geometry::Point point) {
  return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
}

// One action as text:
//   "sleep 500"
//   "down left (100,200) x1 0x0", "up right #id(-1,-1) x2 0x402 nomoves"
//   "move (3,4) 0x0", "move relative (-10,0) 0x0", "move #id(3,-1) 0x0"
//   "wheel (-2,-2) by (0,120) 0x0"
//   "key down 'a' 0x0", "key char enter 0x0"
inline std::string DescribeAction(const BrowserActionBase& action) {
  if (auto* sleep = dynamic_cast<const SleepAction*>(&action))
    return "sleep " + std::to_string(sleep->duration_ms());
  if (auto* click = dynamic_cast<const MouseClickAction*>(&action)) {
    std::string text =
        click->click_type() == kMouseButtonDown ? "down " : "up ";
    text += GetMouseButtonText(click->button());
    text += " ";
    text += click->automation_id().empty()
                ? DescribePoint(click->point())
                : "#" + click->automation_id() + DescribePoint(click->offset());
    text += " x" + std::to_string(click->click_count()) + " " +
            DescribeModifiers(click->modifiers());
    if (!click->send_mouse_moves())
      text += " nomoves";
    return text;
  }
  if (auto* move = dynamic_cast<const MouseMoveAction*>(&action)) {
    std::string text = "move ";
    if (!move->automation_id().empty()) {
      text += "#" + move->automation_id() + DescribePoint(move->offset());
    } else {
      if (move->move_type() == kMouseMoveRelative)
        text += "relative ";
      text += DescribePoint(move->point());
    }
    return text + " " + DescribeModifiers(move->modifiers());
  }
  if (auto* wheel = dynamic_cast<const MouseWheelAction*>(&action)) {
    return "wheel " + DescribePoint(wheel->point()) + " by " +
           DescribePoint({wheel->delta_x(), wheel->delta_y()}) + " " +
           DescribeModifiers(wheel->modifiers());
  }
  if (auto* key = dynamic_cast<const KeyboardAction*>(&action)) {
    static const char* const kActions[] = {"down", "up", "char"};
    std::string text = std::string("key ") + kActions[key->key_action()] + " ";
    if (key->system_key() != kSystemKeyNone)
      text += GetSysKeyText(key->system_key());
    else
      text += std::string("'") + key->character() + "'";
    return text + " " + DescribeModifiers(key->modifiers());
  }
  if (auto* insert = dynamic_cast<const InsertTextAction*>(&action))
    return "insert \"" + insert->text() + "\"";
  return "?";
}

// A command's actions, joined by "; ".
inline std::string DescribeActions(const ScriptCommandBase& command) {
  std::string text;
  for (const auto& action : command.browser_actions()) {
    if (!text.empty())
      text += "; ";
    text += action ? DescribeAction(*action) : "null";
  }
  return text;
}

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_SCRIPT_TEST_SUPPORT_H_
