// The physical size of the main screen, as the shell needs it to pick a zoom
// level: pixels and millimetres. The X server answers when a display can be
// reached; otherwise a configured virtual screen stands in, so a headless run
// still sizes its pages the same way every time.
#ifndef TSQ_PLATFORM_SCREEN_SCREEN_INFO_PROVIDER_H_
#define TSQ_PLATFORM_SCREEN_SCREEN_INFO_PROVIDER_H_

#include <memory>

namespace tsq_platform::screen {

// One screen's size. Millimetres may be 0 when the device does not know its
// physical size.
struct ScreenSize {
  int width_pixels = 0;
  int height_pixels = 0;
  double width_mm = 0.0;
  double height_mm = 0.0;
};

// The screen assumed when no display is present: 1920 x 1080 pixels over
// 527 x 296 mm, a common 24-inch monitor.
struct VirtualScreenConfig {
  int width_pixels = 1920;
  int height_pixels = 1080;
  double width_mm = 527.0;
  double height_mm = 296.0;
};

// Answers questions about the main screen. Owned by whoever created it; every
// method may be called from any thread and may block briefly on the display
// server.
class ScreenInfoProvider {
 public:
  ScreenInfoProvider() = default;
  ScreenInfoProvider(const ScreenInfoProvider&) = delete;
  ScreenInfoProvider& operator=(const ScreenInfoProvider&) = delete;
  virtual ~ScreenInfoProvider() = default;

  // Fills |size| (not null) with the main screen's size. Returns false, with
  // |size| zeroed, when the screen cannot be measured.
  virtual bool GetMainScreenSize(ScreenSize* size) = 0;
};

// The X server's provider when |display_name| (null: $DISPLAY) names a
// display that can be opened now, otherwise a virtual screen of |config|.
std::unique_ptr<ScreenInfoProvider> CreateScreenInfoProvider(
    const VirtualScreenConfig& config = VirtualScreenConfig(),
    const char* display_name = nullptr);

}  // namespace tsq_platform::screen

#endif  // TSQ_PLATFORM_SCREEN_SCREEN_INFO_PROVIDER_H_
