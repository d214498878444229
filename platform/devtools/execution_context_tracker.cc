/*
 * Maintains a map from context id to context, fed by three Runtime event subscriptions and read by
 * lookups that return copies. Created events insert or replace an entry, destroyed events remove
 * one, and a cleared event empties the map. One mutex guards the map because events and lookups
 * can run on different threads; a returned copy stays usable after its entry is gone.
 */
#include "platform/devtools/execution_context_tracker.h"

#include <utility>

#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {

ExecutionContext ParseExecutionContext(const nlohmann::json& context) {
  ExecutionContext result;
  result.id = IntField(context, "id");
  result.unique_id = StringField(context, "uniqueId");
  result.origin = StringField(context, "origin");
  result.name = StringField(context, "name");
  if (const nlohmann::json* aux = FindField(context, "auxData")) {
    result.frame_id = StringField(*aux, "frameId");
    result.is_default = BoolField(*aux, "isDefault");
  }
  return result;
}

ExecutionContextTracker::ExecutionContextTracker(DevToolsSession session)
    : session_(std::move(session)) {
  // Subscribing in the body, not in the initializer list, means the mutex and the map already
  // exist if an event arrives at once.
  subscriptions_.push_back(session_.Subscribe(
      "Runtime.executionContextCreated",
      [this](const Event& event) { OnCreated(event.params); }));
  subscriptions_.push_back(session_.Subscribe(
      "Runtime.executionContextDestroyed",
      [this](const Event& event) { OnDestroyed(event.params); }));
  subscriptions_.push_back(
      session_.Subscribe("Runtime.executionContextsCleared",
                         [this](const Event&) { OnCleared(); }));
}

ExecutionContextTracker::~ExecutionContextTracker() {
  for (SubscriptionId id : subscriptions_)
    session_.Unsubscribe(id);
}

std::optional<ExecutionContext> ExecutionContextTracker::Find(
    int64_t context_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = contexts_.find(context_id);
  if (it == contexts_.end())
    return std::nullopt;
  return it->second;
}

std::optional<ExecutionContext> ExecutionContextTracker::DefaultContextOf(
    const std::string& frame_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The map is keyed by context id, not by frame, so this scans it. If two default contexts are
  // recorded for one frame, the lower id wins.
  for (const auto& [id, context] : contexts_) {
    if (context.is_default && context.frame_id == frame_id)
      return context;
  }
  return std::nullopt;
}

std::vector<ExecutionContext> ExecutionContextTracker::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ExecutionContext> all;
  for (const auto& [id, context] : contexts_)
    all.push_back(context);
  return all;
}

void ExecutionContextTracker::OnCreated(const nlohmann::json& params) {
  const nlohmann::json* context = FindField(params, "context");
  if (!context)
    return;
  ExecutionContext parsed = ParseExecutionContext(*context);
  // OnDestroyed() reads id 0 as "no id given", so an entry stored under 0 could not be removed by
  // its id.
  if (parsed.id == 0)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_[parsed.id] = std::move(parsed);
}

void ExecutionContextTracker::OnDestroyed(const nlohmann::json& params) {
  int64_t id = IntField(params, "executionContextId");
  std::string unique_id = StringField(params, "executionContextUniqueId");
  std::lock_guard<std::mutex> lock(mutex_);
  // A non-zero id decides alone, even when it matches no entry; the unique id is consulted only
  // without one.
  if (id != 0) {
    contexts_.erase(id);
    return;
  }
  for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
    // Without the empty check, an event carrying neither id would erase the first context that was
    // stored without a unique id.
    if (!unique_id.empty() && it->second.unique_id == unique_id) {
      contexts_.erase(it);
      return;
    }
  }
}

void ExecutionContextTracker::OnCleared() {
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_.clear();
}

}  // namespace tsq_platform::devtools
