// The page model's script runner: a small part of JavaScript, enough for the
// scripts the shell runs in its pages (building events with object literals
// and string literals, keeping them in globals, dispatching them) and for
// tests that read values back. Anything outside that part fails with an
// error instead of guessing.
//
// Supported: statements separated by ";" or line breaks; blocks; "if" and
// "else"; "var", "let" and "const" declarations; assignments to globals and
// to properties; string (all escapes), number, boolean, null and undefined
// literals; object and array literals; member access with "." and "[]";
// "!", unary "-" and "+", "typeof", "+" (numbers and strings), "-", "===",
// "!==", "==", "!=", "&&" and "||"; "new CustomEvent(type, init)" and
// "new Event(type)"; "JSON.parse" and "JSON.stringify"; calls of native
// functions; and "<target>.dispatchEvent(event)" on objects without their
// own dispatchEvent, which records the event.
#ifndef TSQ_PLATFORM_CEF_PAGE_SCRIPT_H_
#define TSQ_PLATFORM_CEF_PAGE_SCRIPT_H_

#include <functional>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_v8.h"
#include "platform/cef/v8_model.h"

namespace tsq_platform::cef_engine {

// Receives each dispatched event: the target as the script named it, the
// event type and its detail.
using EventSink = std::function<void(const std::string& target,
                                     const std::string& type,
                                     nlohmann::ordered_json detail)>;

// Runs |code| in the current context (entered by the caller), on
// TID_RENDERER. Returns true with |result| set to the value of the last
// expression statement (undefined when none); false with |error| set.
bool RunPageScript(const std::string& code,
                   const EventSink& on_event,
                   CefRefPtr<CefV8Value>* result,
                   std::string* error);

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

#endif  // TSQ_PLATFORM_CEF_PAGE_SCRIPT_H_
