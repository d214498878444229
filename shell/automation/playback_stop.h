// The stop request of one playing script, and the waits that end early when
// it comes.
#ifndef TSQ_SHELL_AUTOMATION_PLAYBACK_STOP_H_
#define TSQ_SHELL_AUTOMATION_PLAYBACK_STOP_H_

#include <condition_variable>
#include <mutex>

namespace tsq_shell {
namespace cef_objects {
class SynchronousIPCMessage;
}  // namespace cef_objects

namespace automation {

// Every wait of a playing script (the pause between commands, Sleep, the
// wait for the web app, a control look-up and its retries, a handshake)
// goes through the script's PlaybackStop, so a stop ends it at once instead
// of after its time-out. The playing script makes its stop the current one
// of its thread while it plays (ScopedCurrent); actions, which know nothing
// of their script, wait through Current().
//
// Ownership: a member of the script. Threads: Request() and requested() on
// any thread; the waits on the script's thread. The stop's lock comes before
// a watched message's lock.
class PlaybackStop {
 public:
  PlaybackStop() = default;
  PlaybackStop(const PlaybackStop&) = delete;
  PlaybackStop& operator=(const PlaybackStop&) = delete;
  ~PlaybackStop() = default;

  // Sets the request, wakes a wait under way and cuts short the watched
  // message's wait. Any thread; later calls change nothing.
  void Request();
  bool requested() const;

  // Blocks for `ms` or until a stop is requested. True when stopped.
  bool WaitFor(unsigned ms);

  // While a message is watched, a stop ends its wait as a time-out; a stop
  // that came before ends it at once. `message` is not owned and stays
  // alive until Unwatch(). One message at a time.
  void Watch(cef_objects::SynchronousIPCMessage* message);
  void Unwatch();

  // The stop of the script playing on the calling thread; null on any
  // other thread.
  static PlaybackStop* Current();
  // Sleeps through the current stop, or plainly off a script's thread.
  static void SleepOnCurrent(unsigned ms);
  static bool CurrentRequested();
  // Waits for `message`'s answer, cut short by the current stop.
  static void WaitForResponseOnCurrent(
      cef_objects::SynchronousIPCMessage* message);

  // Makes `stop` the calling thread's current stop for its lifetime.
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(PlaybackStop* stop);
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;
    ~ScopedCurrent();

   private:
    PlaybackStop* const previous_;
  };

 private:
  void CutShort(cef_objects::SynchronousIPCMessage* message);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool requested_ = false;                                 // guarded by lock_
  cef_objects::SynchronousIPCMessage* watched_ = nullptr;  // guarded by lock_
};

}  // namespace automation
}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUTOMATION_PLAYBACK_STOP_H_
