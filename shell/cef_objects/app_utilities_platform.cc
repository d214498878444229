// The GetCefSettings that makes its own platform-utilities object. It sits in
// a file of its own because the system's CreatePlatformUtils is linked only
// into the program, not into tests of this folder that use the other form.
#include <memory>

#include "shell/cef_objects/app_utilities.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/utils.h"

namespace tsq_shell::app_utilities {

void GetCefSettings(preferences::PreferenceManagerBase* preferences,
                    CefSettings* settings,
                    ApplicationMode mode) {
  if (!preferences || !settings)
    return;
  const std::unique_ptr<core::PlatformUtilsBase> platform(
      core::CreatePlatformUtils());
  CefSettingsEnvironment environment;
  environment.platform = platform.get();
  environment.find_available_port = &core::FindAvailablePort;
  GetCefSettings(preferences, settings, mode, environment);
}

}  // namespace tsq_shell::app_utilities
