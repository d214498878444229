// Page targets: listing, creating, attaching (flattened) and closing. The
// functions block until the browser answers, so they must not run on the
// client's reader thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_TARGETS_H_
#define TSQ_PLATFORM_DEVTOOLS_TARGETS_H_

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

// A "targetInfo" of the Target domain.
struct TargetInfo {
  std::string target_id;
  // "page", "iframe", "worker", "service_worker", "browser_ui", ...
  std::string type;
  std::string title;
  std::string url;
  std::string opener_id;
  bool attached = false;
};

TargetInfo ParseTargetInfo(const nlohmann::json& info);

struct CreateTargetOptions {
  std::string url = "about:blank";
  // 0 keeps the browser's default size.
  int width = 0;
  int height = 0;
  // Headless shell started with begin-frame control only.
  bool enable_begin_frame_control = false;
  bool new_window = false;
  bool background = false;
};

// The page targets (type "page") of the browser. Headed browsers also list
// "browser_ui" targets of their own; those are left out.
bool ListPageTargets(const DevToolsSession& browser,
                     std::vector<TargetInfo>* pages,
                     std::string* error);

// Creates a page target and returns its id, or the empty string with
// `error` set.
std::string CreatePageTarget(const DevToolsSession& browser,
                             const CreateTargetOptions& options,
                             std::string* error);

// Attaches with flatten:true and returns the new session's id, or the empty
// string with `error` set.
std::string AttachToTarget(const DevToolsSession& browser,
                           std::string_view target_id,
                           std::string* error);

bool CloseTarget(const DevToolsSession& browser,
                 std::string_view target_id,
                 std::string* error);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_TARGETS_H_
