/*
 * Runs a task on a thread of its own and posts one reply to the parent queue. LaunchWithReply
 * admits the first call and starts the thread; Run then calls the in-process function or has
 * RunChild start a child, drain its two pipes with poll and reap it. Output and error gather in
 * local variables of Run, so only the launch flag and the thread handle are set under the lock.
 * The thread holds a shared pointer to the runner, which keeps the object alive while Run works.
 */
#include "updater_client/lpx_async_task_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "platform/process/launch_process.h"
#include "shell/core/utf8.h"
#include "updater_client/lpx_serial_queue.h"

namespace {

constexpr size_t kReadBlockSize = 64 * 1024;

std::string JoinLines(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      joined += '\n';
    joined += parts[i];
  }
  return joined;
}

LPXText AsText(std::string bytes) {
  if (!tsq_shell::core::IsValidUtf8(bytes))
    return std::nullopt;
  return bytes;
}

// Setting -1 makes a second call harmless and marks a stream as finished for the poll loop.
void CloseIfOpen(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

// Starts the child with its output on the write ends of the two pipes.
// Returns 0 or the errno value of the failure.
int SpawnChild(const LPXTask& task, int out_fd, int err_fd, pid_t* pid) {
  tsq_platform::process::LaunchOptions options;
  // The path is used as given, never looked up on PATH.
  options.argv.push_back(task.executable);
  options.argv.insert(options.argv.end(), task.arguments.begin(),
                      task.arguments.end());
  // Standard input stays this process's; nothing else of ours reaches the
  // child.
  options.descriptors = {{out_fd, STDOUT_FILENO}, {err_fd, STDERR_FILENO}};
  tsq_platform::process::LaunchedProcess child;
  const int result = tsq_platform::process::LaunchProcess(options, &child);
  if (result == 0)
    *pid = child.pid;
  return result;
}

}  // namespace

std::shared_ptr<LPXAsyncTaskRunner> LPXAsyncTaskRunner::Create(
    LPXTask task,
    std::shared_ptr<LPXSerialQueue> parent_queue) {
  // The constructor is private, so make_shared cannot reach it; shared_from_this later needs the
  // object to be held by a shared pointer.
  return std::shared_ptr<LPXAsyncTaskRunner>(
      new LPXAsyncTaskRunner(std::move(task), std::move(parent_queue)));
}

LPXAsyncTaskRunner::LPXAsyncTaskRunner(
    LPXTask task,
    std::shared_ptr<LPXSerialQueue> parent_queue)
    : task_(std::move(task)), parent_queue_(std::move(parent_queue)) {}

LPXAsyncTaskRunner::~LPXAsyncTaskRunner() {
  // The thread's last act is to drop its reference; when that was the last
  // one the destructor runs on it and must not wait for itself.
  if (!thread_.joinable())
    return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void LPXAsyncTaskRunner::LaunchWithReply(Reply reply) {
  // The flag is tested and set under one lock, so of two concurrent calls exactly one starts the
  // thread.
  std::lock_guard<std::mutex> hold(lock_);
  if (launched_) {
    LPXError::UserInfo info;
    info[kLPXFilePathErrorKey] = task_.executable;
    info[kLPXDebugDescriptionErrorKey] = JoinLines(task_.arguments);
    auto error = LPXError::Make(kLPXRegistrationInternalErrorDomain,
                                kLPXLaunchedTwice, std::move(info));
    parent_queue_->Async([reply = std::move(reply), error] {
      if (reply)
        reply(std::nullopt, std::nullopt, error);
    });
    return;
  }
  launched_ = true;
  thread_ = std::thread(
      [self = shared_from_this(), reply = std::move(reply)]() mutable {
        self->Run(std::move(reply));
      });
}

void LPXAsyncTaskRunner::Run(Reply reply) {
  std::string out;
  std::string err;
  LPXErrorPtr error;
  if (task_.in_process) {
    const int status = task_.in_process(&out, &err);
    if (status != 0)
      error = LPXError::Make(kLPXReturnCodeErrorDomain, status);
  } else {
    RunChild(&out, &err, &error);
  }
  // A non-zero status still delivers what the task wrote; other errors drop both texts, which may
  // be incomplete.
  const bool texts = !error || error->domain() == kLPXReturnCodeErrorDomain;
  LPXText out_text = texts ? AsText(std::move(out)) : std::nullopt;
  LPXText err_text = texts ? AsText(std::move(err)) : std::nullopt;
  parent_queue_->Async([reply = std::move(reply), out_text = std::move(out_text),
                        err_text = std::move(err_text), error] {
    if (reply)
      reply(out_text, err_text, error);
  });
}

void LPXAsyncTaskRunner::RunChild(std::string* out,
                                  std::string* err,
                                  LPXErrorPtr* error) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other children started meanwhile; one that held a
  // write end would delay end of file here. The arrays start at -1, so the cleanup closes only
  // what was opened.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes below may change errno.
    const int code = errno;
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
      CloseIfOpen(fd);
    *error = LPXError::Make(kLPXPosixErrorDomain, code);
    return;
  }
  pid_t pid = -1;
  const int spawn_error = SpawnChild(task_, out_pipe[1], err_pipe[1], &pid);
  // The write ends must be closed before reading starts: while this process held one, read would
  // never return 0 and the loop would not end.
  CloseIfOpen(&out_pipe[1]);
  CloseIfOpen(&err_pipe[1]);
  if (spawn_error != 0) {
    CloseIfOpen(&out_pipe[0]);
    CloseIfOpen(&err_pipe[0]);
    *error = LPXError::Make(kLPXPosixErrorDomain, spawn_error,
                            {{kLPXFilePathErrorKey, task_.executable}});
    return;
  }

  struct Stream {
    int fd;
    std::string* buffer;
    const char* name;
  };
  Stream streams[2] = {{out_pipe[0], out, "stdout"},
                       {err_pipe[0], err, "stderr"}};
  std::vector<char> block(kReadBlockSize);
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    pollfd fds[2];
    // poll ignores a negative descriptor and reports no events for it, so a finished stream drops
    // out while the other goes on.
    for (int i = 0; i < 2; ++i)
      fds[i] = {streams[i].fd, POLLIN, 0};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      const int code = errno;
      if (!*error) {
        *error = LPXError::Make(
            kLPXRegistrationErrorDomain, kLPXPipeReadFailed,
            {{kLPXErrnoKey, int64_t{code}}, {kLPXStdStreamNameKey, "stdout"}});
      }
      // With the read ends closed, a child that keeps writing gets SIGPIPE or EPIPE instead of
      // blocking on a full pipe while waitpid below waits for it.
      for (Stream& stream : streams)
        CloseIfOpen(&stream.fd);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      Stream& stream = streams[i];
      // Any event counts, not just POLLIN: a hang-up can come alone, and the read then returns 0
      // and the stream is closed.
      if (stream.fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t count = read(stream.fd, block.data(), block.size());
      if (count > 0) {
        stream.buffer->append(block.data(), static_cast<size_t>(count));
      } else if (count == 0) {
        CloseIfOpen(&stream.fd);
      } else if (errno != EINTR && errno != EAGAIN) {
        // Only the first failure is told; the stream is given up, the other
        // one still drained so the child can finish.
        if (!*error) {
          *error = LPXError::Make(kLPXRegistrationErrorDomain,
                                  kLPXPipeReadFailed,
                                  {{kLPXErrnoKey, int64_t{errno}},
                                   {kLPXStdStreamNameKey, stream.name}});
        }
        CloseIfOpen(&stream.fd);
      }
    }
  }

  int status = 0;
  // Reached only with both streams closed. The child is reaped even after a read error, so that it
  // does not stay a zombie.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (!*error)
        *error = LPXError::Make(kLPXPosixErrorDomain, errno);
      return;
    }
  }
  // An earlier read error takes precedence over the exit status.
  if (*error)
    return;
  // Exit status 3 gives 3, an end by SIGKILL gives 9, and exit status 0 leaves the error null.
  int code = 0;
  if (WIFEXITED(status))
    code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    code = WTERMSIG(status);
  if (code != 0)
    *error = LPXError::Make(kLPXReturnCodeErrorDomain, code);
}
