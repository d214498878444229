// Script values as JSON and back, and calls of page functions with JSON
// arguments. The Chromium engine's script bridge answers the page with these;
// tests read page values back through them.
#ifndef TSQ_PLATFORM_CEF_ENGINE_V8_JSON_H_
#define TSQ_PLATFORM_CEF_ENGINE_V8_JSON_H_

#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_v8.h"
#include "platform/cef/engine/v8_model.h"

namespace tsq_platform::cef_engine {

// A script value as JSON: undefined and null become null, functions the
// string "[function <name>]"; whole numbers that fit 32 bits become
// integers.
nlohmann::ordered_json V8ToJson(CefRefPtr<CefV8Value> value);

// JSON as a script value of the current context (objects and arrays need
// one); integers become numbers with IsInt true.
CefRefPtr<CefV8Value> JsonToV8(const nlohmann::ordered_json& json);

// The outcome of a call of a page function.
struct ScriptCallResult {
  // The function was found (a missing one is a TypeError in a page).
  bool called = false;
  bool threw = false;
  // The thrown Error's message.
  std::string exception;
  nlohmann::ordered_json value;
};

// window.<path> ("velkorShell.log") from |global|; null when a step is
// missing. |holder|, when given, gets the object the last name was read
// from.
CefRefPtr<CefV8Value> LookupPath(CefRefPtr<CefV8Value> global,
                                 const std::string& path,
                                 CefRefPtr<CefV8Value>* holder);

// TID_RENDERER. Calls window.<path> of |owner|'s document from the script of
// |caller| (the current context during the call) with |args| and the script
// stack |stack| (innermost first), as a page's script would.
ScriptCallResult CallPageFunction(
    CefRefPtr<CefV8Context> owner,
    CefRefPtr<CefV8Context> caller,
    const std::string& path,
    const std::vector<nlohmann::ordered_json>& args,
    std::vector<ScriptFrame> stack);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_V8_JSON_H_
