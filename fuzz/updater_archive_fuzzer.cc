// Unpacks arbitrary bytes as the updater's .zip archive into a fresh folder
// inside a fresh parent. Whatever the archive holds, nothing may appear
// beside that folder, and no link may appear anywhere.
#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater_client/lpx_archive.h"

namespace {

int Remove(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

int CheckNoLink(const char*, const struct stat* info, int, struct FTW*) {
  if (S_ISLNK(info->st_mode))
    abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* tmp = getenv("TMPDIR");
  std::string parent =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/updater_archive_XXXXXX";
  if (mkdtemp(parent.data()) == nullptr)
    return 0;
  const std::string archive = parent + "/in.zip";
  const std::string folder = parent + "/out";
  FILE* file = fopen(archive.c_str(), "wb");
  if (file != nullptr) {
    fwrite(data, 1, size, file);
    fclose(file);
  }
  mkdir(folder.c_str(), 0700);
  std::string message;
  LPXUnpackArchive(archive, folder, &message);
  unlink(archive.c_str());
  // The parent now holds the output folder and nothing else.
  DIR* listing = opendir(parent.c_str());
  if (listing == nullptr)
    abort();
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "out")
      abort();
  }
  closedir(listing);
  nftw(folder.c_str(), CheckNoLink, 16, FTW_PHYS);
  nftw(parent.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
