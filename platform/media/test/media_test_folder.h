// Test support: a fresh temporary folder for media files, removed with
// everything in it when the object goes.
#ifndef TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_
#define TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temporary_folder.h"

namespace tsq_platform::media::test {

class MediaTestFolder : public tsq_testing::TemporaryFolder {
 public:
  MediaTestFolder() : TemporaryFolder("tsq-media") {}

  bool valid() const { return !path().empty(); }

  // The path of name inside the folder.
  std::string File(const std::string& name) const { return Path(name); }

  // The names in the folder, hidden ones included, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(path(), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_
