// The user's input on a page, observed for the host's input observers: a
// script in an isolated world of the main frame listens in the capture phase
// and reports trusted events through a binding only that world can see.
// Pure functions; safe on any thread.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_OBSERVER_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_OBSERVER_H_

#include <optional>
#include <string>

#include "platform/cef/cef_browser.h"

namespace tsq_platform::cef_engine {

// The listener script that reports to the binding |binding_name|.
std::string InputObserverScript(const std::string& binding_name);

// One report of the script as the host's event; nothing for a report that
// is not one. Page coordinates become view coordinates through the page's
// zoom |factor|, and wheel deltas take the host's sign.
std::optional<CefObservedInputEvent> ObservedInputFromPayload(
    const std::string& payload,
    double zoom_factor);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_INPUT_OBSERVER_H_
