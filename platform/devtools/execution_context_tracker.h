// Keeps the JavaScript execution contexts of one session and the frame each
// belongs to, from the Runtime domain's events. Binding calls name only a
// context id, so this is how a call is traced to its frame.
//
// Ownership: owned next to the session's other objects; the client must
// outlive it. Threads: the events arrive on the reader thread; the lookups
// may be called from any thread. Subscribe before "Runtime.enable", which
// reports the contexts that already exist.
#ifndef TSQ_PLATFORM_DEVTOOLS_EXECUTION_CONTEXT_TRACKER_H_
#define TSQ_PLATFORM_DEVTOOLS_EXECUTION_CONTEXT_TRACKER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

struct ExecutionContext {
  int64_t id = 0;
  std::string unique_id;
  std::string origin;
  std::string name;
  // From "auxData": the frame, and whether this is the frame's main world
  // (false for isolated worlds of extensions and the like).
  std::string frame_id;
  bool is_default = false;
};

// Reads an "executionContextCreated" context description.
ExecutionContext ParseExecutionContext(const nlohmann::json& context);

class ExecutionContextTracker {
 public:
  explicit ExecutionContextTracker(DevToolsSession session);
  ~ExecutionContextTracker();

  ExecutionContextTracker(const ExecutionContextTracker&) = delete;
  ExecutionContextTracker& operator=(const ExecutionContextTracker&) = delete;

  std::optional<ExecutionContext> Find(int64_t context_id) const;
  // The main-world context of `frame_id`, if it exists now.
  std::optional<ExecutionContext> DefaultContextOf(
      const std::string& frame_id) const;
  std::vector<ExecutionContext> All() const;

 private:
  void OnCreated(const nlohmann::json& params);
  void OnDestroyed(const nlohmann::json& params);
  void OnCleared();

  const DevToolsSession session_;
  std::vector<SubscriptionId> subscriptions_;

  mutable std::mutex mutex_;
  std::map<int64_t, ExecutionContext> contexts_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_EXECUTION_CONTEXT_TRACKER_H_
