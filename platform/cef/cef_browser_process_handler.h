// Process-wide hooks of the browser side.
#ifndef TSQ_PLATFORM_CEF_CEF_BROWSER_PROCESS_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_BROWSER_PROCESS_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_line.h"

// Called on TID_UI unless noted.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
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
