// Waits on a thread of the caller's for one event of a session: created
// before the action that causes the event, so that an event arriving early
// is not missed.
//
// Owned by the waiting code, on one thread; Wait() blocks and must not run on
// the client's reader thread. The client must outlive the waiter.
#ifndef TSQ_PLATFORM_DEVTOOLS_EVENT_WAITER_H_
#define TSQ_PLATFORM_DEVTOOLS_EVENT_WAITER_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

class EventWaiter {
 public:
  // Collects events `method` of `session` for which `predicate` (run on the
  // reader thread; may be empty) returns true, from now on.
  EventWaiter(const DevToolsSession& session,
              std::string method,
              std::function<bool(const nlohmann::json& params)> predicate = {});
  ~EventWaiter();

  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // The parameters of the next collected event, or nothing after `timeout`.
  // Also ends early, with nothing, if the browser disconnects.
  std::optional<nlohmann::json> Wait(std::chrono::milliseconds timeout);

  // Number of events collected and not yet taken by Wait().
  size_t queued() const;

 private:
  DevToolsSession session_;
  SubscriptionId subscription_ = 0;
  std::function<bool(const nlohmann::json&)> predicate_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> events_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_EVENT_WAITER_H_
