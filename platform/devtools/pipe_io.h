// Small helpers for the pipes between the shell and a browser process.
// Safe on any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_PIPE_IO_H_
#define TSQ_PLATFORM_DEVTOOLS_PIPE_IO_H_

#include <cstddef>
#include <string_view>

namespace tsq_platform::devtools {

// A pipe whose both ends are close-on-exec and numbered at least `min_fd`.
// Returns false (errno set) on failure.
bool MakePipe(int fds[2], int min_fd);

// Asks for a pipe buffer of `bytes` (F_SETPIPE_SZ). Best effort: a smaller
// limit for unprivileged users just leaves the default. Returns the size in
// effect afterwards, or -1.
int SetPipeSize(int fd, int bytes);

// Writes all of `data`, retrying on EINTR and short writes. A reader that
// has gone away gives false with errno EPIPE and does not raise SIGPIPE in
// the process, whatever the process's disposition of that signal.
bool WriteAll(int fd, std::string_view data);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_PIPE_IO_H_
