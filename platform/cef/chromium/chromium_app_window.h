// The application window of a windowed page in a headed Chromium: the
// browser draws it, so what the window's owner says about it (its smallest
// size) and hears of it (the user's request to close it, its activation)
// passes through the page.
//
// Chromium asks a page's beforeunload handlers before any close of its
// window: the close button, the window manager's close, a close key. A
// handler of the engine's own, in a world the page's scripts do not see,
// refuses each such close, and the engine answers the question the browser
// then asks (a dialog event of the protocol) at once, so that no dialog stays
// on screen; the owner then decides. The handler stays out of the way of
// navigations: those the page starts announce themselves to it first, and
// those the browser starts are announced to the engine before the question.
// Before the engine closes the page itself the handler steps aside, and the
// page's own handlers decide alone, as at any browser's close.
//
// Thread-safe: events arrive on the protocol's reader thread; the owner's
// callbacks run on TID_UI.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_APP_WINDOW_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_APP_WINDOW_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/engine/engine_browser.h"
#include "platform/devtools/command_batch.h"
#include "platform/devtools/devtools_session.h"

namespace tsq_platform::cef_engine {

class ChromiumAppWindow
    : public std::enable_shared_from_this<ChromiumAppWindow> {
 public:
  // Whether a browser's window needs watching: its owner set one of the
  // window's callbacks or a smallest size.
  static bool Wanted(const CefWindowInfo& window_info);

  // |page| is the page target's session and |target_id| its main frame.
  // |close_canceled| runs when the page's own handlers kept it open at a
  // close of the engine's (the user chose to stay).
  static std::shared_ptr<ChromiumAppWindow> Create(
      CefRefPtr<EngineBrowser> browser,
      devtools::DevToolsSession page,
      std::string target_id,
      std::function<void()> close_canceled);
  ChromiumAppWindow(const ChromiumAppWindow&) = delete;
  ChromiumAppWindow& operator=(const ChromiumAppWindow&) = delete;
  ~ChromiumAppWindow();

  // The commands that put the engine's handlers into every document of the
  // page; they go with the page's own set-up, before it loads anything.
  std::vector<devtools::Command> SetUpCommands() const;
  // Drops the event subscriptions; nothing reaches the browser afterwards.
  void Stop();

  // The engine closes the page itself: the engine's handler steps aside,
  // then |close| runs (on the reader thread or the caller's).
  void ReleaseClose(std::function<void()> close);

 private:
  ChromiumAppWindow(CefRefPtr<EngineBrowser> browser,
                    devtools::DevToolsSession page,
                    std::string target_id,
                    std::function<void()> close_canceled);
  void Subscribe();
  // Switches the engine's close handler in the current document on or off,
  // then runs |then| (when set).
  void SetGuard(bool on, std::function<void()> then);
  void OnDialogOpening(const nlohmann::json& params);
  void OnDialogClosed(const nlohmann::json& params);
  void OnNavigationRequested(const nlohmann::json& params);
  void OnNavigationStarted(const nlohmann::json& params);
  void OnNavigationEnded(const nlohmann::json& params);
  void OnFrameNavigated(const nlohmann::json& params);
  void OnBindingCalled(const nlohmann::json& params);
  // The window is smaller than its owner allows: make it large enough.
  void KeepSmallestSize(int frame_width, int frame_height);

  const CefRefPtr<EngineBrowser> browser_;
  const devtools::DevToolsSession page_;
  const std::string target_id_;
  const std::function<void()> close_canceled_;
  const bool guard_close_;
  const int min_width_;
  const int min_height_;

  // --- Guarded by mu_ ---
  std::mutex mu_;
  std::vector<devtools::SubscriptionId> subscriptions_;
  bool stopped_ = false;
  // A navigation of the browser's own (a reload, a step in the history) is
  // under way in the main frame; its question is the page's leave to go.
  bool browser_navigation_ = false;
  // The page asked to navigate its main frame; a question now is its own.
  bool page_navigation_ = false;
  // The engine is closing the page; the questions are the page's own.
  bool own_close_ = false;
  // The page asked its own question during that close; the user answers.
  bool own_question_ = false;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_APP_WINDOW_H_
