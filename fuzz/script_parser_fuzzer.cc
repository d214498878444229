// Parses arbitrary text as an automation script. The text is both the script
// and the sub-script "sub.txt", so Run lines reach nested parses and the
// recursion checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/automation/automation_manager_base.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/test/script_test_support.h"

namespace {

using tsq_shell::automation::AutomationManagerBase;
using tsq_shell::automation::AutomationScript;
using tsq_shell::automation::AutomationScriptBase;
using tsq_shell::automation::ScriptPlaybackState;

// A manager that remembers nothing, so a long run does not grow.
class QuietManager : public AutomationManagerBase {
 public:
  QuietManager() {
    // This is the folder part of the two paths the entry point fills in, so change them together.
    playback_options.script_folder = "/scripts";
    playback_options.input_folder = "/in";
    playback_options.output_folder = "/out/session";
  }
  bool LoadSettings() override { return true; }
  void SaveSettings() override {}
  bool AddScript(const char*) override { return false; }
  // Date and time are constants, so that the clock cannot make two runs on the same input differ
  // through this manager.
  std::string GetSessionStartDate() const override { return "01_02_2024"; }
  std::string GetSessionStartTime() const override { return "03_04_05"; }
  bool Play() override { return false; }
  void Stop() override {}
  bool Record() override { return false; }
  void StopRecording() override {}
  bool IsPlaying() override { return false; }
  bool IsStopped() override { return true; }
  bool IsRecording() override { return false; }
  std::string GetStatusText() const override { return ""; }
  void OnStateChange(ScriptPlaybackState,
                     const char*,
                     AutomationScriptBase*) override {}
};

// One set of objects serves all inputs. `files` stands before `client` because members are
// initialised in the order of their declaration and the client's initialiser already uses it.
struct Environment {
  scoped_refptr<tsq_shell::automation::test::ScriptFileService> files =
      new tsq_shell::automation::test::ScriptFileService();
  CefRefPtr<tsq_shell::cef_objects::VelkorCefClient> client =
      new tsq_shell::cef_objects::test::ServicedClient(nullptr,
                                                       files,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       0,
                                                       tsq_shell::kDevMode);
  QuietManager manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept until the process ends: the set-up is paid once, and each
  // script is given objects that outlive it.
  static Environment* environment = new Environment();
  // The explicit size keeps zero bytes inside the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Both entries are overwritten on each call, so no text of the previous input is left in them.
  environment->files->files["/scripts/main.txt"] = text;
  environment->files->files["/scripts/sub.txt"] = text;
  AutomationScript script(environment->client, &environment->manager);
  const bool parsed = script.ParseScript("/scripts/main.txt", nullptr);
  // Every command the parser keeps knows where it came from.
  for (const auto& command : script.commands()) {
    // Lines count from 1. The origin is checked even after a failed parse, the text only after a
    // successful one, so a rejected script may leave a command with empty text.
    if (command->script_line_number() < 1 ||
        command->script_filename().empty() ||
        (parsed && command->command_text().empty())) {
      __builtin_trap();
    }
  }
  return 0;
}
