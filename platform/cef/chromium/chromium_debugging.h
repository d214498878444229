// How the Chromium engine offers the remote-debugging port that the
// settings ask for: the browser's own server, which trusts every local user,
// only when the settings open the port to all of them; otherwise the
// engine's developer-tools endpoint on that port. Pure functions; safe on
// any thread.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_DEBUGGING_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_DEBUGGING_H_

#include <string>
#include <vector>

#include "platform/cef/cef_settings.h"

namespace tsq_platform::cef_engine {

// The switches the browser's command line gets for debugging.
std::vector<std::string> ChromiumDebuggingSwitches(const CefSettings& settings);

// The port of the engine's developer-tools endpoint; 0 for none.
int ChromiumDebuggingEndpointPort(const CefSettings& settings);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_DEBUGGING_H_
