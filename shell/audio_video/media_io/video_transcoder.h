// The video transcoder of this platform: decodes the source's first video
// track, stretches its pictures to the output size and encodes them with
// libx264 into an MPEG-4 file, through the media reader and writer.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_H_

#include <memory>
#include <string>

#include "platform/media/media_reader.h"
#include "platform/media/media_writer.h"
#include "shell/audio_video/media_io/video_transcoder_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// Pictures are stretched to the output size (the aspect ratio is not kept)
// with libswscale's bicubic filter and encoded in H.264 High profile at the
// shell's bit rate for the output width. Sound and other tracks are not
// copied. Picture times are the source's.
//
// The transcode runs on a worker thread of the transcoder's own, started by
// StartTranscode() and always joined by the destructor, so no work outlives
// the object. Cancel() stops it at the next picture; the writer then
// removes what it wrote, and a file already at the destination stays as it
// was.
class VideoTranscoder : public VideoTranscoderBase {
 public:
  // How long Cancel() waits for the worker to stop before it logs and
  // returns; the destructor still waits for it.
  static constexpr int kCancelWaitMs = 10000;

  explicit VideoTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  // Cancels and joins the worker.
  ~VideoTranscoder() override;

  bool StartTranscode() override;
  int GetPercentComplete() override;
  void Cancel() override;

 protected:
  // The source must have a video track.
  bool InitializeInternal() override;

  // ---- Seams a test may replace. ----
  virtual std::unique_ptr<tsq_platform::media::MediaReader> CreateAssetReader(
      const std::string& path,
      std::string* error);
  // The MPEG-4 writer of the file at path; null with the reason in *error.
  virtual std::unique_ptr<tsq_platform::media::MediaWriter> CreateAssetWriter(
      const std::string& path,
      std::string* error);

 private:
  class Worker;

  // The worker's part: every picture, then the file's completion.
  void Transcode();
  // Ends a transcode: finishes the file, or removes it when cancelled or
  // failed, and records the outcome.
  void HandleTranscodeComplete(bool samples_ok);
  void UpdatePercentCompleted(tsq_platform::media::MediaTime time);

  // The source's length; a timescale of 0 when unknown.
  tsq_platform::media::MediaTime source_duration_;
  // Touched by StartTranscode() before the worker starts, then by the
  // worker alone until it is joined.
  std::unique_ptr<tsq_platform::media::MediaReader> reader_;
  std::unique_ptr<tsq_platform::media::MediaWriter> writer_;
  int writer_input_ = -1;

  core::Mutex progress_lock_;
  int percent_complete_ = 0;

  // Guards the worker, set once it runs, and its end, which Cancel() waits
  // for.
  core::Mutex completion_lock_;
  core::ConditionVariable completion_signal_;
  std::unique_ptr<Worker> worker_;
  bool completed_ = false;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_TRANSCODER_H_
