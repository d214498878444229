/*
 * A command keeps its browser actions in a list that grows through AppendAction() and is performed
 * front to back by Run(). The list is left unchanged by a run, and a failing action ends it
 * without undoing earlier ones.
 */
#include "shell/automation/script_command_base.h"

#include <utility>

#include "shell/automation/automation.h"
#include "shell/automation/playback_stop.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/core/logging.h"

namespace tsq_shell::automation {

ScriptCommandBase::ScriptCommandBase() = default;
ScriptCommandBase::~ScriptCommandBase() = default;

bool ScriptCommandBase::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  if (!client || browser_actions_.empty())
    return false;
  for (const std::unique_ptr<BrowserActionBase>& action : browser_actions_) {
    // A null entry is noticed when its turn comes, after the actions before it have been
    // performed.
    if (!action) {
      TSQ_LOG(ERROR) << kLogPrefix
                     << "Null browser action pointer found in "
                        "ScriptCommandBase::Run().";
      return false;
    }
    // A stop during the last action also makes the result false.
    if (!action->PerformAction(client))
      return false;
    // The rest of a stopped command is left undone.
    if (PlaybackStop::CurrentRequested())
      return false;
  }
  return true;
}

void ScriptCommandBase::AppendAction(
    std::unique_ptr<BrowserActionBase> action) {
  browser_actions_.push_back(std::move(action));
}

bool ScriptCommandBase::AppendActions(Actions actions) {
  if (actions.empty())
    return false;
  for (std::unique_ptr<BrowserActionBase>& action : actions)
    AppendAction(std::move(action));
  return true;
}

}  // namespace tsq_shell::automation
