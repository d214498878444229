/*
 * Judges whether a path stays under a folder, either by comparing canonical path text or by
 * opening the file and reading back where its descriptor points. Both ways share one text test
 * that respects component boundaries. Failures never count as inside, and `real` is written only
 * on success.
 */
#include "shell/core/folder_confinement.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/mongoose/folder_files.h"

namespace tsq_shell::core {

namespace {

bool TextIsInside(const std::string& path, const std::string& folder) {
  // Root already ends in a slash, so the general test below would wrongly want a second one.
  if (folder == "/")
    return !path.empty() && path[0] == '/';
  // The slash check keeps /srv/database out of /srv/data: nine characters match, but the next is
  // 'b'.
  return path == folder || (path.size() > folder.size() &&
                            path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

bool PathIsInside(const std::string& path, const std::string& folder) {
  std::error_code error;
  const std::filesystem::path inner =
      std::filesystem::weakly_canonical(path, error);
  if (error)
    return false;
  const std::filesystem::path outer =
      std::filesystem::weakly_canonical(folder, error);
  if (error)
    return false;
  return TextIsInside(WithoutTrailingSlashes(inner.string()),
                      WithoutTrailingSlashes(outer.string()));
}

ConfinedFile FindInsideFolder(const std::string& folder,
                              const std::string& path,
                              std::string* real) {
  if (!TextIsInside(path, folder))
    return ConfinedFile::kOutside;
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return ConfinedFile::kMissing;
  // For folder /srv/data, /srv/data/a/b becomes a/b; the folder itself becomes empty.
  const std::string relative =
      path == folder ? std::string()
                     : path.substr(folder == "/" ? 1 : folder.size() + 1);
  tsq_mongoose::FolderFiles files(folder);
  const int fd = files.Open(relative, &info);
  if (fd < 0)
    return ConfinedFile::kOutside;
  // The descriptor names the file reached; its path has no links left.
  char resolved[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), resolved, sizeof(resolved));
  close(fd);
  // readlink cuts long targets silently, so a full buffer may hold a partial path and is refused.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(resolved))
    return ConfinedFile::kOutside;
  real->assign(resolved, static_cast<size_t>(length));
  return ConfinedFile::kInside;
}

}  // namespace tsq_shell::core
