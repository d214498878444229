/*
 * Runs the platform's screen colour picker and reduces its three outcomes to a bool; the caller's
 * colour is written on a pick alone.
 */
#include "shell/cef_objects/eyedropper.h"

#include "platform/eyedropper/screen_color_picker.h"
#include "shell/core/logging.h"

namespace tsq_shell::eyedropper {

bool GetPixel(RGBColor& color) {
  namespace picker = tsq_platform::eyedropper;
  picker::PickedColor picked;
  switch (picker::PickScreenColor(nullptr, &picked)) {
    case picker::PickResult::kPicked:
      color.red = picked.red;
      color.green = picked.green;
      color.blue = picked.blue;
      return true;
    case picker::PickResult::kCancelled:
      return false;
    case picker::PickResult::kUnavailable:
      TSQ_LOG(ERROR) << "Eyedropper: no display or pointer to pick a colour "
                        "with";
      return false;
  }
  // A result outside the three cases counts as no pick, with `color` left as it was.
  return false;
}

}  // namespace tsq_shell::eyedropper
