// Odds and ends of the shell: window size limits, a free TCP port for the
// local servers, and logging a JavaScript stack.
#ifndef TSQ_SHELL_CORE_UTILS_H_
#define TSQ_SHELL_CORE_UTILS_H_

#include "platform/cef/cef_base.h"

class CefV8StackTrace;

namespace tsq_shell::core {

// Smallest size of the main window, in points.
constexpr int kMinWindowWidth = 1024;
constexpr int kMinWindowHeight = 680;
// Most frames LogCurrentJavascriptStackTrace takes.
constexpr int kJavascriptStackFrameLimit = 20;

// A TCP port that was free a moment ago: an IPv4 socket is bound to port 0 on
// all interfaces, the port the system chose is read back and the socket is
// closed again. The port is not reserved; the caller binds it afterwards.
// -1 when any socket call fails. Any thread; does not block.
int FindAvailablePort();

// Logs one ERROR line "JavaScript Stack\n" followed by a line per frame,
// "          function (script:line:column)\n" ("unavailable" for a frame
// without a script name), or "Invalid stack frame encountered!\n" for an
// invalid frame. Nothing is logged for a null, invalid or empty trace.
void LogJavascriptStackTrace(CefRefPtr<CefV8StackTrace> stack_trace);

// LogJavascriptStackTrace of the current script stack, at most
// kJavascriptStackFrameLimit frames. Call on a render process's script
// thread.
void LogCurrentJavascriptStackTrace();

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_UTILS_H_
