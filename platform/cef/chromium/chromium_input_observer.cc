/*
 * Holds both ends of the input reports: the script that writes them as JSON inside the page, and
 * the parser that turns each one into a host event. The two share the short field names and the
 * type words, so a change to one end needs the same change to the other. Reports of an unknown
 * shape or type are dropped, while a missing field takes a default.
 */
#include "platform/cef/chromium/chromium_input_observer.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/cef/cef_types.h"

namespace tsq_platform::cef_engine {

// The name goes in as a JSON string, so a quote inside it is escaped and cannot end the script's
// literal early. The numbers in the script's flags function must equal the host's event flags,
// because the parser masks them without translating. Passive listeners cannot cancel an event, so
// watching does not hold up the page's scrolling.
std::string InputObserverScript(const std::string& binding_name) {
  // Only the main frame's document is watched, and only events the user (or
  // the engine's own input) made: the page cannot forge a trusted event.
  return R"JS((() => {
  if (window !== window.top) return;
  const send = globalThis[)JS" +
         nlohmann::json(binding_name).dump() + R"JS(];
  if (typeof send !== 'function') return;
  const flags = e => (e.shiftKey ? 2 : 0) | (e.ctrlKey ? 4 : 0) |
                     (e.altKey ? 8 : 0) | (e.metaKey ? 128 : 0);
  const post = o => { try { send(JSON.stringify(o)); } catch (_) {} };
  const options = {capture: true, passive: true};
  const mouse = t => e => {
    if (e.isTrusted)
      post({t, x: e.clientX, y: e.clientY, b: e.button, m: flags(e),
            s: e.timeStamp});
  };
  const key = t => e => {
    if (e.isTrusted)
      post({t, k: e.key, c: e.keyCode, r: e.repeat, m: flags(e),
            s: e.timeStamp});
  };
  addEventListener('mousedown', mouse('down'), options);
  addEventListener('mouseup', mouse('up'), options);
  addEventListener('keydown', key('keydown'), options);
  addEventListener('keyup', key('keyup'), options);
  addEventListener('wheel', e => {
    if (e.isTrusted)
      post({t: 'wheel', x: e.clientX, y: e.clientY, dx: e.deltaX,
            dy: e.deltaY, m: flags(e), s: e.timeStamp});
  }, options);
})();)JS";
}

std::optional<CefObservedInputEvent> ObservedInputFromPayload(
    const std::string& payload,
    double zoom_factor) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so ends in nullopt below.
  const nlohmann::json report = nlohmann::json::parse(payload, nullptr, false);
  if (!report.is_object() || !report.contains("t") || !report["t"].is_string())
    return std::nullopt;
  // A field that is missing or not a number reads as 0.
  auto number = [&report](const char* name) {
    auto it = report.find(name);
    return it != report.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  const std::string type = report["t"];
  CefObservedInputEvent event;
  if (type == "down") {
    event.type = CefObservedInputEvent::kMouseDown;
  } else if (type == "up") {
    event.type = CefObservedInputEvent::kMouseUp;
  } else if (type == "wheel") {
    event.type = CefObservedInputEvent::kWheel;
  } else if (type == "keydown") {
    event.type = CefObservedInputEvent::kKeyDown;
  } else if (type == "keyup") {
    event.type = CefObservedInputEvent::kKeyUp;
  } else {
    return std::nullopt;
  }
  // A zoom of zero or less counts as 1, so positions do not collapse to 0 or change sign.
  const double zoom = zoom_factor > 0 ? zoom_factor : 1.0;
  // The cast drops the fraction after scaling: 20.7 at zoom 1.5 is 31.05 and becomes 31.
  event.x = static_cast<int>(number("x") * zoom);
  event.y = static_cast<int>(number("y") * zoom);
  // DOM buttons 0, 1 and 2 are left, middle and right, as the host numbers
  // them; back and forward have no place there.
  const int button = static_cast<int>(number("b"));
  // Key and wheel reports carry no button and come out as 0, the same as left, so this field means
  // something only for mouse down and up.
  event.button = button >= 0 && button <= 2 ? button : -1;
  const int flags = static_cast<int>(number("m"));
  // Keeps the four known bits and drops the rest: 130 (128 + 2) stays as command and shift, 1024
  // becomes 0.
  event.modifiers = flags & (EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN |
                             EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN);
  event.windows_key_code = static_cast<int>(number("c"));
  if (auto it = report.find("k"); it != report.end() && it->is_string())
    event.key = it->get<std::string>();
  if (auto it = report.find("r"); it != report.end() && it->is_boolean())
    event.repeat = it->get<bool>();
  // The page scrolls down for positive deltas; the host's are positive up.
  event.delta_x = -static_cast<int>(std::lround(number("dx")));
  // Rounded to the nearest whole number before the sign is turned: 2.5 becomes -3.
  event.delta_y = -static_cast<int>(std::lround(number("dy")));
  // The DOM's event time counts milliseconds from the page's time origin; it is not a wall-clock
  // time.
  event.time_ms = number("s");
  return event;
}

}  // namespace tsq_platform::cef_engine
