// Picking the colour of one screen pixel, chosen by the user.
#ifndef TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_H_
#define TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_H_

#include <cstdint>

namespace tsq_shell::eyedropper {

// A colour as 8-bit components, each 0 to 255.
struct RGBColor {
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
};

// Shows the system's colour picker and waits until the user has picked a
// pixel (true, `color` filled in) or cancelled (false, `color` untouched).
// Without a display to pick from it logs why and returns false. Blocks the
// calling thread for as long as the user takes; call it from a worker, never
// from the UI or IO thread.
bool GetPixel(RGBColor& color);

}  // namespace tsq_shell::eyedropper

#endif  // TSQ_SHELL_CEF_OBJECTS_EYEDROPPER_H_
