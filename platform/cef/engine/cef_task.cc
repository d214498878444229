/*
 * Brings the forms of posting a task down to one path. Task objects are wrapped into closures, a
 * missing delay becomes 0, and the closure form of CefPostDelayedTask hands the result to the
 * installed TaskRuntime, whose answer is returned to the caller.
 */
#include "platform/cef/cef_task.h"

#include <utility>

#include "platform/cef/engine/task_runtime.h"

using tsq_platform::cef_engine::TaskRuntime;

namespace {

class ClosureTask final : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure)
      : closure_(std::move(closure)) {}
  ClosureTask(const ClosureTask&) = delete;
  ClosureTask& operator=(const ClosureTask&) = delete;

  void Execute() override {
    // Running through std::move uses the closure up, so a second Execute finds it null and does
    // nothing.
    if (closure_)
      std::move(closure_).Run();
  }

 private:
  ~ClosureTask() override = default;

  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

base::OnceClosure TaskToClosure(CefRefPtr<CefTask> task) {
  if (!task)
    return base::OnceClosure();
  // The lambda captures its own reference, which keeps the task alive until the closure has run or
  // is dropped.
  return base::OnceClosure([task] { task->Execute(); });
}

}  // namespace

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread, TaskToClosure(std::move(task)), 0);
}

bool CefPostTask(CefThreadId thread, base::OnceClosure closure) {
  return CefPostDelayedTask(thread, std::move(closure), 0);
}

bool CefPostDelayedTask(CefThreadId thread,
                        CefRefPtr<CefTask> task,
                        int64_t delay_ms) {
  return CefPostDelayedTask(thread, TaskToClosure(std::move(task)), delay_ms);
}

bool CefPostDelayedTask(CefThreadId thread,
                        base::OnceClosure closure,
                        int64_t delay_ms) {
  return TaskRuntime::PostToInstalled(thread, std::move(closure), delay_ms);
}

bool CefCurrentlyOn(CefThreadId thread) {
  return TaskRuntime::CurrentlyOnInstalled(thread);
}

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) {
  return CefRefPtr<CefTask>(new ClosureTask(std::move(closure)));
}
