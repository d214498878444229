// Process messages: a name and a typed argument list, sent one way between
// the browser side and the render side of a frame. Messages from one sender
// to one frame arrive in the order they were sent.
#ifndef TSQ_PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_
#define TSQ_PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

enum cef_process_id_t {
  // The browser process: the shell's own side.
  PID_BROWSER = 0,
  // The render side of a page.
  PID_RENDERER,
};
using CefProcessId = cef_process_id_t;

// A message to or from the render side. Sending hands the contents over: the
// sent object becomes invalid (IsValid false) and the receiver gets its own
// read-only copy. Use Copy() to send the same contents twice. Not
// thread-safe; one thread fills a message, then sends it.
class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  // A new, valid, writable message with an empty argument list.
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  // A writable copy with the same name and arguments; null when invalid.
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  // The arguments; a read-only list for a received message, and a list that
  // is no longer valid once the message was sent.
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_
