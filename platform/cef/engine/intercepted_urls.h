// Lets a client say which of its browser's requests it answers, so that the
// engine pauses only those (see EngineBrowser::SetInterceptedUrls).
#ifndef TSQ_PLATFORM_CEF_ENGINE_INTERCEPTED_URLS_H_
#define TSQ_PLATFORM_CEF_ENGINE_INTERCEPTED_URLS_H_

#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"

namespace tsq_platform::cef_engine {

// |patterns| use "*" for any run of characters. Any thread; false for a
// browser that is not the engine's.
bool SetInterceptedUrls(CefRefPtr<CefBrowser> browser,
                        std::vector<std::string> patterns);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_INTERCEPTED_URLS_H_
