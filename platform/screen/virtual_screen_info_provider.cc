/*
 * Answers from its own copy of the configuration, without asking any device, so the result is the
 * same on every call.
 */
#include "platform/screen/virtual_screen_info_provider.h"

namespace tsq_platform::screen {

VirtualScreenInfoProvider::VirtualScreenInfoProvider(
    const VirtualScreenConfig& config)
    : config_(config) {}

VirtualScreenInfoProvider::~VirtualScreenInfoProvider() = default;

bool VirtualScreenInfoProvider::GetMainScreenSize(ScreenSize* size) {
  *size = ScreenSize();
  if (config_.width_pixels <= 0 || config_.height_pixels <= 0)
    return false;
  size->width_pixels = config_.width_pixels;
  size->height_pixels = config_.height_pixels;
  // Anything not above 0 becomes 0, meaning unknown, and the call still succeeds.
  size->width_mm = config_.width_mm > 0.0 ? config_.width_mm : 0.0;
  size->height_mm = config_.height_mm > 0.0 ? config_.height_mm : 0.0;
  return true;
}

}  // namespace tsq_platform::screen
