#ifndef TSQ_PLATFORM_SCREEN_VIRTUAL_SCREEN_INFO_PROVIDER_H_
#define TSQ_PLATFORM_SCREEN_VIRTUAL_SCREEN_INFO_PROVIDER_H_

#include "platform/screen/screen_info_provider.h"

namespace tsq_platform::screen {

// A screen that exists only as configuration, for runs without a display.
// Owned by its creator; immutable, so any thread may use it.
class VirtualScreenInfoProvider : public ScreenInfoProvider {
 public:
  explicit VirtualScreenInfoProvider(const VirtualScreenConfig& config);
  VirtualScreenInfoProvider(const VirtualScreenInfoProvider&) = delete;
  VirtualScreenInfoProvider& operator=(const VirtualScreenInfoProvider&) =
      delete;
  ~VirtualScreenInfoProvider() override;

  // Fails only when the configuration has no pixels.
  bool GetMainScreenSize(ScreenSize* size) override;

 private:
  const VirtualScreenConfig config_;
};

}  // namespace tsq_platform::screen

#endif  // TSQ_PLATFORM_SCREEN_VIRTUAL_SCREEN_INFO_PROVIDER_H_
