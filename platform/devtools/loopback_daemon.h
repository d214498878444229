// The HTTP daemon under the engine's loopback servers: 127.0.0.1 only, a
// free port, one thread per connection (handlers may wait on other
// threads), a bound on connections and on idle time.
#ifndef TSQ_PLATFORM_DEVTOOLS_LOOPBACK_DAEMON_H_
#define TSQ_PLATFORM_DEVTOOLS_LOOPBACK_DAEMON_H_

#include <microhttpd.h>

#include <cstdint>
#include <string>

namespace tsq_platform::devtools {

// Starts the daemon with `handler` and its `cls`, and the `extra` options
// (ended by MHD_OPTION_END; null for none). Returns null with `error` set
// on failure; the caller stops a returned daemon with MHD_stop_daemon.
// `name` names the server in the error text.
MHD_Daemon* StartLoopbackDaemon(MHD_AccessHandlerCallback handler,
                                void* cls,
                                unsigned int connection_limit,
                                const MHD_OptionItem* extra,
                                const char* name,
                                uint16_t* port,
                                std::string* error);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_LOOPBACK_DAEMON_H_
