/*
 * Splits one port setting between two exclusive outlets: a positive port yields either a browser
 * switch or an endpoint port, never both, and zero or a negative port yields neither.
 */
#include "platform/cef/chromium/chromium_debugging.h"

namespace tsq_platform::cef_engine {

std::vector<std::string> ChromiumDebuggingSwitches(
    const CefSettings& settings) {
  if (settings.remote_debugging_port <= 0 ||
      !settings.remote_debugging_open_to_all_users) {
    return {};
  }
  return {"--remote-debugging-port=" +
          std::to_string(settings.remote_debugging_port)};
}

int ChromiumDebuggingEndpointPort(const CefSettings& settings) {
  if (settings.remote_debugging_port <= 0 ||
      settings.remote_debugging_open_to_all_users) {
    return 0;
  }
  return settings.remote_debugging_port;
}

}  // namespace tsq_platform::cef_engine
