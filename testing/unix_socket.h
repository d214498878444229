#ifndef TSQ_TESTING_UNIX_SOCKET_H_
#define TSQ_TESTING_UNIX_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace tsq_testing {

// A local socket bound at `path`, which leaves a socket item in the file
// system as a local server does; -1 when it cannot be made (the path too
// long among others). The caller closes it.
inline int BindUnixSocket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return -1;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 &&
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_UNIX_SOCKET_H_
