/*
 * Builds ACL attributes byte by byte and compares the verdict of CheckAccessAcl with the expected
 * one, over a single table of well-formed and malformed inputs.
 */
#include "launcher/posix_acl.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tsq_launcher {
namespace {

// Writes the layout that ParseAccessAcl reads: a 4-byte version, then tag, permissions and id at
// offsets 0, 2 and 4 of each entry. The version is a parameter so that a case can give a wrong
// one.
std::string Acl(const std::vector<AclEntry>& entries, uint32_t version = 2) {
  std::string bytes(reinterpret_cast<const char*>(&version), 4);
  for (const AclEntry& entry : entries) {
    char raw[8];
    std::memcpy(raw, &entry.tag, 2);
    std::memcpy(raw + 2, &entry.permissions, 2);
    std::memcpy(raw + 4, &entry.id, 4);
    bytes.append(raw, 8);
  }
  return bytes;
}

TEST(PosixAclTest, Verdicts) {
  const AclEntry owner{kAclUserObj, 7, 0xffffffff};
  const AclEntry group{kAclGroupObj, 5, 0xffffffff};
  const AclEntry mask{kAclMask, 7, 0xffffffff};
  const AclEntry other{kAclOther, 5, 0xffffffff};
  // The write bit is 2, so permissions 7, 6 and 2 grant writing while 5 and 4 don't. The cut entry
  // keeps 15 of 20 bytes, leaving 11 after the header, which is no multiple of 8.
  struct Case {
    const char* what;
    std::string bytes;
    AclVerdict verdict;
  } cases[] = {
      {"minimal", Acl({owner, group, other}), AclVerdict::kFine},
      {"another user may read",
       Acl({owner, {kAclUser, 4, 1000}, group, mask, other}),
       AclVerdict::kFine},
      {"root may write", Acl({owner, {kAclUser, 6, 0}, group, mask, other}),
       AclVerdict::kFine},
      {"another user may write",
       Acl({owner, {kAclUser, 2, 1000}, group, mask, other}),
       AclVerdict::kLoose},
      {"a named group may write",
       Acl({owner, group, {kAclGroup, 7, 0}, mask, other}), AclVerdict::kLoose},
      {"a named group may read", Acl({owner, group, {kAclGroup, 5, 50}, other}),
       AclVerdict::kFine},
      {"version 1", Acl({owner, group, other}, 1), AclVerdict::kMalformed},
      {"unknown tag", Acl({owner, {0x40, 0, 0}, other}),
       AclVerdict::kMalformed},
      {"cut entry", Acl({owner, group}).substr(0, 15), AclVerdict::kMalformed},
      {"no header", std::string("\x02\x00", 2), AclVerdict::kMalformed},
      {"empty", std::string(), AclVerdict::kMalformed},
      {"header only", Acl({}), AclVerdict::kFine},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    EXPECT_EQ(CheckAccessAcl(cases[i].bytes), cases[i].verdict);
  }
}

}  // namespace
}  // namespace tsq_launcher
