// Request contexts: browsers in one context share cache and cookies.
#ifndef TSQ_PLATFORM_CEF_CEF_REQUEST_CONTEXT_H_
#define TSQ_PLATFORM_CEF_CEF_REQUEST_CONTEXT_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_string.h"

// Hooks of a request context. The shell supplies none.
class CefRequestContextHandler : public virtual CefBaseRefCounted {};

// Any thread.
class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // The context of browsers created without one.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // A new context with its own cache at |settings.cache_path| (in memory
  // when empty). |handler| may be null.
  static CefRefPtr<CefRequestContext> CreateContext(
      const CefRequestContextSettings& settings,
      CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsGlobal() = 0;
  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual CefString GetCachePath() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_REQUEST_CONTEXT_H_
