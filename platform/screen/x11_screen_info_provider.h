#ifndef TSQ_PLATFORM_SCREEN_X11_SCREEN_INFO_PROVIDER_H_
#define TSQ_PLATFORM_SCREEN_X11_SCREEN_INFO_PROVIDER_H_

#include <memory>
#include <string>

#include "platform/screen/screen_info_provider.h"

namespace tsq_platform::screen {

// Measures the main screen of an X server through RandR: the primary output,
// or the first connected output that shows a picture when none is primary.
// Each query opens its own connection, so the provider keeps no Xlib state
// and any thread may call it. Owned by its creator.
class X11ScreenInfoProvider : public ScreenInfoProvider {
 public:
  // Null when |display_name| (null: $DISPLAY) cannot be opened now.
  static std::unique_ptr<X11ScreenInfoProvider> Connect(
      const char* display_name);

  X11ScreenInfoProvider(const X11ScreenInfoProvider&) = delete;
  X11ScreenInfoProvider& operator=(const X11ScreenInfoProvider&) = delete;
  ~X11ScreenInfoProvider() override;

  // Blocks on a round trip to the X server. Fails when the server has gone.
  bool GetMainScreenSize(ScreenSize* size) override;

 private:
  explicit X11ScreenInfoProvider(std::string display_name);

  // The display Connect reached, $DISPLAY resolved at that time.
  const std::string display_name_;
};

}  // namespace tsq_platform::screen

#endif  // TSQ_PLATFORM_SCREEN_X11_SCREEN_INFO_PROVIDER_H_
