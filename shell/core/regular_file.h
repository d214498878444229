// Opening a file named from outside for reading, when only a regular file
// will do.
#ifndef TSQ_SHELL_CORE_REGULAR_FILE_H_
#define TSQ_SHELL_CORE_REGULAR_FILE_H_

#include <cstdio>
#include <string>

namespace tsq_shell::core {

// Whether the last part of the path may be a symbolic link. Links in the
// folders on the way are always followed.
enum class FinalLink { kFollow, kRefuse };

// Opens the regular file at `path` read-only and close-on-exec. The open
// never waits: a FIFO without a writer, a socket or a device is refused
// (checked on the descriptor itself, so a swap after a check cannot slip one
// in) instead of stalling the calling thread for good. Returns the
// descriptor, in blocking mode again, or -1 with errno set (EINVAL for an
// item that is not a regular file, ELOOP for a refused link).
int OpenRegularFile(const char* path, FinalLink link);

// The same file as a buffered stream for binary reads; null when
// OpenRegularFile refuses it.
FILE* OpenRegularFileStream(const char* path, FinalLink link);

// A name of the file already open as `fd`, for a library that takes only
// names: opening it gives that same file, whatever the original path names
// by then.
std::string OpenFilePath(int fd);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_REGULAR_FILE_H_
