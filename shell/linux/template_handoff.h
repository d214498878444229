// Hands template URLs given on a later start to the shell that already runs,
// over a Unix socket in the user's runtime folder.
#ifndef TSQ_SHELL_LINUX_TEMPLATE_HANDOFF_H_
#define TSQ_SHELL_LINUX_TEMPLATE_HANDOFF_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tsq_shell::template_handoff {

// The socket's path: in $XDG_RUNTIME_DIR, else in a private folder of this
// user under the system's temporary folder (made with mode 0700, refused
// when it belongs to someone else or is not a plain folder). Empty when
// neither can be used.
std::string SocketPath();

// Sends |urls| to a running shell listening on |socket_path|, one a line.
// True when a shell of this same user took them; false when none listens
// (or the listener belongs to another user), and the caller starts as
// usual. Blocks briefly.
bool SendToRunningShell(const std::string& socket_path,
                        const std::vector<std::string>& urls);

// Listens on the socket for later starts and passes each URL received to
// |on_url| on the listener's thread. Only connections of processes of this
// same user are read; the socket is made with mode 0600.
//
// Ownership: owned by the start-up for the UI loop's life. Threads: Start
// and Stop on one thread; |on_url| runs on the listener's thread and must
// post where it needs to.
class Listener {
 public:
  using UrlCallback = std::function<void(const std::string& url)>;

  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // False when the socket cannot be made (another shell listens, or the
  // folder cannot be used).
  bool Start(const std::string& socket_path, UrlCallback on_url);
  // Stops listening and removes the socket.
  void Stop();

 private:
  void Run();

  std::string path_;
  UrlCallback on_url_;
  int socket_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tsq_shell::template_handoff

#endif  // TSQ_SHELL_LINUX_TEMPLATE_HANDOFF_H_
