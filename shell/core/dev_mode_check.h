// Whether the shell starts in developer mode.
#ifndef TSQ_SHELL_CORE_DEV_MODE_CHECK_H_
#define TSQ_SHELL_CORE_DEV_MODE_CHECK_H_

namespace tsq_shell::preferences {
class PreferenceManagerBase;
}

namespace tsq_shell::core {

class PlatformUtilsBase;

// The preference key that asks for developer mode (section "Settings").
inline constexpr char kDevModePreferenceKey[] = "enable_dev_mode_7E19F4A6";

// True when the developer-mode preference is set and the machine is one of
// the maker's own (its internal test farm or an internal desktop). False when
// either argument is null. Both are borrowed for the call. Logs one INFO line
// per kind of internal machine found, and nothing when the preference is not
// set. Any thread.
bool ShouldRunInDevMode(preferences::PreferenceManagerBase* preferences,
                        PlatformUtilsBase* platform);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_DEV_MODE_CHECK_H_
