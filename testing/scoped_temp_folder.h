// Test support: a fresh temporary folder, removed with everything in it when
// the object goes.
#ifndef TSQ_TESTING_SCOPED_TEMP_FOLDER_H_
#define TSQ_TESTING_SCOPED_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tsq_testing {

class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tsq-http-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
  ~ScopedTempFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }

  bool valid() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

  // Writes |content| to |relative| below the folder, making its folders.
  std::string Write(const std::string& relative,
                    const std::string& content) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_SCOPED_TEMP_FOLDER_H_
