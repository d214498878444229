// Process-wide hooks of the browser side.
#ifndef TSQ_PLATFORM_CEF_CEF_BROWSER_PROCESS_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_BROWSER_PROCESS_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_line.h"

class CefPreferenceRegistrar;

// Which preferences a registrar registers.
enum cef_preferences_type_t {
  CEF_PREFERENCES_TYPE_GLOBAL = 0,
  CEF_PREFERENCES_TYPE_REQUEST_CONTEXT,
};

// Called on TID_UI unless noted.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Custom preferences; the engine registers none of its own.
  virtual void OnRegisterCustomPreferences(
      cef_preferences_type_t /*type*/,
      CefPreferenceRegistrar* /*registrar*/) {}
  // The engine is initialised; browsers may be created.
  virtual void OnContextInitialized() {}
  // A render side is about to start with |command_line|; add switches it
  // should see. Any thread the engine starts render sides from.
  virtual void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> /*command_line*/) {}
  // With an external message pump only.
  virtual void OnScheduleMessagePumpWork(int64_t /*delay_ms*/) {}
  // The client of browsers the engine creates on its own (none here).
  virtual CefRefPtr<CefClient> GetDefaultClient() { return nullptr; }
};

#endif  // TSQ_PLATFORM_CEF_CEF_BROWSER_PROCESS_HANDLER_H_
