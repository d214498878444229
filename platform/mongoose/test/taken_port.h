// Test support: a loopback port held by a socket of the test for the
// object's life, for cases where another process took a port between finding
// and binding it, and for ports that must refuse connections.
#ifndef TSQ_PLATFORM_MONGOOSE_TEST_TAKEN_PORT_H_
#define TSQ_PLATFORM_MONGOOSE_TEST_TAKEN_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsq_mongoose::test {

class TakenPort {
 public:
  enum class Mode {
    kListening,
    // Bound but not listening: a connection is refused, and no server of a
    // test running beside this one can take the port meanwhile.
    kRefusing,
  };

  explicit TakenPort(Mode mode = Mode::kListening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
        (mode == Mode::kListening && listen(fd_, 1)) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length)) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  ~TakenPort() {
    if (fd_ >= 0)
      close(fd_);
  }

  // The port, or 0 when no socket could be set up.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tsq_mongoose::test

#endif  // TSQ_PLATFORM_MONGOOSE_TEST_TAKEN_PORT_H_
