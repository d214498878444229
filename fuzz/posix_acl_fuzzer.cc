// Parses arbitrary bytes as a POSIX access ACL attribute; the verdict must
// agree with the parsed entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "launcher/posix_acl.h"

using tsq_launcher::AclEntry;
using tsq_launcher::AclVerdict;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<AclEntry> entries;
  const bool parsed = tsq_launcher::ParseAccessAcl(bytes, &entries);
  const AclVerdict verdict = tsq_launcher::CheckAccessAcl(bytes);
  if (parsed != (verdict != AclVerdict::kMalformed))
    abort();
  if (parsed && entries.size() != (size - 4) / 8)
    abort();
  return 0;
}
