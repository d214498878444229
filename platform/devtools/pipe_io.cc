#include "platform/devtools/pipe_io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace tsq_platform::devtools {

namespace {

// Raises `fd` to at least `min_fd`, keeping close-on-exec.
bool RaiseFd(int* fd, int min_fd) {
  if (*fd >= min_fd)
    return true;
  int moved = fcntl(*fd, F_DUPFD_CLOEXEC, min_fd);
  if (moved < 0)
    return false;
  close(*fd);
  *fd = moved;
  return true;
}

}  // namespace

bool MakePipe(int fds[2], int min_fd) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0)
    return false;
  if (!RaiseFd(&raw[0], min_fd) || !RaiseFd(&raw[1], min_fd)) {
    int saved = errno;
    close(raw[0]);
    close(raw[1]);
    errno = saved;
    return false;
  }
  fds[0] = raw[0];
  fds[1] = raw[1];
  return true;
}

int SetPipeSize(int fd, int bytes) {
  fcntl(fd, F_SETPIPE_SZ, bytes);
  return fcntl(fd, F_GETPIPE_SZ);
}

bool WriteAll(int fd, std::string_view data) {
  // Block SIGPIPE in this thread for the duration of the write; a SIGPIPE
  // raised by our own write is then left pending and consumed below, so it
  // never reaches the process's handler.
  sigset_t pipe_set;
  sigset_t old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  int saved_errno = 0;
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      saved_errno = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }

  if (!ok && saved_errno == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
  return ok;
}

}  // namespace tsq_platform::devtools
