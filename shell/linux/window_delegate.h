// The main window's delegate: keyboard focus and the close button.
#ifndef TSQ_SHELL_LINUX_WINDOW_DELEGATE_H_
#define TSQ_SHELL_LINUX_WINDOW_DELEGATE_H_

#include "platform/cef/cef_base.h"
#include "shell/cef_objects/velkor_cef_client.h"

namespace tsq_shell {

// Routes the main window's events to the client. On Linux the engine draws
// the window, so the window is the main browser's view; the delegate holds
// one reference to the client.
//
// Ownership: the application delegate owns it. Threads: UI thread only.
class WindowDelegate {
 public:
  // |client| may be null (every event then does nothing).
  explicit WindowDelegate(CefRefPtr<cef_objects::VelkorCefClient> client);
  WindowDelegate(const WindowDelegate&) = delete;
  WindowDelegate& operator=(const WindowDelegate&) = delete;
  ~WindowDelegate();

  // The window became the key window: the main browser takes the focus.
  void WindowDidBecomeKey();
  // The user asks to close the window. False keeps it open while the web app
  // is asked (the close handshake); true once closing is under way.
  bool WindowShouldClose();

 private:
  CefRefPtr<cef_objects::VelkorCefClient> client_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_WINDOW_DELEGATE_H_
