// Reading the POSIX access ACL that Linux keeps in the extended attribute
// "system.posix_acl_access".
#ifndef TSQ_LAUNCHER_POSIX_ACL_H_
#define TSQ_LAUNCHER_POSIX_ACL_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace tsq_launcher {

// Entry tags and the write permission of the attribute's format.
inline constexpr uint16_t kAclUserObj = 0x01;
inline constexpr uint16_t kAclUser = 0x02;
inline constexpr uint16_t kAclGroupObj = 0x04;
inline constexpr uint16_t kAclGroup = 0x08;
inline constexpr uint16_t kAclMask = 0x10;
inline constexpr uint16_t kAclOther = 0x20;
inline constexpr uint16_t kAclWrite = 0x02;

struct AclEntry {
  uint16_t tag = 0;
  uint16_t permissions = 0;
  uint32_t id = 0;
};

// Parses the attribute's bytes: a version-2 header and 8-byte entries in the
// machine's byte order. False for any other shape.
bool ParseAccessAcl(std::string_view bytes, std::vector<AclEntry>* entries);

enum class AclVerdict {
  kFine,
  // A named user other than root, or any named group, may write.
  kLoose,
  kMalformed,
};

// Whether anyone besides root gains write access through named entries
// (owner, owning group and others are judged by the mode bits).
AclVerdict CheckAccessAcl(std::string_view bytes);

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_POSIX_ACL_H_
