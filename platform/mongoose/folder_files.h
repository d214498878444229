// Opening files below a served folder, and never outside it.
#ifndef TSQ_PLATFORM_MONGOOSE_FOLDER_FILES_H_
#define TSQ_PLATFORM_MONGOOSE_FOLDER_FILES_H_

#include <sys/stat.h>

#include <string>

namespace tsq_mongoose {

// One folder whose files may be opened by relative path. Links are followed
// as long as they lead to something inside the folder. The kernel's
// confined walk (openat2 with RESOLVE_BENEATH) does the check in one step;
// where the kernel lacks it, or refuses an absolute link that may still lead
// inside, every link is resolved and the result compared with the folder's
// own real path. Used on the polling thread; a manager keeps one from
// request to request while its folder stays where it was.
class FolderFiles {
 public:
  // |root| names the folder; an empty or missing folder gives an object
  // that opens nothing. |kernel_walk| false uses the path check alone.
  explicit FolderFiles(const std::string& root, bool kernel_walk = true);
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;
  ~FolderFiles();

  bool valid() const { return root_fd_ >= 0; }
  const std::string& root() const { return root_; }

  // Whether the root path still names the folder opened at construction:
  // false once it was moved, replaced or removed. One stat of the path, so
  // that a kept object answers for the folder there now, as a fresh one
  // would.
  bool StillAtRoot();

  // Opens |relative| (segments joined by "/", no "." or ".." segments; ""
  // for the folder itself) read-only and non-blocking, so that a FIFO cannot
  // stall the caller, and fills |info|. Returns the descriptor, owned by the
  // caller, or -1 when the path is missing, unreadable or outside.
  int Open(const std::string& relative, struct stat* info);

 private:
  int OpenByRealPath(const std::string& relative, struct stat* info);

  const std::string root_;
  const bool kernel_walk_;
  int root_fd_ = -1;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  // The folder with every link resolved; filled on first use.
  std::string real_root_;
};

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_FOLDER_FILES_H_
