// Continuation callbacks the engine hands to asynchronous handlers.
#ifndef TSQ_PLATFORM_CEF_CEF_CALLBACK_H_
#define TSQ_PLATFORM_CEF_CEF_CALLBACK_H_

#include "platform/cef/cef_base.h"

// Resumes a request that a handler answered asynchronously. Callable from
// any thread, once; later calls do nothing. Everything the handler wrote
// before Continue is visible to the engine's thread that resumes.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  // Ends the request as failed.
  virtual void Cancel() = 0;
};

// Tells the caller that an operation finished. Any thread.
class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_CALLBACK_H_
