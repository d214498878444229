// Several commands sent together to one session, with one completion.
// Used where the reader thread must set a target up without waiting, for
// example before letting a freshly attached frame run.
#ifndef TSQ_PLATFORM_DEVTOOLS_COMMAND_BATCH_H_
#define TSQ_PLATFORM_DEVTOOLS_COMMAND_BATCH_H_

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

struct Command {
  std::string method;
  nlohmann::json params = nlohmann::json::object();
};

// `ok` is false when any command failed; `error` then describes the first
// failure in the order of `commands`.
using BatchCallback = std::function<void(bool ok, const std::string& error)>;

// Sends `commands` in order without waiting and calls `done` once, after the
// last reply, on the thread where that reply arrived (normally the reader
// thread). The browser runs a session's commands in the order it receives
// them. An empty batch completes at once on the calling thread. Safe on any
// thread, including the reader thread.
void SendBatch(const DevToolsSession& session,
               std::vector<Command> commands,
               BatchCallback done);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_COMMAND_BATCH_H_
