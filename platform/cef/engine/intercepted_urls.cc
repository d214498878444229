/*
 * Passes a client's URL patterns on to the engine's own browser class.
 */
#include "platform/cef/engine/intercepted_urls.h"

#include <utility>

#include "platform/cef/engine/engine_browser.h"

namespace tsq_platform::cef_engine {

bool SetInterceptedUrls(CefRefPtr<CefBrowser> browser,
                        std::vector<std::string> patterns) {
  // Null for a null browser and for other CefBrowser classes, RenderBrowser included.
  auto* engine_browser = dynamic_cast<EngineBrowser*>(browser.get());
  if (!engine_browser)
    return false;
  engine_browser->SetInterceptedUrls(std::move(patterns));
  return true;
}

}  // namespace tsq_platform::cef_engine
