/*
 * Chooses the source of the screen size once, at creation, and never returns null. A provider does
 * not switch later, even if a display comes or goes.
 */
#include "platform/screen/screen_info_provider.h"

#include "platform/screen/virtual_screen_info_provider.h"
#include "platform/screen/x11_screen_info_provider.h"

namespace tsq_platform::screen {

std::unique_ptr<ScreenInfoProvider> CreateScreenInfoProvider(
    const VirtualScreenConfig& config,
    const char* display_name) {
  if (std::unique_ptr<X11ScreenInfoProvider> x11 =
          X11ScreenInfoProvider::Connect(display_name)) {
    return x11;
  }
  return std::make_unique<VirtualScreenInfoProvider>(config);
}

}  // namespace tsq_platform::screen
