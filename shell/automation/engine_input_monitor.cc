#include "shell/automation/engine_input_monitor.h"

#include "shell/cef_objects/velkor_cef_client.h"

namespace tsq_shell::automation {

std::unique_ptr<InputMonitor> CreateEngineInputMonitor(
    scoped_refptr<cef_objects::VelkorCefClient>,
    InputReceiver*) {
  return nullptr;
}

}  // namespace tsq_shell::automation
