// Which user owns the other end of a loopback TCP connection. The kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6) list every TCP socket of
// the machine with its local and remote address and its owner's uid; the
// peer's own socket is the line whose local end is the peer's address and
// whose remote end is ours.
//
// Pure functions on their inputs apart from PeerSocketOwner, which reads the
// tables; safe on any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_SOCKET_OWNER_H_
#define TSQ_PLATFORM_DEVTOOLS_SOCKET_OWNER_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsq_platform::devtools {

// One end of a TCP connection as the socket tables write it: the address as
// 8 (IPv4) or 32 (IPv6) upper-case hex digits in the kernel's word order,
// and the port.
struct TableEndpoint {
  std::string address;
  int port = 0;
};

// The forms under which `address` (an IPv4 or IPv6 socket address) may
// appear in the tables: its own, and for an IPv4-mapped IPv6 address also
// the plain IPv4 form (an IPv4 socket talking to a dual-stack one), and the
// other way round. Empty for other families.
std::vector<TableEndpoint> TableForms(const sockaddr* address);

// The uid of the socket of `table` (the text of a socket table, header line
// included) whose local end is one of `peer` and whose remote end is one of
// `ours`; nothing when no line matches or the text is malformed there.
std::optional<uid_t> SocketOwnerInTable(std::string_view table,
                                        const std::vector<TableEndpoint>& peer,
                                        const std::vector<TableEndpoint>& ours);

// The uid owning the peer's socket of the connection from `peer` to `ours`,
// looked up in /proc/net/tcp and /proc/net/tcp6; nothing when it cannot be
// found. Reads two small files; does not block otherwise.
std::optional<uid_t> PeerSocketOwner(const sockaddr* peer,
                                     const sockaddr* ours);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_SOCKET_OWNER_H_
