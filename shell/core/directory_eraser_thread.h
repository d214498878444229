// The thread that erases folder trees for the file manager's temporary and
// cache folders. Used only by FileIOManagerBase (and its tests).
#ifndef TSQ_SHELL_CORE_DIRECTORY_ERASER_THREAD_H_
#define TSQ_SHELL_CORE_DIRECTORY_ERASER_THREAD_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::file_io {

class FileIOManagerBase;

// DirectoryEraserThread empties one folder: it walks the tree through the
// file manager's listings and deletes every visible file and folder below
// the top folder, which itself stays. It can spare one sub-folder, gives up
// when its time limit of processor time has passed, and notices Stop()
// before each item. Hidden items and symbolic links are not listed, so they
// go only when the folder holding them is removed as a whole.
//
// Ownership: the file manager runs one and joins it at once, or hands it to
// the caller of CleanUnusedCacheFoldersAsync, who Stop()s and deletes it.
// The thread holds a reference to the manager until it is destroyed.
//
// Threads: constructed and joined by the owner; Run() on the thread. The
// state is read and written under its own lock.
class DirectoryEraserThread : public core::StoppableThread {
 public:
  enum State : int32_t {
    kNotStarted = 0,
    kInvalidArguments = 1,
    kRunning = 2,
    kTimedOut = 3,
    kStopped = 4,
    kFailed = 5,
    kSucceeded = 6,
  };

  // `folder` is the folder to empty; `spare` (null or empty: none) a
  // sub-folder to leave untouched; a `time_limit_ms` of 0 or less means no
  // limit.
  DirectoryEraserThread(scoped_refptr<FileIOManagerBase> manager,
                        const char* folder,
                        const char* spare,
                        int32_t time_limit_ms);
  DirectoryEraserThread(const DirectoryEraserThread&) = delete;
  DirectoryEraserThread& operator=(const DirectoryEraserThread&) = delete;
  ~DirectoryEraserThread() override;

  void Run() override;

  // Deletes everything visible in `folder`, then the folder itself when
  // `remove_folder` is set. False when a deletion failed or the walk was
  // stopped or timed out (the state then says which).
  bool EraseDirectoryHelper(const std::string& folder, bool remove_folder);

  // Any thread; final once the thread has been joined.
  State state();

 private:
  void set_state(State state);

  scoped_refptr<FileIOManagerBase> manager_;
  const std::string folder_;
  std::string spare_;
  const int32_t time_limit_ms_;

  core::Mutex state_lock_;
  State state_ = kNotStarted;  // Guarded by state_lock_.

  // The processor-clock reading taken when erasing begins. Eraser thread.
  clock_t start_ = 0;
};

}  // namespace tsq_shell::file_io

#endif  // TSQ_SHELL_CORE_DIRECTORY_ERASER_THREAD_H_
