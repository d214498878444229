// What the in-process engine records about one browser's page: the scripts
// the shell ran in it, the events those scripts dispatched, the process
// messages between its sides and what its host was asked to do. Shared by
// the in-process backend, which writes it, and the test harness, which
// reads it.
#ifndef TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_PAGE_H_
#define TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_PAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_types.h"

namespace tsq_platform::cef_engine {

// A script the shell ran in a frame (ExecuteJavaScript).
struct ExecutedScript {
  int64_t frame_id = 0;
  std::string code;
  std::string script_url;
  int start_line = 0;
  // Empty when the page model ran it; otherwise why it could not.
  std::string error;
};

// An event a script dispatched on an object of the page.
struct DispatchedEvent {
  int64_t frame_id = 0;
  // The object it was dispatched on, as the script named it
  // ("window.velkorShell").
  std::string target;
  std::string type;
  // The event's "detail" as JSON (null when it had none).
  nlohmann::ordered_json detail;
};

// A process message between the sides of a frame, with typed arguments.
struct RecordedMessage {
  int64_t frame_id = 0;
  CefProcessId target = PID_BROWSER;
  std::string name;
  // A read-only copy of the message.
  CefRefPtr<CefProcessMessage> message;
};

// A request the host got (focus, zoom, resize, input, dev tools).
struct HostCall {
  std::string what;  // "SetFocus", "SetZoomLevel", "MouseClick", ...
  double value = 0;  // focus as 0/1, zoom level, wheel delta y, key code
  int x = 0;
  int y = 0;
  uint32_t modifiers = 0;
  int button = 0;
  bool up = false;
  int count = 0;
};

// A page's record. All members are guarded by mu; copy out under it.
struct PageRecord {
  std::mutex mu;
  std::vector<ExecutedScript> scripts;
  std::vector<DispatchedEvent> events;
  std::vector<RecordedMessage> messages;
  std::vector<HostCall> host_calls;
  // The body of each frame's current document.
  std::map<int64_t, std::string> documents;
  // Frames by name, for sub-frames the harness created.
  std::map<std::string, int64_t> frames_by_name;
  // Off-screen pages: the colour (BGRA as 0xAARRGGBB) painted on the next
  // paint, and the paints made.
  uint32_t fill_color = 0xFFFFFFFF;
  // When set, draws each paint instead of the fill colour: |pixels| holds
  // width * height BGRA pixels, top row first.
  std::function<void(uint8_t* pixels, int width, int height)> painter;
  int paints = 0;
  // Unload handlers hold the close while set.
  bool hold_unload = false;
  bool unload_waiting = false;
  bool closed = false;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_TEST_IN_PROCESS_PAGE_H_
