// The in-process engine's script runner: a small part of JavaScript, enough
// for the scripts the shell runs in its pages (building events with object
// literals and string literals, keeping them in globals, dispatching them)
// and for tests that read values back. Anything outside that part fails with
// an error instead of guessing.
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
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_PAGE_SCRIPT_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_PAGE_SCRIPT_H_

#include <functional>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_v8.h"
#include "platform/cef/engine/v8_json.h"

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

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_PAGE_SCRIPT_H_
