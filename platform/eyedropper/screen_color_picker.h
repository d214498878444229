// Lets the user pick the colour of one pixel anywhere on the screen.
#ifndef TSQ_PLATFORM_EYEDROPPER_SCREEN_COLOR_PICKER_H_
#define TSQ_PLATFORM_EYEDROPPER_SCREEN_COLOR_PICKER_H_

namespace tsq_platform::eyedropper {

// A picked colour: 8-bit red, green and blue, each 0 to 255.
struct PickedColor {
  int red = 0;
  int green = 0;
  int blue = 0;
};

enum class PickResult {
  kPicked,       // the user clicked a pixel; the colour is filled in
  kCancelled,    // the user pressed Escape or the right button
  kUnavailable,  // no display, or the pointer could not be taken
};

// Shows a crosshair pointer over the whole X display `display_name` (null:
// $DISPLAY) and waits until the user clicks the left button on a pixel, or
// cancels with Escape or the right button. Other buttons are ignored. The
// colour is the pixel's value in the screen's default colormap, each
// component cut to 8 bits. `color` is written only for kPicked.
//
// Blocks the calling thread for as long as the user takes. Opens a
// connection of its own for the call, so any thread may call it, but only
// one pick can hold the pointer at a time: a second pick while another
// runs answers kUnavailable after about a second of retries.
PickResult PickScreenColor(const char* display_name, PickedColor* color);

}  // namespace tsq_platform::eyedropper

#endif  // TSQ_PLATFORM_EYEDROPPER_SCREEN_COLOR_PICKER_H_
