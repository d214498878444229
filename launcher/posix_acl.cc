/*
 * Decodes the raw bytes of an access ACL and judges who may write through its named entries.
 * CheckAccessAcl first has ParseAccessAcl accept the whole attribute, so a bad last entry
 * outweighs any earlier one that grants writing.
 */
#include "launcher/posix_acl.h"

#include <cstring>

namespace tsq_launcher {

namespace {

constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;

template <typename T>
T ReadAt(std::string_view bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

bool ParseAccessAcl(std::string_view bytes, std::vector<AclEntry>* entries) {
  entries->clear();
  // The length test comes first so that the subtraction can't wrap and the version read stays in
  // bounds; 20 bytes pass as 4 + 2 * 8.
  if (bytes.size() < kHeaderSize ||
      (bytes.size() - kHeaderSize) % kEntrySize != 0 ||
      ReadAt<uint32_t>(bytes, 0) != kAclVersion) {
    return false;
  }
  for (size_t offset = kHeaderSize; offset < bytes.size();
       offset += kEntrySize) {
    AclEntry entry;
    entry.tag = ReadAt<uint16_t>(bytes, offset);
    entry.permissions = ReadAt<uint16_t>(bytes, offset + 2);
    entry.id = ReadAt<uint32_t>(bytes, offset + 4);
    switch (entry.tag) {
      case kAclUserObj:
      case kAclUser:
      case kAclGroupObj:
      case kAclGroup:
      case kAclMask:
      case kAclOther:
        break;
      default:
        return false;
    }
    entries->push_back(entry);
  }
  return true;
}

AclVerdict CheckAccessAcl(std::string_view bytes) {
  std::vector<AclEntry> entries;
  if (!ParseAccessAcl(bytes, &entries))
    return AclVerdict::kMalformed;
  for (const AclEntry& entry : entries) {
    if ((entry.permissions & kAclWrite) == 0)
      continue;
    // The mask is not applied: a write bit counts even where a mask entry would withhold it.
    if ((entry.tag == kAclUser && entry.id != 0) || entry.tag == kAclGroup)
      return AclVerdict::kLoose;
  }
  return AclVerdict::kFine;
}

}  // namespace tsq_launcher
