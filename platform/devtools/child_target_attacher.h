// Attaches to the child targets of a session as they appear (out-of-process
// iframes, workers), lets the owner set each one up while it is still
// paused, and then lets it run. Children of children are attached the same
// way.
//
// Cross-origin iframes live in their own renderer and are separate targets:
// their requests, contexts and bindings are seen only on their own session,
// so each needs the same interception and bridge set-up as the page.
//
// Ownership: the engine owns the attacher, next to the root session's other
// objects; the client must outlive it. Threads: Start() and children() may
// be called on any thread; the set-up and detach callbacks run on the
// client's reader thread. The destructor waits for a running callback.
#ifndef TSQ_PLATFORM_DEVTOOLS_CHILD_TARGET_ATTACHER_H_
#define TSQ_PLATFORM_DEVTOOLS_CHILD_TARGET_ATTACHER_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devtools/command_batch.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/targets.h"

namespace tsq_platform::devtools {

class ChildTargetAttacher {
 public:
  struct Child {
    DevToolsSession session;
    TargetInfo info;
    std::string parent_session_id;
  };

  // Runs on the reader thread for each new child, which is paused until
  // `resume` is called. The function must not wait for the browser: it sends
  // its commands (SendBatch) and calls `resume` exactly once when they are
  // done, from any thread.
  using SetupFunction =
      std::function<void(const Child& child, std::function<void()> resume)>;
  // Runs on the reader thread when a child goes away.
  using DetachFunction = std::function<void(const Child& child)>;

  // `root` is the session whose children are attached; `detached` may be
  // empty.
  ChildTargetAttacher(DevToolsSession root,
                      SetupFunction setup,
                      DetachFunction detached);
  ~ChildTargetAttacher();

  ChildTargetAttacher(const ChildTargetAttacher&) = delete;
  ChildTargetAttacher& operator=(const ChildTargetAttacher&) = delete;

  // Turns on auto-attach for the root session; `done` runs once the browser
  // has accepted it (on the reader thread). Children that already exist are
  // attached as well.
  void Start(BatchCallback done);

  // The children attached now, in no particular order.
  std::vector<Child> children() const;

  // The auto-attach command for a session.
  static Command AutoAttachCommand();

 private:
  // Listens for attach and detach events of `session_id`.
  void WatchSession(const std::string& session_id);
  void OnAttached(const std::string& parent_session_id,
                  const nlohmann::json& params);
  void OnDetached(const nlohmann::json& params);

  const DevToolsSession root_;
  const SetupFunction setup_;
  const DetachFunction detached_;

  // Guards the maps; never held while a callback runs.
  mutable std::mutex mutex_;
  std::map<std::string, Child> children_;
  // Subscriptions by the session they listen to.
  std::map<std::string, std::vector<SubscriptionId>> subscriptions_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_CHILD_TARGET_ATTACHER_H_
