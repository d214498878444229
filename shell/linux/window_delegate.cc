/*
 * Forwards key-window and close events of the main window to the client's browser and close
 * handling.
 */
#include "shell/linux/window_delegate.h"

#include <utility>

namespace tsq_shell {

WindowDelegate::WindowDelegate(CefRefPtr<cef_objects::VelkorCefClient> client)
    : client_(std::move(client)) {}

WindowDelegate::~WindowDelegate() = default;

void WindowDelegate::WindowDidBecomeKey() {
  if (!client_ || client_->cef_main_browser_id() == 0)
    return;
  CefRefPtr<CefBrowser> browser = client_->cef_main_browser();
  if (!browser)
    return;
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->SetFocus(true);
}

bool WindowDelegate::WindowShouldClose() {
  // The client's answer is inverted: true from HandleApplicationClose keeps the window open.
  // Without a client nothing holds it.
  return !client_ || !client_->HandleApplicationClose();
}

}  // namespace tsq_shell
