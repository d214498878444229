// The requests of a page that must wait before the client sees them.
//
// The browser reports a frame, its documents and their requests on paths of
// their own, so a request may arrive before what it belongs to is known:
// - a request of a frame whose new document has been answered but whose
//   commit has not been heard of yet: offered now, it would be taken for the
//   old document's. It waits for the commit, or until the navigation ends
//   without one, or at most the wait bound, and then goes on;
// - a request of a frame the browser has not reported yet: taken for the main
//   frame's, a sub-frame's request would reach what only the app may use. It
//   waits for the report and fails when the frame goes or the wait bound
//   passes first.
//
// Owned by one page (shared, so that the bounds' timers may outlive it).
// Thread-safe: mu_ guards the tables and is never held while a request is
// offered or failed.
#ifndef TSQ_PLATFORM_CEF_ENGINE_REQUEST_GATE_H_
#define TSQ_PLATFORM_CEF_ENGINE_REQUEST_GATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devtools/fetch_interceptor.h"

namespace tsq_platform::cef_engine {

class RequestGate : public std::enable_shared_from_this<RequestGate> {
 public:
  // How long a request waits at most: the commit or the frame's report comes
  // well before that; the bound only keeps one that never comes from
  // stalling the page.
  static constexpr int64_t kWaitBoundMs = 10000;

  struct Hooks {
    // Hands on a request whose wait is over. Called on the thread that ended
    // the wait; may hold the request again (HoldUntilAttached).
    std::function<void(const std::string& session_id,
                       devtools::PausedRequest request)>
        offer;
    // The interceptor of a session, to fail requests through; null when the
    // session has gone (the request then needs no answer).
    std::function<std::shared_ptr<devtools::FetchInterceptor>(
        const std::string& session_id)>
        interceptor;
    // Runs |task| once |delay_ms| have passed, on any thread.
    std::function<void(int64_t delay_ms, std::function<void()> task)> schedule;
  };

  explicit RequestGate(Hooks hooks);
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;
  ~RequestGate();

  // A request the browser paused: held when it is not a document and its
  // frame awaits a commit, else offered at once.
  void Paused(const std::string& session_id, devtools::PausedRequest request);

  // A frame's new document was answered: until its commit is heard of, the
  // frame's other requests wait. A newer document supersedes one whose commit
  // never came; the requests held for that one wait on, for the newer one's.
  void ExpectCommit(const std::string& frame_id);
  // The commit came, or the navigation ended without one: the frame's held
  // requests go on in order (|abort|: they fail as aborted, their frame being
  // gone).
  void ReleaseHeld(const std::string& frame_id, bool abort);

  // Keeps |request|, of a frame not reported yet, until ReleaseUnattached of
  // its frame. False, and |request| untouched, when it names no frame or the
  // gate is closed.
  bool HoldUntilAttached(const std::string& session_id,
                         devtools::PausedRequest* request);
  // The frame is known (the requests go on), or gone (|abort|: they fail as
  // blocked, since whose they are cannot be told).
  void ReleaseUnattached(const std::string& frame_id, bool abort);

  // The page has gone: what is held is dropped unanswered and nothing is
  // held from now on.
  void Close();

 private:
  struct Held {
    std::string session_id;
    devtools::PausedRequest request;
  };
  struct AwaitingCommit {
    uint64_t generation = 0;
    // Whether the bound on this generation's wait has been set.
    bool bounded = false;
    std::vector<Held> held;
  };

  // Holds |request| when its frame awaits a commit; false otherwise.
  bool HoldUntilCommit(const std::string& session_id,
                       devtools::PausedRequest* request);
  // ReleaseHeld for the bound of |generation|: nothing when a newer document
  // of the frame superseded it (0 matches any).
  void ReleaseHeldOf(const std::string& frame_id,
                     bool abort,
                     uint64_t generation);
  // Offers |held| again in order, or fails each with |failure| when |abort|.
  void Resume(std::vector<Held> held, bool abort, const char* failure);

  const Hooks hooks_;

  // --- Guarded by mu_ ---
  std::mutex mu_;
  bool closed_ = false;
  // Frames whose new document was answered and has not committed yet, with
  // the requests they made meanwhile, by protocol frame id.
  std::map<std::string, AwaitingCommit> awaiting_commit_;
  // Requests of frames not reported yet, by protocol frame id.
  std::map<std::string, std::vector<Held>> awaiting_attach_;
  uint64_t next_generation_ = 1;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_REQUEST_GATE_H_
