// A browser process driven over its debugging pipe: started in a session of
// its own, connected through a DevToolsClient, and ended and reaped by
// Shutdown() or the destructor.
//
// The browser reads commands on its descriptor 3 and writes on 4. The shell's
// ends are close-on-exec, so no other child keeps them open: when the shell
// dies, the browser sees its input end and quits by itself, and when the
// browser dies the client reports a disconnection. It also gets SIGTERM when
// the thread that launched it ends, so a browser whose pipe some other
// process still holds ends with the shell too.
//
// A session of its own keeps the signals of the shell's terminal (Ctrl-C, a
// hang-up) from reaching the browser: the shell receives them alone.
//
// Ownership: the engine owns each BrowserProcess; the client belongs to it.
// Threads: Launch() blocks until the browser answers (or fails), so call it
// off any thread that must stay responsive, on one that lives as long as the
// browser is wanted. Other methods may be called from
// any thread but not from the client's reader thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_BROWSER_PROCESS_H_
#define TSQ_PLATFORM_DEVTOOLS_BROWSER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devtools/browser_launch_options.h"
#include "platform/devtools/devtools_client.h"
#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

class BrowserProcess {
 public:
  // Starts a browser and waits for its first reply. On failure returns null
  // and sets `error` to a sentence fit for the log: the binary is missing,
  // could not be started, exited during start-up, or did not answer within
  // `options.startup_timeout`. Nothing is left running after a failure.
  static std::unique_ptr<BrowserProcess> Launch(const LaunchOptions& options,
                                                std::string* error);

  // Shuts the browser down with the default grace period.
  ~BrowserProcess();

  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  DevToolsClient* client() const { return client_.get(); }
  DevToolsSession browser_session() const {
    return DevToolsSession(client_.get(), "");
  }
  pid_t pid() const { return pid_; }
  const std::string& user_data_dir() const { return user_data_dir_; }
  const std::vector<std::string>& argv() const { return argv_; }
  bool headed() const { return headed_; }
  // "product" of Browser.getVersion, e.g. "Chrome/156.0.8078.149", or
  // "HeadlessChrome/...".
  const std::string& product() const { return product_; }

  // Asks the browser to close, waits up to `grace` for it to exit, then
  // sends SIGTERM and finally SIGKILL; reaps it, closes the client and
  // removes a temporary profile. Returns the wait status (or -1 if the
  // process had been reaped elsewhere). Idempotent: later calls return the
  // first result.
  int Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Headed only: asks the running browser for one more application window
  // (no tabs, address bar or menu) showing |url|. A second start of the
  // browser on the same profile hands its command line over to this one and
  // ends; the window's page then appears as a new target. False with |error|
  // set when that start cannot be made.
  bool OpenAppWindow(const std::string& url, std::string* error);

  // Non-blocking: reaps the process if it has exited. The status goes to
  // `status` when not null.
  bool HasExited(int* status = nullptr);

  // Waits up to `wait` for the process to end and says how it ended
  // ("signal 9", "exit code 0"), or that it still runs.
  std::string DescribeEnd(std::chrono::milliseconds wait);

 private:
  BrowserProcess() = default;

  // Waits up to `timeout` for the process to exit; reaps it.
  bool WaitForExit(std::chrono::milliseconds timeout);
  void RemoveTemporaryProfile();

  std::unique_ptr<DevToolsClient> client_;
  pid_t pid_ = -1;
  std::vector<std::string> argv_;
  std::string user_data_dir_;
  bool owns_user_data_dir_ = false;
  bool headed_ = false;
  // The display a headed browser was given; empty for the shell's own.
  std::string display_;
  std::string product_;

  // Guards the fields below.
  std::mutex mutex_;
  bool reaped_ = false;
  bool shut_down_ = false;
  int exit_status_ = -1;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BROWSER_PROCESS_H_
