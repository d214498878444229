// The portable part of a video transcoder: its arguments, its state and the
// checks made before a transcode may start.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_BASE_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_BASE_H_

#include <string>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// Re-encodes the video track of a movie file into an H.264 MPEG-4 file of a
// given size, in the background. Use: Initialize(), StartTranscode(), then
// poll GetPercentComplete() and state(); Cancel() at any time; destroy.
//
// A file already at the destination stays whole until the new file is
// complete and replaces it; a failed or cancelled transcode leaves no file
// of its own behind. Only a plain file at the destination is ever replaced.
//
// Ownership: made by the platform media factory, owned by the media
// manager. Threads: any; the state is locked.
class VideoTranscoderBase {
 public:
  // The numbers "get-transcode-status" reports.
  enum TranscodeState {
    kUninitialized = 0,
    kInitialized = 1,
    kRunning = 2,
    kCanceled = 3,
    kSucceeded = 4,
    kFailed = 5,
  };

  explicit VideoTranscoderBase(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  VideoTranscoderBase(const VideoTranscoderBase&) = delete;
  VideoTranscoderBase& operator=(const VideoTranscoderBase&) = delete;
  virtual ~VideoTranscoderBase();

  // Takes the arguments and checks them; true with the state initialized.
  // An odd width or height is rounded down to even, as H.264's 4:2:0
  // pictures need. Refuses (state unchanged) a second initialisation, empty
  // paths, a size that is not positive or whose side is 1, a destination
  // that is the source file itself (by any path), something at the
  // destination that may not be replaced, and a source that is not a video.
  virtual bool Initialize(const char* source,
                          const char* destination,
                          const geometry::Size& size);
  // Starts the background transcode; true with the state running.
  virtual bool StartTranscode() = 0;
  // 0 to 100.
  virtual int GetPercentComplete() = 0;
  // Sets the state canceled, whatever it was, and waits a while for a
  // running transcode to stop.
  virtual void Cancel() = 0;

  TranscodeState state() const;

 protected:
  // The platform's check of the source, after the base's checks.
  virtual bool InitializeInternal() = 0;

  void set_state(TranscodeState state);
  // Sets state unless the transcode was cancelled; false when it was.
  bool set_state_unless_canceled(TranscodeState state);

  // Whether what is at the destination may be replaced when the new file is
  // complete: nothing, or a plain file the user may write. Logs and fails
  // otherwise; nothing is removed.
  bool CheckExistingOutputFile();

  const std::string& source_path() const { return source_path_; }
  const std::string& destination_path() const { return destination_path_; }
  const geometry::Size& output_size() const { return output_size_; }

 private:
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  mutable core::Mutex state_lock_;
  TranscodeState state_ = kUninitialized;
  std::string source_path_;
  std::string destination_path_;
  geometry::Size output_size_;
};

// Whether the two paths name the same file: the same device and inode when
// both exist, else the same absolute path with links and "." and ".."
// resolved as far as the path exists.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_BASE_H_
