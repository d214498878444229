/*
 * Parks paused requests in two tables keyed by frame id and later resumes them through the hooks.
 * Paused tries the commit table and offers what it does not hold; the offer hook may then park the
 * request in the attach table. A release takes a frame's whole list and erases its entry under
 * mu_, then resumes the list unlocked, so when an event and a timer compete for it, the second
 * finds nothing.
 */
#include "platform/cef/engine/request_gate.h"

#include <string>
#include <utility>

#include "platform/log.h"

namespace tsq_platform::cef_engine {

RequestGate::RequestGate(Hooks hooks) : hooks_(std::move(hooks)) {}

RequestGate::~RequestGate() = default;

void RequestGate::Paused(const std::string& session_id,
                         devtools::PausedRequest request) {
  if (request.resource_type != "Document" &&
      HoldUntilCommit(session_id, &request)) {
    return;
  }
  // Still whole here: HoldUntilCommit moves the request out only when it returns true.
  hooks_.offer(session_id, std::move(request));
}

void RequestGate::ExpectCommit(const std::string& frame_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_)
    return;
  // An existing entry keeps its held list. If r1 was held under generation 1, it now waits under
  // generation 2, the first timer no longer matches, and the next held request sets a new one.
  AwaitingCommit& awaiting = awaiting_commit_[frame_id];
  awaiting.generation = next_generation_++;
  awaiting.bounded = false;
}

bool RequestGate::HoldUntilCommit(const std::string& session_id,
                                  devtools::PausedRequest* request) {
  // Copied because the request is moved from below.
  const std::string frame = request->frame_id;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_commit_.find(frame);
    if (it == awaiting_commit_.end())
      return false;
    it->second.held.push_back({session_id, std::move(*request)});
    if (it->second.bounded)
      return true;
    it->second.bounded = true;
    generation = it->second.generation;
  }
  // A weak pointer keeps the timer from prolonging the gate's life. It is scheduled after mu_ is
  // released, since the task locks mu_ itself.
  std::weak_ptr<RequestGate> weak = weak_from_this();
  hooks_.schedule(kWaitBoundMs, [weak, frame, generation] {
    if (std::shared_ptr<RequestGate> self = weak.lock())
      self->ReleaseHeldOf(frame, /*abort=*/false, generation);
  });
  return true;
}

void RequestGate::ReleaseHeld(const std::string& frame_id, bool abort) {
  // Generations start at 1, which leaves 0 free to match any.
  ReleaseHeldOf(frame_id, abort, 0);
}

void RequestGate::ReleaseHeldOf(const std::string& frame_id,
                                bool abort,
                                uint64_t generation) {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_commit_.find(frame_id);
    if (it == awaiting_commit_.end() ||
        (generation != 0 && it->second.generation != generation)) {
      return;
    }
    held = std::move(it->second.held);
    awaiting_commit_.erase(it);
  }
  // Only the timer passes a generation other than 0, so a commit that came is not logged as late.
  if (generation != 0 && !held.empty()) {
    TSQ_PLATFORM_LOG(kWarning, "A frame's document did not commit within " +
                                   std::to_string(kWaitBoundMs) + " ms; its " +
                                   std::to_string(held.size()) +
                                   " waiting requests go on");
  }
  Resume(std::move(held), abort, "Aborted");
}

bool RequestGate::HoldUntilAttached(const std::string& session_id,
                                    devtools::PausedRequest* request) {
  const std::string frame = request->frame_id;
  if (frame.empty())
    return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_)
      return false;
    std::vector<Held>& held = awaiting_attach_[frame];
    held.push_back({session_id, std::move(*request)});
    // The first request's timer serves the whole list: one that arrives 4000 ms later waits at
    // most 6000 ms more.
    if (held.size() > 1)
      return true;
  }
  std::weak_ptr<RequestGate> weak = weak_from_this();
  hooks_.schedule(kWaitBoundMs, [weak, frame] {
    if (std::shared_ptr<RequestGate> self = weak.lock())
      self->ReleaseUnattached(frame, /*abort=*/true);
  });
  return true;
}

void RequestGate::ReleaseUnattached(const std::string& frame_id, bool abort) {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_attach_.find(frame_id);
    if (it == awaiting_attach_.end())
      return;
    held = std::move(it->second);
    awaiting_attach_.erase(it);
  }
  // Whose request it is cannot be told, so it gets nothing: as the main
  // frame's it would reach what only the app may use.
  Resume(std::move(held), abort, "BlockedByClient");
}

void RequestGate::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  // ExpectCommit and HoldUntilAttached check this flag, so both tables stay empty from now on and
  // HoldUntilCommit finds no entry.
  closed_ = true;
  awaiting_commit_.clear();
  awaiting_attach_.clear();
}

void RequestGate::Resume(std::vector<Held> held,
                         bool abort,
                         const char* failure) {
  for (Held& h : held) {
    if (!abort) {
      // The hook may call HoldUntilAttached, which locks mu_, so the caller must not hold it.
      hooks_.offer(h.session_id, std::move(h.request));
    } else if (auto interceptor = hooks_.interceptor(h.session_id)) {
      interceptor->Fail(h.request.request_id, failure);
    }
  }
}

}  // namespace tsq_platform::cef_engine
