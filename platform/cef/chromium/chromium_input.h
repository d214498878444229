// The API's keyboard and mouse events as the DevTools Input domain's events.
// The Chromium engine sends them to the page; the client's keyboard handler
// hears the keys as usual. Pure functions; safe on any thread.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_types.h"
#include "platform/devtools/input_events.h"

namespace tsq_platform::cef_engine {

// The Input domain's modifier bits for the API's event flags.
int InputModifiers(uint32_t event_flags);
// The Input domain's held-buttons bits for the API's event flags.
int InputButtons(uint32_t event_flags);

// |event| as the page receives it. Printable keys are named by their
// character, the others by their Windows key code; only key-down and char
// events carry text.
devtools::KeyInput KeyInputFor(const CefKeyEvent& event);

// View coordinates are device-independent pixels; the page's are CSS pixels,
// which a zoom |factor| above 1 makes larger. So each mouse event's position
// is divided by the page's zoom factor.
devtools::MouseInput MouseClickInputFor(const CefMouseEvent& event,
                                        cef_mouse_button_type_t type,
                                        bool mouse_up,
                                        int click_count,
                                        double zoom_factor);
devtools::MouseInput MouseMoveInputFor(const CefMouseEvent& event,
                                       double zoom_factor);
// The API's wheel deltas are positive upwards; the page scrolls down for
// positive ones.
devtools::MouseInput MouseWheelInputFor(const CefMouseEvent& event,
                                        int delta_x,
                                        int delta_y,
                                        double zoom_factor);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_H_
