/*
 * One mutex guards a request flag and the watched message, and a condition variable wakes the
 * thread that waits. Request() sets the flag, ends a WaitFor() under way and marks a watched
 * message as timed out. Code without a pointer to the stop reaches it through a thread-local
 * pointer, which ScopedCurrent sets and puts back. No function here clears the flag, so waits
 * begun after a stop also end at once.
 */
#include "shell/automation/playback_stop.h"

#include <chrono>

#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::automation {

namespace {

thread_local PlaybackStop* g_current_stop = nullptr;

}  // namespace

void PlaybackStop::Request() {
  std::lock_guard<std::mutex> lock(lock_);
  if (requested_)
    return;
  requested_ = true;
  changed_.notify_all();
  if (watched_)
    CutShort(watched_);
}

bool PlaybackStop::requested() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requested_;
}

bool PlaybackStop::WaitFor(unsigned ms) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return requested_; });
}

void PlaybackStop::Watch(cef_objects::SynchronousIPCMessage* message) {
  std::lock_guard<std::mutex> lock(lock_);
  watched_ = message;
  // The flag is read under the lock that guards the assignment, so a stop cannot slip in between
  // the two and miss the message.
  if (requested_ && message)
    CutShort(message);
}

void PlaybackStop::Unwatch() {
  std::lock_guard<std::mutex> lock(lock_);
  watched_ = nullptr;
}

void PlaybackStop::CutShort(cef_objects::SynchronousIPCMessage* message) {
  core::MutexLock message_lock(&message->mutex);
  // A response that is already in stays valid.
  if (!message->response_received)
    message->timed_out = true;
  message->condition.SignalAll();
}

PlaybackStop* PlaybackStop::Current() {
  return g_current_stop;
}

void PlaybackStop::SleepOnCurrent(unsigned ms) {
  if (PlaybackStop* stop = Current())
    stop->WaitFor(ms);
  else
    core::Sleep(ms);
}

bool PlaybackStop::CurrentRequested() {
  PlaybackStop* stop = Current();
  return stop && stop->requested();
}

void PlaybackStop::WaitForResponseOnCurrent(
    cef_objects::SynchronousIPCMessage* message) {
  PlaybackStop* stop = Current();
  if (stop)
    stop->Watch(message);
  message->WaitForResponse();
  if (stop)
    stop->Unwatch();
}

PlaybackStop::ScopedCurrent::ScopedCurrent(PlaybackStop* stop)
    : previous_(g_current_stop) {
  g_current_stop = stop;
}

PlaybackStop::ScopedCurrent::~ScopedCurrent() {
  g_current_stop = previous_;
}

}  // namespace tsq_shell::automation
