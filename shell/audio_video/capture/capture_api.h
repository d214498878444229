// A capture browser's view of the capture process that owns it.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_API_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_API_H_

#include <cstdint>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"

namespace tsq_shell::audio_video {

// What a capture browser asks of its capture process: start (or join) the
// encoder of an output path, hand over frames, report a finished or failed
// capture. The browsers hold their process through this interface only, so
// a test can stand in for the process.
//
// Ownership: reference counted; each capture browser holds a reference to
// its process.
//
// Threads: any thread (the capture page's request workers); the process
// serialises the calls under its own locks.
class CaptureApi : public virtual CefBaseRefCounted {
 public:
  // The id of the encoder that writes `options.output_path` (a new one, or
  // the one another browser of the process already started); -1 on failure.
  // `audio_mix` is the audio mix JSON of the movie, possibly empty.
  virtual int StartVideoCapture(const H264VideoEncoderOptions& options,
                                const char* audio_mix) = 0;
  // As StartVideoCapture, for an animated GIF.
  virtual int StartGifCapture(const GifEncoderOptions& options) = 0;
  // Hands frame `frame_index` of encoder `encoder_id` to the frame queue,
  // which copies what it keeps. Answers a FrameResult.
  virtual int StoreFrame(int encoder_id,
                         int frame_index,
                         const void* pixels,
                         int length) = 0;
  // The same, taking the frame's memory (the first `length` bytes of
  // *pixels are the frame) where the queue can keep it: when the frame is
  // stored, *pixels may have been swapped for memory the queue gave back,
  // which holds no frame. By default the bytes are copied and *pixels stays.
  virtual int StoreFrameTakingPixels(int encoder_id,
                                     int frame_index,
                                     std::vector<uint8_t>* pixels,
                                     int length) {
    return StoreFrame(encoder_id, frame_index, pixels->data(), length);
  }
  // One browser has stopped writing to encoder `encoder_id`; `completed`
  // when it sent every frame it meant to. False for an unknown encoder.
  virtual bool VideoOrGifCaptureFinished(int encoder_id, bool completed) = 0;
  // The capture page reported a failure: every running encoder fails.
  virtual void CaptureFailed() = 0;

 protected:
  ~CaptureApi() override = default;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_API_H_
