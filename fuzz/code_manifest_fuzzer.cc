// Parses arbitrary bytes as the updater's signed manifest. A manifest that
// parses must describe only safe relative paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/code_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsq_launcher::Manifest manifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tsq_launcher::ParseManifest(text, &manifest))
    return 0;
  if (manifest.identifier.empty() || manifest.team_id.empty() ||
      manifest.files.empty()) {
    abort();
  }
  for (const auto& [path, digest] : manifest.files) {
    (void)digest;
    if (path.empty() || path.front() == '/' || path == ".." ||
        path.find("/../") != std::string::npos ||
        path.compare(0, 3, "../") == 0 ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
      abort();
    }
  }
  return 0;
}
