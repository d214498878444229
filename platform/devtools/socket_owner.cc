/*
 * Finds which uid owns the other end of a TCP connection by comparing text with the kernel's
 * socket tables. PeerSocketOwner turns both socket addresses into the spellings TableForms
 * produces, reads the IPv4 table and then the IPv6 one, and passes each text to
 * SocketOwnerInTable. That function parses a line at a time and compares ports and address
 * strings, so both sides must use the same upper-case hex form. No state is kept between calls,
 * and a lookup that fails at any step ends in nullopt.
 */
#include "platform/devtools/socket_owner.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tsq_platform::devtools {

namespace {

// The kernel prints each 32-bit word of an address as a number in the
// machine's own byte order.
std::string TableAddress(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint32_t word;
    memcpy(&word, bytes + at, sizeof(word));
    char digits[9];
    snprintf(digits, sizeof(digits), "%08X", word);
    text += digits;
  }
  return text;
}

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0,    0,
                                             0, 0, 0, 0, 0xff, 0xff};

// Splits text such as "0100007F:2406" at the colon, giving port 0x2406 = 9222. `endpoint` is
// written only once the whole port has parsed.
bool ParseEndpoint(std::string_view text, TableEndpoint* endpoint) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size())
    return false;
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    port = port * 16 + digit;
    // Checking after each digit keeps `port` far from int overflow, however long the text is.
    if (port > 0xffff)
      return false;
  }
  endpoint->address.assign(text.substr(0, colon));
  for (char& c : endpoint->address) {
    if (c >= 'a' && c <= 'f')
      c = static_cast<char>(c - 'a' + 'A');
  }
  endpoint->port = port;
  return true;
}

bool Matches(const TableEndpoint& seen,
             const std::vector<TableEndpoint>& wanted) {
  for (const TableEndpoint& one : wanted) {
    if (one.port == seen.port && one.address == seen.address)
      return true;
  }
  return false;
}

// A table that cannot be opened reads as an empty string, in which SocketOwnerInTable finds no
// owner.
std::string ReadTable(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<TableEndpoint> TableForms(const sockaddr* address) {
  std::vector<TableEndpoint> forms;
  if (!address)
    return forms;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    memcpy(&v4, address, sizeof(v4));
    const int port = ntohs(v4.sin_port);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr);
    forms.push_back({TableAddress(bytes, 4), port});
    unsigned char mapped[16];
    memcpy(mapped, kMappedPrefix, sizeof(kMappedPrefix));
    memcpy(mapped + 12, bytes, 4);
    forms.push_back({TableAddress(mapped, 16), port});
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    memcpy(&v6, address, sizeof(v6));
    const int port = ntohs(v6.sin6_port);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v6.sin6_addr);
    forms.push_back({TableAddress(bytes, 16), port});
    if (memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0)
      forms.push_back({TableAddress(bytes + 12, 4), port});
  }
  return forms;
}

std::optional<uid_t> SocketOwnerInTable(
    std::string_view table,
    const std::vector<TableEndpoint>& peer,
    const std::vector<TableEndpoint>& ours) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // The column names.
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid)) {
      continue;
    }
    TableEndpoint local_end, remote_end;
    // The direction matters: the line with the two ends swapped is our own socket, and would yield
    // our uid.
    if (!ParseEndpoint(local, &local_end) ||
        !ParseEndpoint(remote, &remote_end) || !Matches(local_end, peer) ||
        !Matches(remote_end, ours)) {
      continue;
    }
    // At most ten digits reach stoull, so it can neither throw nor overflow.
    if (uid.empty() || uid.size() > 10 ||
        uid.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long long value = std::stoull(uid);
    // Ten digits can still exceed a 32-bit uid_t; without this check 4294967296 would be cast to
    // 0, which is root.
    if (value > static_cast<uid_t>(-1))
      return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

std::optional<uid_t> PeerSocketOwner(const sockaddr* peer,
                                     const sockaddr* ours) {
  const std::vector<TableEndpoint> peer_forms = TableForms(peer);
  const std::vector<TableEndpoint> our_forms = TableForms(ours);
  if (peer_forms.empty() || our_forms.empty())
    return std::nullopt;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::optional<uid_t> owner =
        SocketOwnerInTable(ReadTable(path), peer_forms, our_forms);
    if (owner)
      return owner;
  }
  return std::nullopt;
}

}  // namespace tsq_platform::devtools
