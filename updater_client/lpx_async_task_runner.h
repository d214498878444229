// Runs one task, a child process or a job in this process, and answers once
// with everything it wrote to its standard output and error.
#ifndef TSQ_UPDATER_CLIENT_LPX_ASYNC_TASK_RUNNER_H_
#define TSQ_UPDATER_CLIENT_LPX_ASYNC_TASK_RUNNER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater_client/lpx_error.h"

class LPXSerialQueue;

// A text of a task's output: none when its bytes are not valid UTF-8.
using LPXText = std::optional<std::string>;

// What a runner starts.
struct LPXTask {
  // The child's executable, an absolute path. It is started directly from
  // the argument vector: never through a shell, never looked up in PATH.
  std::string executable;
  // The arguments after argument zero, which is the executable's path.
  std::vector<std::string> arguments;
  // When set, this runs in place of a child, on the runner's thread: it
  // writes its output texts and returns an exit status, 0 for success.
  std::function<int(std::string* out, std::string* err)> in_process;
};

// Launches its task once. A child gets this process's environment, working
// folder and standard input; its standard output and error go to two pipes
// that one poll loop drains while it runs, so a child that writes more than
// a pipe holds never blocks. The reply comes once the child has ended and
// both pipes are closed.
//
// Ownership: made with Create and held by shared pointer; a launched runner
// keeps itself alive until its reply has been posted.
//
// Threads: LaunchWithReply may be called from any thread; the work runs on
// a thread of the runner's own, and the reply on the parent queue.
class LPXAsyncTaskRunner
    : public std::enable_shared_from_this<LPXAsyncTaskRunner> {
 public:
  // The two texts (none after a launch or read failure) and the error: the
  // launch error (kLPXPosixErrorDomain), the first pipe read error
  // (kLPXRegistrationErrorDomain 1), a non-zero exit status
  // (kLPXReturnCodeErrorDomain, the status; a signal's number for a child
  // ended by a signal), or null.
  using Reply =
      std::function<void(LPXText out, LPXText err, LPXErrorPtr error)>;

  static std::shared_ptr<LPXAsyncTaskRunner> Create(
      LPXTask task,
      std::shared_ptr<LPXSerialQueue> parent_queue);

  LPXAsyncTaskRunner(const LPXAsyncTaskRunner&) = delete;
  LPXAsyncTaskRunner& operator=(const LPXAsyncTaskRunner&) = delete;
  ~LPXAsyncTaskRunner();

  // Starts the task. A runner starts once: a second call replies with
  // (kLPXRegistrationInternalErrorDomain, 1) and starts nothing.
  void LaunchWithReply(Reply reply);

 private:
  LPXAsyncTaskRunner(LPXTask task,
                     std::shared_ptr<LPXSerialQueue> parent_queue);

  // On the runner's thread.
  void Run(Reply reply);
  void RunChild(std::string* out, std::string* err, LPXErrorPtr* error);

  const LPXTask task_;
  const std::shared_ptr<LPXSerialQueue> parent_queue_;
  std::mutex lock_;
  bool launched_ = false;  // Guarded by lock_.
  std::thread thread_;     // Guarded by lock_.
};

#endif  // TSQ_UPDATER_CLIENT_LPX_ASYNC_TASK_RUNNER_H_
