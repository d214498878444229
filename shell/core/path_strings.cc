/*
 * Cuts and rewrites path strings by scanning for separators, and opens files so that started
 * programs don't inherit them.
 */
#include "shell/core/path_strings.h"

#include <cstring>

#include "shell/core/string_utils.h"

namespace tsq_shell::core {

const char* GetExtensionFromPath(const char* path) {
  if (StringIsEmpty(path))
    return nullptr;
  const char* point = std::strrchr(path, '.');
  return point ? point + 1 : nullptr;
}

bool SeparateFilePath(const char* path,
                      std::string* folder,
                      std::string* name) {
  if (!folder || !name || StringIsEmpty(path))
    return false;
  const char* slash = std::strrchr(path, '/');
  // The slash in "/home/u/" is followed by the closing NUL, so there is no name. Both outputs are
  // still untouched at this point, as callers may rely on.
  if (!slash || slash[1] == '\0')
    return false;
  folder->assign(path, slash);
  name->assign(slash + 1);
  return true;
}

void FormatPathForPlatform(std::string* path) {
  (void)path;
}

void FormatPathForHttpResponse(std::string* path) {
  if (!path)
    return;
  for (char& c : *path) {
    if (c == '\\')
      c = '/';
  }
}

FILE* FileOpen(const char* path, const char* mode) {
  if (!path || !mode)
    return nullptr;
  // "e": close-on-exec, so no program the shell starts inherits the file.
  return std::fopen(path, (std::string(mode) + "e").c_str());
}

}  // namespace tsq_shell::core
