/*
 * Empties a folder tree on its own thread through the file manager's listing and delete calls.
 * Run() checks its inputs, settles the spared path and notes the start time, then
 * EraseDirectoryHelper walks the tree depth first. The helper records a stop or a timeout in the
 * state before it returns false, and Run() turns any other failure into kFailed.
 */
#include "shell/core/directory_eraser_thread.h"

#include <deque>
#include <utility>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::file_io {

DirectoryEraserThread::DirectoryEraserThread(
    scoped_refptr<FileIOManagerBase> manager,
    const char* folder,
    const char* spare,
    int32_t time_limit_ms)
    : manager_(std::move(manager)),
      folder_(folder ? folder : ""),
      spare_(core::StringNotEmpty(spare) ? spare : ""),
      time_limit_ms_(time_limit_ms) {}

DirectoryEraserThread::~DirectoryEraserThread() = default;

void DirectoryEraserThread::Run() {
  if (!manager_) {
    TSQ_LOG(ERROR) << "DirectoryEraserThread passed null file manager pointer";
    set_state(kInvalidArguments);
    return;
  }
  if (!manager_->DirectoryExists(folder_.c_str())) {
    TSQ_LOG(WARNING) << "DirectoryEraserThread passed non-existent path: "
                     << folder_;
    set_state(kInvalidArguments);
    return;
  }
  // A spare that is missing or does not start with the folder's text is dropped, and the run goes
  // on with nothing spared. A spare equal to the folder skips this test; the helper then returns
  // at once and nothing is deleted.
  if (!spare_.empty() && spare_ != folder_ &&
      !(manager_->DirectoryExists(spare_.c_str()) &&
        core::StringBeginsWith(spare_.c_str(), folder_.c_str(), false))) {
    TSQ_LOG(WARNING)
        << "DirectoryEraserThread passed invalid subfolder_to_ignore_ value: "
        << spare_;
    spare_.clear();
  }
  // Listings hand out cleaned paths, so the spared folder is compared in the
  // same form: a doubled or trailing "/" must not get it erased.
  if (!spare_.empty())
    spare_ = file::CleanPath(spare_);

  TSQ_LOG(INFO) << "Starting DirectoryEraserThread for path: " << folder_;
  set_state(kRunning);
  // Taken after the checks, so the limit covers the erasing only.
  start_ = clock();

  if (EraseDirectoryHelper(folder_, false)) {
    set_state(kSucceeded);
    TSQ_LOG(INFO) << "DirectoryEraserThread for path: " << folder_
                  << " succeeded";
    return;
  }
  // The state is still kRunning when a listing or a deletion failed, and that case lands in the
  // default branch.
  switch (state()) {
    case kTimedOut:
      TSQ_LOG(INFO) << "DirectoryEraserThread for path: " << folder_
                    << " timed out";
      break;
    case kStopped:
      TSQ_LOG(INFO) << "DirectoryEraserThread for path: " << folder_
                    << " was stopped";
      break;
    default:
      set_state(kFailed);
      TSQ_LOG(INFO) << "DirectoryEraserThread for path: " << folder_
                    << " failed";
      break;
  }
}

bool DirectoryEraserThread::EraseDirectoryHelper(const std::string& folder,
                                                 bool remove_folder) {
  // Reporting success lets the caller's loop carry on with the items beside the spared folder.
  if (!spare_.empty() && file::CleanPath(folder) == spare_)
    return true;
  if (manager_->DirectoryIsEmpty(folder.c_str())) {
    return remove_folder ? manager_->DeleteDirectory(folder.c_str(), false)
                         : true;
  }
  std::deque<FileSystemNode> listing;
  bool timed_out = false;
  if (!manager_->ReadDirectory(folder.c_str(), kFilesAndDirectories, nullptr,
                               &listing, time_limit_ms_, &timed_out)) {
    // Only a timeout is recorded here; after any other listing failure the state stays kRunning,
    // which Run() reports as kFailed.
    if (timed_out)
      set_state(kTimedOut);
    return false;
  }
  for (const FileSystemNode& node : listing) {
    // The stop request is tested first, so it wins when the time limit has passed as well.
    if (stop_requested()) {
      set_state(kStopped);
      return false;
    }
    if (manager_->DeadlineHasExpired(time_limit_ms_, start_)) {
      set_state(kTimedOut);
      return false;
    }
    if (node.kind == kFileSystemNodeDirectory) {
      // Sub-folders are removed along with their contents. A false result ends the loop at each
      // level above, so the first failure stops the whole walk.
      if (!EraseDirectoryHelper(node.path, true))
        return false;
    } else if (!manager_->DeleteFile(node.path, false)) {
      return false;
    }
  }
  return remove_folder ? manager_->DeleteDirectory(folder.c_str(), false)
                       : true;
}

DirectoryEraserThread::State DirectoryEraserThread::state() {
  core::MutexLock lock(&state_lock_);
  return state_;
}

void DirectoryEraserThread::set_state(State state) {
  core::MutexLock lock(&state_lock_);
  state_ = state;
}

}  // namespace tsq_shell::file_io
