/*
 * Checks a transcode's arguments and keeps its state for the platform's transcoder. Initialize()
 * goes from checks of the values alone to checks of the file system, then to the subclass's
 * InitializeInternal(), and moves the state to kInitialized when all have passed. The state has
 * its own lock, since the worker, the starter and a canceller may touch it from different threads.
 * IsSameFile() keeps the source from being chosen as its own destination.
 */
#include "shell/audio_video/media_io/video_transcoder_base.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

// stat() follows links, so a link and its target compare as equal. If either file is missing, the
// resolved paths are compared instead, which makes /x/sub/../a.mov equal to /x/a.mov.
bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::error_code error;
  const std::filesystem::path first_path =
      std::filesystem::weakly_canonical(a, error);
  if (error)
    return a == b;
  const std::filesystem::path second_path =
      std::filesystem::weakly_canonical(b, error);
  if (error)
    return a == b;
  return first_path == second_path;
}

VideoTranscoderBase::VideoTranscoderBase(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager)
    : file_io_manager_(std::move(file_io_manager)) {}

VideoTranscoderBase::~VideoTranscoderBase() = default;

VideoTranscoderBase::TranscodeState VideoTranscoderBase::state() const {
  core::MutexLock lock(&state_lock_);
  return state_;
}

void VideoTranscoderBase::set_state(TranscodeState state) {
  core::MutexLock lock(&state_lock_);
  state_ = state;
}

// The test and the change share one lock, so a cancel cannot slip in between and then be
// overwritten.
bool VideoTranscoderBase::set_state_unless_canceled(TranscodeState state) {
  core::MutexLock lock(&state_lock_);
  if (state_ == kCanceled)
    return false;
  state_ = state;
  return true;
}

bool VideoTranscoderBase::Initialize(const char* source,
                                     const char* destination,
                                     const geometry::Size& size) {
  // Stands in for a null source in the log lines, which are written before and during the argument
  // checks.
  const std::string shown_source = source ? source : "<null>";
  if (state() != kUninitialized) {
    TSQ_LOG(ERROR) << "Cannot transcode " << shown_source
                   << ": initialization failed because the current state is "
                      "not kUninitialized.";
    return false;
  }
  if (!source || !*source || !destination || !*destination ||
      size.width <= 0 || size.height <= 0) {
    TSQ_LOG(ERROR) << "Cannot transcode " << shown_source
                   << ": invalid arguments.";
    return false;
  }
  // H.264's 4:2:0 pictures need an even width and height. A size worked out
  // from an aspect ratio is often odd (853x480 for 16:9), so it loses its
  // last column or row rather than fail the transcode.
  const geometry::Size even = {size.width & ~1, size.height & ~1};
  // Both sides are positive here, so clearing the lowest bit gives 0 just for a side of 1.
  if (even.width == 0 || even.height == 0) {
    TSQ_LOG(ERROR) << "Cannot transcode " << shown_source
                   << ": invalid arguments. H.264 pictures need an even width "
                      "and height of at least 2, not "
                   << size.width << "x" << size.height << ".";
    return false;
  }
  // Writing the destination must never destroy the source.
  if (IsSameFile(source, destination)) {
    TSQ_LOG(ERROR) << "Cannot transcode " << shown_source
                   << ": invalid arguments. The destination is the source.";
    return false;
  }
  // Stored before the last two checks because those read the members. If one fails the state stays
  // kUninitialized, and a later Initialize() may replace the values.
  source_path_ = source;
  destination_path_ = destination;
  output_size_ = even;
  if (!CheckExistingOutputFile() || !InitializeInternal())
    return false;
  set_state(kInitialized);
  return true;
}

bool VideoTranscoderBase::CheckExistingOutputFile() {
  // lstat() does not follow links, so a link at the destination is refused as not being a plain
  // file, even if it leads to one.
  struct stat info;
  if (lstat(destination_path_.c_str(), &info) != 0)
    return true;
  const char* problem = nullptr;
  if (!S_ISREG(info.st_mode))
    problem = "cannot be deleted";
  else if (!file_io_manager_->FileIsWritable(destination_path_.c_str()))
    problem = "is not writable";
  if (!problem)
    return true;
  TSQ_LOG(ERROR) << "Cannot transcode " << source_path_
                 << ": a file exists at the destination " << destination_path_
                 << " and " << problem;
  return false;
}

}  // namespace tsq_shell::audio_video
