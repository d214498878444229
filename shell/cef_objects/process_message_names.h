// The names of the process messages between the web app's bridge in the
// render side and the shell's client in the browser process. Both sides use
// these constants, so a renamed message cannot leave one side behind.
#ifndef TSQ_SHELL_CEF_OBJECTS_PROCESS_MESSAGE_NAMES_H_
#define TSQ_SHELL_CEF_OBJECTS_PROCESS_MESSAGE_NAMES_H_

namespace tsq_shell::cef_objects::messages {

// Render side to browser process: the functions of the web app's bridge.
inline constexpr char kSetupRequestHandling[] = "setupRequestHandling";
inline constexpr char kModifyRequestHandling[] = "modifyRequestHandling";
inline constexpr char kStartRequestHandling[] = "startRequestHandling";
inline constexpr char kStopRequestHandling[] = "stopRequestHandling";
inline constexpr char kRemoveRequestHandling[] = "removeRequestHandling";
inline constexpr char kCloseShell[] = "closeShell";
inline constexpr char kAcknowledgeCloseRequest[] = "acknowledgeCloseRequest";
inline constexpr char kWebAppHasLoaded[] = "webAppHasLoaded";
inline constexpr char kSetShellCloseTimeout[] = "setShellCloseTimeout";
inline constexpr char kRequestDevToolsUrl[] = "requestDevToolsUrl";
inline constexpr char kBringToFront[] = "bringToFront";
inline constexpr char kLog[] = "log";
inline constexpr char kFlushBrowserLog[] = "flushBrowserLog";
inline constexpr char kControlLookupCompleted[] = "controlLookupCompleted";
inline constexpr char kAutomationIdLookupCompleted[] =
    "automationIdLookupCompleted";
inline constexpr char kPreAutomationScriptExecuteCompleted[] =
    "preAutomationScriptExecuteCompleted";
inline constexpr char kPostAutomationScriptExecuteCompleted[] =
    "postAutomationScriptExecuteCompleted";

// Browser process to render side.
inline constexpr char kSetupRequestCompleted[] = "setupRequestCompleted";
inline constexpr char kModifyRequestCompleted[] = "modifyRequestCompleted";
inline constexpr char kStartRequestCompleted[] = "startRequestCompleted";
inline constexpr char kStopRequestCompleted[] = "stopRequestCompleted";
inline constexpr char kRemoveRequestCompleted[] = "removeRequestCompleted";
inline constexpr char kRequestDevToolsUrlCompleted[] =
    "requestDevToolsUrlCompleted";
inline constexpr char kRequestClose[] = "requestClose";
inline constexpr char kOpenTemplate[] = "openTemplate";
inline constexpr char kShellDragEnter[] = "shellDragEnter";
// Synchronous requests of the automation subsystem; the web app answers each
// with the matching "...Completed" message above.
inline constexpr char kInitiateControlLookup[] = "initiateControlLookup";
inline constexpr char kAutomationIdFromPoint[] = "automationIdFromPoint";
inline constexpr char kPreAutomationScriptExecute[] =
    "preAutomationScriptExecute";
inline constexpr char kPostAutomationScriptExecute[] =
    "postAutomationScriptExecute";

}  // namespace tsq_shell::cef_objects::messages

#endif  // TSQ_SHELL_CEF_OBJECTS_PROCESS_MESSAGE_NAMES_H_
