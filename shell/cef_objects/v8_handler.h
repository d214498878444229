// The native side of every function of window.velkorShell.
#ifndef TSQ_SHELL_CEF_OBJECTS_V8_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_V8_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_v8.h"

namespace tsq_shell::cef_objects {

// Checks a call of one of the bridge's functions and forwards it to the
// browser process as a one-way process message of the function's name. A
// bad call throws a JavaScript Error with a fixed English text and sends
// nothing.
//
// Ownership: reference counted; one handler per main-frame script context,
// held only by the function values of that context, so it lives as long as
// they do.
//
// Threads: TID_RENDERER only (the engine calls Execute there). Holds no
// state besides its reference count.
class VelkorShellV8Handler : public CefV8Handler {
 public:
  VelkorShellV8Handler() = default;
  VelkorShellV8Handler(const VelkorShellV8Handler&) = delete;
  VelkorShellV8Handler& operator=(const VelkorShellV8Handler&) = delete;

  // The function names in the order the object gets them; "flushBrowserLog"
  // only when |automation_mode|.
  static std::vector<std::string> FunctionNames(bool automation_mode);

  // CefV8Handler. Always returns true: the call is handled, either sent or
  // thrown.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Forwarders to the engine, replaceable in tests.
  virtual CefRefPtr<CefProcessMessage> CreateProcessMessage(
      const CefString& name);
  virtual CefRefPtr<CefV8Context> GetCurrentContext();
  virtual CefRefPtr<CefV8Value> CreateV8Bool(bool value);
  virtual void LogCurrentJavascriptStackTrace();

  // One of the bridge's function names, in any mode. Exact and
  // case-sensitive.
  static bool IsKnownMethod(const std::string& name);
  // The argument count and types fit |name|'s signature; false for any
  // other name.
  static bool IsValidCall(const std::string& name,
                          const CefV8ValueList& arguments);
  // One of the five operations on a frame's request handling.
  static bool IsFrameRequestMethod(const std::string& name);
  // Reads the frame name, local document root (setup and modify only) and
  // optional transaction id of a frame-request call into the out-strings
  // (all required). Out-strings the call does not fill stay empty. False
  // for a missing out-string or a name that is not a frame-request method.
  static bool GetFrameRequestParameters(const std::string& name,
                                        const CefV8ValueList& arguments,
                                        std::string* frame_name,
                                        std::string* local_document_root,
                                        std::string* transaction_id);

  // A JavaScript number as the 32-bit integer the browser process receives:
  // the integer itself when it is one, else truncated toward zero and
  // clamped to the 32-bit range; NaN gives 0.
  static int32_t ToInt32(CefRefPtr<CefV8Value> value);

 protected:
  ~VelkorShellV8Handler() override = default;

 private:
  IMPLEMENT_REFCOUNTING(VelkorShellV8Handler);
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_V8_HANDLER_H_
