// The encoder of captured frames into the H.264 video track of a QuickTime
// movie.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_writer.h"
#include "shell/audio_video/encoding/video_encoder_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// Writes the BGRA frames the base's writer thread hands it, in order, into
// a movie of video only (the capture later joins it with the sound) through
// the media writer, whose every call is wrapped in a virtual seam a test may
// replace. Frame n is shown at n x denominator / numerator seconds of the
// options' frame rate.
//
// A plain file already at the output path is replaced only by the complete
// movie; until then, and when the capture fails or stops, it stays whole.
// Anything else at the path (a link, a folder) fails the initialisation.
//
// Frame sizes must be even: H.264's 4:2:0 pictures cannot show an odd width
// or height exactly, so the media writer refuses them and the encoder fails
// to initialise, rather than write a movie of another size.
//
// Ownership and threads as the base: InitializeInternal() on the thread that
// starts the capture, WriteFrame() on the writer thread, FinishInternal() on
// the thread that finishes the capture, after the writer has been joined.
// The media writer is used by one of them at a time.
class VideoEncoder : public VideoEncoderBase {
 public:
  VideoEncoder(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
               EncodingFrameQueue* queue,
               int video_id);
  // Cancels a still-running writer thread, then drops the media writer,
  // which removes an unfinished file.
  ~VideoEncoder() override;

 protected:
  bool InitializeInternal() override;
  bool FinishInternal(FinishType type) override;
  bool WriteFrame(const void* data, int length) override;

  // ---- Seams over the media writer. ----
  // A writer of a QuickTime movie at path that replaces a plain file there
  // when complete; null with the reason in *error.
  virtual std::unique_ptr<tsq_platform::media::MediaWriter> CreateAssetWriter(
      const std::string& path,
      std::string* error);
  virtual bool StartWriting();
  // Wakes FinishInternal()'s wait for the end of writing.
  virtual void NotifyWhenFinishedWriting();
  virtual int GetWriterStatus();
  // The video input's number, or -1.
  virtual int CreateAndAddInput(
      const tsq_platform::media::H264VideoSettings& settings);
  virtual bool ReadyForData();
  // Wakes a frame that waits for the input to take it, to ask again. For
  // whatever makes a busy input ready; any thread. The media writer is
  // synchronous, so its input is ready whenever it writes and nothing needs
  // to call this; the wait stays for a writer that would not be.
  void NotifyReadyForData();
  // Appends the picture of the options' size at bgra.
  virtual bool AppendBgraPicture(const uint8_t* bgra,
                                 int stride,
                                 tsq_platform::media::MediaTime time);
  virtual bool AppendPixelBuffer(tsq_platform::media::PixelBuffer* buffer,
                                 tsq_platform::media::MediaTime time);
  virtual int CreatePixelBuffer(
      std::unique_ptr<tsq_platform::media::PixelBuffer>* buffer);
  virtual int LockPixelBuffer(tsq_platform::media::PixelBuffer* buffer);
  virtual int UnlockPixelBuffer(tsq_platform::media::PixelBuffer* buffer);

  // The longest waits for the input to take a frame and for the file to be
  // finished, in milliseconds.
  void set_input_ready_wait_ms(int ms) { input_ready_wait_ms_ = ms; }
  void set_finish_wait_ms(int ms) { finish_wait_ms_ = ms; }

 private:
  // "Unable to encode frame N to <path>: <reason>", with " (code: C )"
  // when code is not 0, at ERROR.
  void LogWriteFrameFailure(const char* reason, int code);
  // Appends a frame shorter than the picture through a pixel buffer that
  // holds its bytes; every failure is logged.
  bool AppendShortFrame(const uint8_t* source,
                        size_t available,
                        tsq_platform::media::MediaTime time);
  // Asks whether the input takes a frame, and again after each notice,
  // until it does, the writer stops writing or the ready wait has passed.
  bool WaitUntilReadyForData();
  // Drops the writer; an unfinished one removes its file.
  void ReleaseWriter();
  const std::string& output_path() const;

  // Set by InitializeInternal(), dropped by FinishInternal().
  std::unique_ptr<tsq_platform::media::MediaWriter> writer_;
  int input_ = -1;
  // Frames appended so far; gives each frame its time.
  int frames_appended_ = 0;
  int input_ready_wait_ms_ = 5000;
  int finish_wait_ms_ = 10000;

  core::Mutex ready_lock_;
  core::ConditionVariable ready_signal_;
  uint64_t ready_notices_ = 0;  // Guarded by ready_lock_.

  core::Mutex finish_lock_;
  core::ConditionVariable finish_signal_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_H_
