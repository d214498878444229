/*
 * Tests the lookup first on fixed table texts and then on the live kernel tables. V4 and V6 build
 * socket addresses, Address casts them for the calls, and TableForms turns them into the endpoints
 * that SocketOwnerInTable searches for. One test runs a list of cases over the two fixtures, one
 * covers addresses that have no table form, and the last opens a real loopback connection and asks
 * PeerSocketOwner for its owner.
 */
#include "platform/devtools/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

// Takes the port in host order. The storage starts zeroed, so the fields not set here hold no
// stray bytes.
sockaddr_storage V4(const char* text, int port) {
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(inet_pton(AF_INET, text, &v4->sin_addr), 1) << text;
  return storage;
}

sockaddr_storage V6(const char* text, int port) {
  sockaddr_storage storage{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
  return storage;
}

// The result points into `storage`, which has to outlive its use.
const sockaddr* Address(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr*>(&storage);
}

// Lines as a little-endian machine's kernel writes them: a listener on
// 127.0.0.1:9222 (0x2406), connections to it from ports 0xA001 (uid 1000)
// and 0xA002 (uid 65534), and the server's end of the first one (uid 0).
constexpr char kTcp[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2406 00000000:0000 0A 00000000:00000000 00:00000000 "
    "00000000     0        0 100 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:A001 0100007F:2406 01 00000000:00000000 00:00000000 "
    "00000000  1000        0 101 1 0000000000000000 20 0 0 10 -1\n"
    "   2: 0100007F:2406 0100007F:A001 01 00000000:00000000 00:00000000 "
    "00000000     0        0 102 1 0000000000000000 20 0 0 10 -1\n"
    "   3: 0100007F:A002 0100007F:2406 01 00000000:00000000 00:00000000 "
    "00000000 65534        0 103 1 0000000000000000 20 0 0 10 -1\n"
    "   4: 0100007F:A003 0100007F:1F90 01 00000000:00000000 00:00000000 "
    "00000000  4242        0 104 1 0000000000000000 20 0 0 10 -1\n";

// ::1:9222 and its clients, and an IPv4-mapped client of a dual-stack
// listener.
constexpr char kTcp6[] =
    "  sl  local_address                         remote_address            "
    "            st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000000000000000000001000000:2406 "
    "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
    "00000000     0        0 200 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:B001 "
    "00000000000000000000000001000000:2406 01 00000000:00000000 00:00000000 "
    "00000000  1000        0 201 1 0000000000000000 20 0 0 10 -1\n"
    "   2: 0000000000000000FFFF00000100007F:C001 "
    "0000000000000000FFFF00000100007F:2406 01 00000000:00000000 00:00000000 "
    "00000000  2000        0 202 1 0000000000000000 20 0 0 10 -1\n"
    "   3: 00000000000000000000000001000000:B002 "
    "00000000000000000000000001000000:2406 01 00000000:00000000 00:00000000 "
    "00000000 notanumber   0 203 1 0000000000000000 20 0 0 10 -1\n";

TEST(SocketOwnerTest, FindsThePeersOwnLineInATable) {
  const uint32_t one = 1;
  unsigned char first_byte;
  memcpy(&first_byte, &one, 1);
  if (first_byte != 1)
    GTEST_SKIP() << "the fixture is written in a little-endian kernel's order";

  struct Case {
    const char* what;
    const char* table;
    sockaddr_storage peer;
    sockaddr_storage ours;
    std::optional<uid_t> owner;
  };
  const Case kCases[] = {
      {"v4 client", kTcp, V4("127.0.0.1", 0xA001), V4("127.0.0.1", 9222), 1000},
      {"v4 client of another user", kTcp, V4("127.0.0.1", 0xA002),
       V4("127.0.0.1", 9222), 65534},
      // The server's own end has the peer's port as its remote port only.
      {"no line for the peer", kTcp, V4("127.0.0.1", 0xA009),
       V4("127.0.0.1", 9222), std::nullopt},
      {"peer of another server", kTcp, V4("127.0.0.1", 0xA003),
       V4("127.0.0.1", 9222), std::nullopt},
      {"v6 client", kTcp6, V6("::1", 0xB001), V6("::1", 9222), 1000},
      {"v4-mapped peer of a v6 socket", kTcp6, V6("::ffff:127.0.0.1", 0xC001),
       V6("::ffff:127.0.0.1", 9222), 2000},
      // A v4 socket's connection as a dual-stack listener reports it.
      {"v4 socket seen as v4-mapped", kTcp, V6("::ffff:127.0.0.1", 0xA001),
       V6("::ffff:127.0.0.1", 9222), 1000},
      {"v6 client missing from the v4 table", kTcp, V6("::1", 0xB001),
       V6("::1", 9222), std::nullopt},
      {"owner column unreadable", kTcp6, V6("::1", 0xB002), V6("::1", 9222),
       std::nullopt},
      {"empty table", "", V4("127.0.0.1", 0xA001), V4("127.0.0.1", 9222),
       std::nullopt},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // Names the failing row; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    EXPECT_EQ(SocketOwnerInTable(c.table, TableForms(Address(c.peer)),
                                 TableForms(Address(c.ours))),
              c.owner);
  }
}

TEST(SocketOwnerTest, OnlyInternetAddressesHaveTableForms) {
  sockaddr_storage unix_address{};
  unix_address.ss_family = AF_UNIX;
  EXPECT_TRUE(TableForms(Address(unix_address)).empty());
  EXPECT_TRUE(TableForms(nullptr).empty());
  // With no forms to search for, PeerSocketOwner returns before it reads a table.
  EXPECT_EQ(PeerSocketOwner(Address(unix_address), Address(unix_address)),
            std::nullopt);
}

// A real connection over the loopback: the kernel names this process's user
// as the owner of the client's socket.
TEST(SocketOwnerTest, TheKernelNamesTheOwnerOfARealLoopbackPeer) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Port 0 lets the kernel choose a free port, so the test cannot collide with a server already
  // running.
  sockaddr_storage ours = V4("127.0.0.1", 0);
  ASSERT_EQ(bind(listener, Address(ours), sizeof(sockaddr_in)), 0);
  socklen_t length = sizeof(ours);
  // Writes the chosen port back into `ours`; both the connect and the table lookup below need the
  // real number.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&ours), &length),
            0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The kernel completes the handshake from the listen backlog, so this returns before accept4 is
  // called and one thread can play both sides.
  ASSERT_EQ(connect(client, Address(ours), sizeof(sockaddr_in)), 0);
  sockaddr_storage peer{};
  length = sizeof(peer);
  // Fills `peer` with the client's own address and port, which is the local end of the client's
  // line in the table.
  const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer),
                               &length, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  // All three sockets are still open here, which keeps the client's line in the table with its
  // owner. A nullopt result differs from any uid, so a lookup that finds nothing fails too.
  EXPECT_EQ(PeerSocketOwner(Address(peer), Address(ours)), getuid());
  close(accepted);
  close(client);
  close(listener);
}

}  // namespace
}  // namespace tsq_platform::devtools
