// The application object of the shell: the engine's UI loop, with the
// system's termination requests and template hand-overs routed to the
// application delegate.
#ifndef TSQ_SHELL_LINUX_CLIENT_APPLICATION_H_
#define TSQ_SHELL_LINUX_CLIENT_APPLICATION_H_

#include <atomic>
#include <thread>

namespace tsq_shell {

class AppDelegate;

// SIGINT, SIGTERM and SIGHUP become termination requests: the signal
// handler only writes the signal's number to a pipe; a watcher thread reads
// it and posts the request to the UI thread, where the delegate decides
// (the close handshake) and, when termination may go on, the UI loop ends.
//
// Ownership: made by the start-up around the UI loop; the delegate is
// borrowed and must outlive it. One at a time per process (the signal
// handlers are process-wide). Threads: construct, Start, Stop and destroy on
// the UI thread; the watcher thread only posts tasks.
class ClientApplication {
 public:
  explicit ClientApplication(AppDelegate* delegate);
  ClientApplication(const ClientApplication&) = delete;
  ClientApplication& operator=(const ClientApplication&) = delete;
  // Stops first when still started.
  ~ClientApplication();

  // Installs the signal handlers and starts the watcher. False when the
  // pipe or the thread cannot be made, or another application object is
  // started.
  bool Start();
  // Restores the previous signal handlers and joins the watcher.
  void Stop();

  // UI thread: a termination request. Ends the UI loop when the delegate
  // lets termination go on; otherwise the close handshake ends it later.
  void RequestTermination();

 private:
  void Watch();

  AppDelegate* const delegate_;
  int signal_pipe_[2] = {-1, -1};
  std::thread watcher_;
  bool started_ = false;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_CLIENT_APPLICATION_H_
