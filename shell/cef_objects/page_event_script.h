// The scripts with which the render side dispatches the browser process's
// messages as events on window.velkorShell, and the string literals they
// are built from.
#ifndef TSQ_SHELL_CEF_OBJECTS_PAGE_EVENT_SCRIPT_H_
#define TSQ_SHELL_CEF_OBJECTS_PAGE_EVENT_SCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tsq_shell::cef_objects {

// |text| (UTF-8) as a double-quoted literal that is valid both as JSON and
// as JavaScript and reads back as exactly |text|: quotes, backslashes,
// control characters, U+2028 and U+2029 are escaped. A byte that is not
// part of valid UTF-8 becomes U+FFFD, as the engine's own conversion of such
// text to a page string does. Pure function; any thread.
std::string JsonStringLiteral(std::string_view text);

// A script that keeps a CustomEvent of |type| in the page's global
// "tsqShellEvent2" and dispatches it on window.velkorShell; its detail holds
// "data" (a string; null counts as empty) and "messageId" (|message_id|).
std::string CustomEventScript(const char* type,
                              const char* data,
                              uint32_t message_id);

// A script that keeps a CustomEvent "shellNotification" in the page's global
// "tsqShellEvent" and dispatches it on window.velkorShell; its detail holds
// the strings "transactionId", "succeeded" ("true" or "false"), "name" and
// "data". Null texts count as empty.
std::string FrameRequestNotificationScript(const char* transaction_id,
                                           bool succeeded,
                                           const char* name,
                                           const char* data);

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_PAGE_EVENT_SCRIPT_H_
