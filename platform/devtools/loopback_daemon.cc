#include "platform/devtools/loopback_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tsq_platform::devtools {

namespace {

constexpr unsigned int kConnectionTimeoutSeconds = 120;

}  // namespace

MHD_Daemon* StartLoopbackDaemon(MHD_AccessHandlerCallback handler,
                                void* cls,
                                unsigned int connection_limit,
                                const MHD_OptionItem* extra,
                                const char* name,
                                uint16_t* port,
                                std::string* error) {
  static const MHD_OptionItem kNone[] = {{MHD_OPTION_END, 0, nullptr}};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port at bind time, so the number is known only once the
  // daemon runs.
  address.sin_port = 0;
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
          MHD_USE_POLL | MHD_USE_ITC,
      0, nullptr, nullptr, handler, cls, MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_CONNECTION_LIMIT, connection_limit,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_ARRAY, extra ? extra : kNone, MHD_OPTION_END);
  if (!daemon) {
    *error = std::string("cannot start the loopback ") + name + " server";
    return nullptr;
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (!info || info->port == 0) {
    // The daemon already runs here and the caller gets no pointer to stop it with, so it must be
    // stopped before returning.
    MHD_stop_daemon(daemon);
    *error = std::string("the loopback ") + name + " server has no port";
    return nullptr;
  }
  *port = info->port;
  return daemon;
}

}  // namespace tsq_platform::devtools
