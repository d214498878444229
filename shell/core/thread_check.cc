#include "shell/core/thread_check.h"

#include "platform/cef/engine/task_runtime.h"
#include "shell/core/check.h"

namespace tsq_shell::core {

bool OnCallbackThread(cef_thread_id_t id) {
  if (CefCurrentlyOn(id))
    return true;
  // Asked second, so that a runtime going away in between can only make a
  // call pass.
  return ExpectCallbackThread(!tsq_platform::cef_engine::TaskRuntime::Get());
}

bool ExpectCallbackThread(bool on_callback_thread) {
  TSQ_DCHECK(on_callback_thread);
  return on_callback_thread;
}

}  // namespace tsq_shell::core
