// The engine's side of the render-side script model: making and retiring
// frame contexts, telling stack traces where the running script is, and
// letting a page run code that the model hands to Eval.
#ifndef TSQ_PLATFORM_CEF_ENGINE_V8_MODEL_H_
#define TSQ_PLATFORM_CEF_ENGINE_V8_MODEL_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_v8.h"

namespace tsq_platform::cef_engine {

// One frame of a script stack, as a page reports where a call came from.
struct ScriptFrame {
  std::string script_url;
  std::string function_name;
  int line = 1;    // 1-based
  int column = 1;  // 1-based
};

// Runs script text for CefV8Context::Eval. Returns true with |retval| set, or
// false with |exception_text| set.
using ScriptEvaluator = std::function<bool(CefRefPtr<CefV8Context> context,
                                           const std::string& code,
                                           CefRefPtr<CefV8Value>& retval,
                                           std::string& exception_text)>;

// A new context with an empty global object for the render side's |browser|
// and |frame|. TID_RENDERER.
CefRefPtr<CefV8Context> CreateV8Context(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        ScriptEvaluator evaluator);

// Ends |context|: it and every object value made in it become invalid, and
// the objects drop their properties (and with them the handlers of their
// functions). TID_RENDERER.
void ReleaseV8Context(CefRefPtr<CefV8Context> context);

// An exception as a page reports it.
CefRefPtr<CefV8Exception> CreateV8Exception(const std::string& message,
                                            const std::string& script_url,
                                            int line);

// While alive, CefV8StackTrace::GetCurrent on this thread reports |frames|
// (innermost first). Scopes nest; the innermost wins.
class ScopedScriptStack {
 public:
  explicit ScopedScriptStack(std::vector<ScriptFrame> frames);
  ScopedScriptStack(const ScopedScriptStack&) = delete;
  ScopedScriptStack& operator=(const ScopedScriptStack&) = delete;
  ~ScopedScriptStack();
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_V8_MODEL_H_
