// How scripts of a UI-automation session are played and where their files
// live.
#ifndef TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_OPTIONS_H_
#define TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_OPTIONS_H_

#include <string>

namespace tsq_shell::automation {

// A plain value: copied freely, used on whichever thread holds the copy.
struct ScriptPlaybackOptions {
  // Relative script names are taken from this folder.
  std::string script_folder;
  // Test input files (offered to scripts as ${input_folder}).
  std::string input_folder;
  // Reference files (${known_good_folder}).
  std::string known_good_folder;
  // Each session makes its own output folder below this one
  // (${output_root_folder}).
  std::string output_root_folder;
  // The current session's output folder; empty outside a session
  // (${output_folder}).
  std::string output_folder;
  // 0 slow, 1 normal, 2 fast.
  int playback_speed = 1;
  // After a failed script, go on with the next one.
  bool continue_on_failure = true;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_SCRIPT_PLAYBACK_OPTIONS_H_
