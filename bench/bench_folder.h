// A benchmark's own temporary folder for its data and outputs.
#ifndef TSQ_BENCH_BENCH_FOLDER_H_
#define TSQ_BENCH_BENCH_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tsq_bench {

// A fresh folder under $TMPDIR (or /tmp) whose name starts with prefix,
// removed with everything in it when the object goes. path() is empty when
// the folder could not be made.
class BenchFolder {
 public:
  explicit BenchFolder(const std::string& prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tsq_bench

#endif  // TSQ_BENCH_BENCH_FOLDER_H_
