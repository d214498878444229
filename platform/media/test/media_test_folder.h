// Test support: a fresh temporary folder for media files, removed with
// everything in it when the object goes.
#ifndef TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_
#define TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tsq_platform::media::test {

class MediaTestFolder {
 public:
  MediaTestFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tsq-media-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  MediaTestFolder(const MediaTestFolder&) = delete;
  MediaTestFolder& operator=(const MediaTestFolder&) = delete;
  ~MediaTestFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // The names in the folder, hidden ones included, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(path_, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_MEDIA_TEST_FOLDER_H_
