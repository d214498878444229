// The page half of the script bridge under the Chromium engine. The render-
// process handler installs its objects and native functions on the script
// model of the main frame's document (in this process, on TID_RENDERER);
// the page sees stand-ins made by a script that runs before any of its own.
//
// Calls must be synchronous, because a bad call has to throw in the page
// with the handler's exception text and send nothing. So each stand-in makes
// a synchronous request to a bridge URL that the engine intercepts; the
// engine runs the native function on TID_RENDERER and answers with its value
// or exception before the page's script goes on. The bridge URL carries a
// secret of the run, and only requests of the main frame of the browser's
// own page are answered; the script keeps what it needs in a closure and
// leaves no global behind but the installed objects themselves.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_BRIDGE_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_BRIDGE_H_

#include <cstddef>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_v8.h"

namespace tsq_platform::cef_engine {

// The intercepted origin of bridge requests.
inline constexpr char kBridgeOrigin[] = "https://tsq-bridge.invalid";

// A new random path under kBridgeOrigin for one run of the engine.
std::string NewBridgeUrl();

// The script run before any page script in every new document of the page.
// When the engine gives the document an upload key, the script sends the
// document's requests with bodies larger than |upload_threshold| bytes to
// the upload route.
std::string BridgeScript(const std::string& bridge_url,
                         size_t upload_threshold = 0);

// TID_RENDERER, inside |global|'s context: the shape of what the render-
// process handler installed on |global|: objects with their members,
// functions by name and plain values, as the bridge script rebuilds them.
nlohmann::json DescribeGlobal(CefRefPtr<CefV8Value> global);

// TID_RENDERER: answers one bridge request |body| ({"op":"describe"} or
// {"op":"call","path":"a.b","args":[...]}) against |context| (null when the
// frame has no document). The answer is the JSON text the script reads:
// {"value":...} or {"exception":"text"}.
std::string AnswerBridgeRequest(CefRefPtr<CefV8Context> context,
                                const std::string& body);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_BRIDGE_H_
