// Blocking page-level commands over a page or iframe session. They wait for
// the browser, so they must not run on the client's reader thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_PAGE_COMMANDS_H_
#define TSQ_PLATFORM_DEVTOOLS_PAGE_COMMANDS_H_

#include <string>
#include <string_view>

#include "platform/devtools/bitmap.h"
#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

struct NavigationResult {
  std::string frame_id;
  // Empty for a navigation within the document.
  std::string loader_id;
};

// Starts a navigation of the session's main frame and returns once the
// browser has committed to it (not when it has loaded; wait for
// "Page.loadEventFired" for that). A vetoed or failed navigation gives false
// with the browser's error text ("net::ERR_ABORTED", ...).
bool Navigate(const DevToolsSession& page,
              std::string_view url,
              NavigationResult* result,
              std::string* error);

// Gives the page's view (window.innerWidth x innerHeight) the size asked
// for, by resizing the browser window around it. Chromium's window includes
// its own UI even in headless mode (a tab strip, or the title bar of an
// --app window), so the window size given at launch is not the view size.
// Blocking; `browser` is the browser session, `page` the page's.
bool ResizeView(const DevToolsSession& browser,
                const DevToolsSession& page,
                const std::string& target_id,
                int width,
                int height,
                std::string* error);

// A PNG screenshot of the visible page, decoded.
bool CaptureScreenshot(const DevToolsSession& page,
                       Bitmap* bitmap,
                       std::string* error);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_PAGE_COMMANDS_H_
