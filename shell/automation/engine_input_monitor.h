// The input monitor of the main browser: the engine reports the user's
// trusted input events on the page, and they reach the receiver with the
// points, modifiers and threads the recorder expects.
#ifndef TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_
#define TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_

#include <memory>

#include "platform/cef/cef_base.h"
#include "shell/automation/input_monitor.h"

namespace tsq_shell {
namespace cef_objects {
class VelkorCefClient;
}  // namespace cef_objects

namespace automation {

// A monitor of the client's main browser reporting to `receiver`, which
// must outlive it; null when the engine cannot report input.
std::unique_ptr<InputMonitor> CreateEngineInputMonitor(
    scoped_refptr<cef_objects::VelkorCefClient> client,
    InputReceiver* receiver);

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_ENGINE_INPUT_MONITOR_H_
