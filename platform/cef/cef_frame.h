// A frame of a page: the main frame or a sub-frame. The browser side and the
// render side each have their own object for a frame, with the same
// identifier.
#ifndef TSQ_PLATFORM_CEF_CEF_FRAME_H_
#define TSQ_PLATFORM_CEF_CEF_FRAME_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_string.h"

class CefBrowser;
class CefRequest;
class CefV8Context;

// Every method may be called from any thread; none waits on the UI thread.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame's document is gone.
  virtual bool IsValid() = 0;
  // Starts loading |url| in this frame.
  virtual void LoadURL(const CefString& url) = 0;
  // Starts loading |request| (URL, method, headers, body) in this frame.
  virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
  // Runs |code| in the frame's document, asynchronously; |script_url| and
  // |start_line| name it in errors.
  virtual void ExecuteJavaScript(const CefString& code,
                                 const CefString& script_url,
                                 int start_line) = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  // The frame's name (the main frame's is empty).
  virtual CefString GetName() = 0;
  // Unique among the frames of the process; never reused.
  virtual int64_t GetIdentifier() = 0;
  // Null for the main frame.
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  // The URL of the document the frame shows (its committed URL).
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // The render side only (TID_RENDERER): the frame's script context.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
  // Sends |message| to |target_process| for this frame: from the browser
  // side to the render side (PID_RENDERER) or back (PID_BROWSER). The
  // message's contents are handed over; |message| is invalid afterwards.
  // Messages of one sender arrive in the order sent. Ignored when the target
  // is this side, the frame is gone or the message is invalid.
  virtual void SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_FRAME_H_
