/*
 * Turns subscribed events into a queue that a blocking caller drains in arrival order. The
 * subscription callback filters each event, appends its parameters under the mutex and wakes
 * Wait(), which takes one from the front per call. The callback holds a raw pointer to this
 * object, so the destructor must unsubscribe.
 */
#include "platform/devtools/event_waiter.h"

#include <utility>

namespace tsq_platform::devtools {

namespace {
// How often a waiter looks whether the browser has gone.
constexpr std::chrono::milliseconds kConnectionCheck{100};
}  // namespace

EventWaiter::EventWaiter(
    const DevToolsSession& session,
    std::string method,
    std::function<bool(const nlohmann::json& params)> predicate)
    : session_(session), predicate_(std::move(predicate)) {
  subscription_ = session_.Subscribe(method, [this](const Event& event) {
    if (predicate_ && !predicate_(event.params))
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event.params);
    arrived_.notify_all();
  });
}

EventWaiter::~EventWaiter() {
  session_.Unsubscribe(subscription_);
}

std::optional<nlohmann::json> EventWaiter::Wait(
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  // The queue is checked first, so an event already collected is returned even with a zero
  // time-out or a lost connection.
  while (events_.empty()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::nullopt;
    auto slice = std::min<std::chrono::steady_clock::duration>(
        deadline - now, kConnectionCheck);
    if (!arrived_.wait_for(lock, slice, [&] { return !events_.empty(); }) &&
        !session_.client()->IsConnected()) {
      return std::nullopt;
    }
  }
  nlohmann::json params = std::move(events_.front());
  events_.pop_front();
  return params;
}

size_t EventWaiter::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

}  // namespace tsq_platform::devtools
