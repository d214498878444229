// Writes one line through the syslog sink into a private log socket, for the
// sink's test: in a mount namespace of its own, the folder given first is
// bound over /dev, so /dev/log is the test's socket and not the machine's.
//
//   tsq_shared_syslog_probe FOLDER TYPE SUBSYSTEM CATEGORY TEXT
//
// TYPE is 0 debug, 1 info, 2 error, 3 fault. Exits 0 after writing, 77 when
// the process may not make a mount namespace here, 2 on bad arguments.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Shared/ObjectModel/system_log_sink.h"

namespace {

constexpr int kNoNamespace = 77;

bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A mount namespace of our own, through a user namespace when the process
// may not make one directly.
bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0)
    return true;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return false;
  return WriteFile("/proc/self/setgroups", "deny") &&
         WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6)
    return 2;
  int type = atoi(argv[2]);
  if (type < 0 || type > 3)
    return 2;
  if (!EnterPrivateMountNamespace() ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(argv[1], "/dev", nullptr, MS_BIND, nullptr) != 0) {
    perror("tsq_shared_syslog_probe: private /dev");
    return kNoNamespace;
  }
  tsq_shared::SyslogSink sink;
  sink.Write(argv[3], argv[4], static_cast<tsq_shared::SystemLogType>(type),
             argv[5]);
  return 0;
}
