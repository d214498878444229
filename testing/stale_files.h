// Leftovers of processes that have ended, for the tests of the sweeps that
// remove them.
#ifndef TSQ_TESTING_STALE_FILES_H_
#define TSQ_TESTING_STALE_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace tsq_testing {

// The id of a child process that has ended and been reaped: no process has
// it until the system hands it out again.
inline pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Sets the modification time of the item at `path` (a link itself, not what
// it names) `seconds` into the past.
inline bool AgeItem(const std::string& path, int seconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time(nullptr) - seconds;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_STALE_FILES_H_
