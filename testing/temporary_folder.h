#ifndef TSQ_TESTING_TEMPORARY_FOLDER_H_
#define TSQ_TESTING_TEMPORARY_FOLDER_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tsq_testing {

// A fresh folder under $TMPDIR (or /tmp) for the life of the object; it is
// removed with everything in it afterwards, so a test leaves no files
// behind. path() is empty when no folder could be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "tsq_test") {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    if (!path_.empty()) {
      nftw(
          path_.c_str(),
          [](const char* path, const struct stat*, int, struct FTW*) {
            return remove(path);
          },
          16, FTW_DEPTH | FTW_PHYS);
    }
  }

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes |content| to the file |relative| names inside the folder, making
  // the folders on its way; returns the file's path.
  std::string Write(const std::string& relative,
                    const std::string& content) const {
    const std::string file = Path(relative);
    std::error_code ignored;
    std::filesystem::create_directories(
        std::filesystem::path(file).parent_path(), ignored);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_TEMPORARY_FOLDER_H_
