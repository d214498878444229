/*
 * Turns attach and detach events into a map of live children and the set-up sequence for each.
 * Watching a session means holding two subscriptions on it; an attached frame or page is watched
 * in turn, which is how nesting is followed to any depth. Attaching runs on the reader thread:
 * record the child, watch it, hand it to the owner, and let the owner's resume call release it.
 * Detaching undoes the record and the subscriptions before the owner is told. The mutex covers the
 * two maps and is released before calls to the client or the owner.
 */
#include "platform/devtools/child_target_attacher.h"

#include <utility>

#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {

ChildTargetAttacher::ChildTargetAttacher(DevToolsSession root,
                                         SetupFunction setup,
                                         DetachFunction detached)
    : root_(std::move(root)),
      setup_(std::move(setup)),
      detached_(std::move(detached)) {
  // Listening starts here, before Start() can send the command, so the first attach events find a
  // handler.
  WatchSession(root_.id());
}

ChildTargetAttacher::~ChildTargetAttacher() {
  std::map<std::string, std::vector<SubscriptionId>> subscriptions;
  {
    // The map is emptied under the lock but unsubscribed outside it, because a callback still
    // running may need the lock to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptions.swap(subscriptions_);
  }
  for (const auto& [session, ids] : subscriptions) {
    for (SubscriptionId id : ids)
      root_.client()->Unsubscribe(id);
  }
}

Command ChildTargetAttacher::AutoAttachCommand() {
  return {"Target.setAutoAttach",
          {{"autoAttach", true},
           {"waitForDebuggerOnStart", true},
           {"flatten", true}}};
}

void ChildTargetAttacher::Start(BatchCallback done) {
  SendBatch(root_, {AutoAttachCommand()}, std::move(done));
}

std::vector<ChildTargetAttacher::Child> ChildTargetAttacher::children() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Child> result;
  for (const auto& [id, child] : children_)
    result.push_back(child);
  return result;
}

void ChildTargetAttacher::WatchSession(const std::string& session_id) {
  DevToolsClient* client = root_.client();
  SubscriptionId attached =
      client->Subscribe(session_id, "Target.attachedToTarget",
                        [this, session_id](const Event& event) {
                          OnAttached(session_id, event.params);
                        });
  SubscriptionId detached = client->Subscribe(
      session_id, "Target.detachedFromTarget",
      [this](const Event& event) { OnDetached(event.params); });
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_[session_id] = {attached, detached};
}

void ChildTargetAttacher::OnAttached(const std::string& parent_session_id,
                                     const nlohmann::json& params) {
  Child child;
  child.session =
      DevToolsSession(root_.client(), StringField(params, "sessionId"));
  // Without a session id the child could be neither addressed nor matched to a later detach event.
  if (child.session.id().empty())
    return;
  if (const nlohmann::json* info = FindField(params, "targetInfo"))
    child.info = ParseTargetInfo(*info);
  child.parent_session_id = parent_session_id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    children_[child.session.id()] = child;
  }
  // Frames can hold frames of yet another site; those attach to this child.
  const bool nests = child.info.type == "iframe" || child.info.type == "page";
  // The watch is in place before resume sends the child's own auto-attach command, so its first
  // nested child is not missed.
  if (nests)
    WatchSession(child.session.id());

  DevToolsSession session = child.session;
  // Captures the session and not the attacher, so a late resume does not touch this object.
  auto resume = [session, nests] {
    std::vector<Command> commands;
    if (nests)
      commands.push_back(AutoAttachCommand());
    // The child runs even if a set-up step failed: a frame stuck waiting
    // for a debugger would hang its page.
    SendBatch(session, std::move(commands),
              [session](bool, const std::string&) {
                session.Send("Runtime.runIfWaitingForDebugger",
                             nlohmann::json::object());
              });
  };
  if (setup_)
    setup_(child, std::move(resume));
  else
    resume();
}

void ChildTargetAttacher::OnDetached(const nlohmann::json& params) {
  std::string session_id = StringField(params, "sessionId");
  Child child;
  std::vector<SubscriptionId> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = children_.find(session_id);
    // An unknown session, or a second detach of the same one, ends here without calling the owner.
    if (it == children_.end())
      return;
    child = std::move(it->second);
    children_.erase(it);
    auto subs = subscriptions_.find(session_id);
    if (subs != subscriptions_.end()) {
      ids = std::move(subs->second);
      subscriptions_.erase(subs);
    }
  }
  for (SubscriptionId id : ids)
    root_.client()->Unsubscribe(id);
  if (detached_)
    detached_(child);
}

}  // namespace tsq_platform::devtools
