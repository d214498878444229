/*
 * Decides on developer mode from a stored preference and the kind of machine. The preference is
 * read first, so when it is off the platform is never asked and nothing is logged.
 */
#include "shell/core/dev_mode_check.h"

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"

namespace tsq_shell::core {

bool ShouldRunInDevMode(preferences::PreferenceManagerBase* preferences,
                        PlatformUtilsBase* platform) {
  if (preferences == nullptr || platform == nullptr) {
    return false;
  }
  bool enabled = false;
  preferences->GetBoolean("Settings", kDevModePreferenceKey, &enabled, false);
  if (!enabled) {
    return false;
  }
  // Both answers are fetched before the test, so a machine of both kinds logs both lines.
  const bool on_pellix = platform->RunningOnPellixVM();
  const bool on_corp_machine = platform->RunningOnCorpMachine();
  if (on_pellix) {
    TSQ_LOG(INFO) << "Shell running on Pellix";
  }
  if (on_corp_machine) {
    TSQ_LOG(INFO) << "Shell running on internal corp machine";
  }
  return on_pellix || on_corp_machine;
}

}  // namespace tsq_shell::core
