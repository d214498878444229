// A capture page's view of the capture browser it runs in.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_API_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_API_H_

#include "platform/cef/cef_base.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/geometry.h"

namespace tsq_shell::audio_video {

// The file format of a still image.
enum ImageFormat {
  kImageFormatPng = 0,
  kImageFormatJpeg = 1,
};

// What a "capture-app" request may ask of the browser whose page sent it.
// Implemented by CaptureBrowser; a test can stand in for the browser.
//
// Ownership: reference counted; each capture-app request handler holds a
// reference to its browser until it is destroyed.
//
// Threads: any thread (each request's own worker thread); the browser takes
// its own locks.
class CaptureAppApi : public virtual CefBaseRefCounted {
 public:
  // Sizes the view to the options' size (the detection row included) and
  // starts or joins the movie encoder of the options' output path; the
  // encoder's frames are one row lower. `audio_mix` may be empty. The video
  // id, or -1.
  virtual int StartVideoCapture(H264VideoEncoderOptions& options,
                                const char* audio_mix,
                                bool dump_frames) = 0;
  // As StartVideoCapture, for an animated GIF.
  virtual int StartGifCapture(GifEncoderOptions& options, bool dump_frames) = 0;
  // Waits until the view's detection row shows `frame_color`, then hands the
  // frame without that row to encoder `video_id`. A frame result code.
  virtual int StoreFrame(int video_id, int frame, int frame_color) = 0;
  // Waits for `frame_color` as StoreFrame does and writes the view without
  // its detection row to `path`. True when the image was written.
  virtual bool CaptureImage(const char* path,
                            ImageFormat format,
                            int quality,
                            int frame_color,
                            const char* metadata) = 0;
  // Replaces the page's status text (an empty text is ignored).
  virtual void SetStatus(const char* status) = 0;
  // The page has stopped sending frames to `video_id`; `completed` when it
  // sent them all. The capture process's answer.
  virtual bool VideoOrGifCaptureFinished(int video_id, bool completed) = 0;
  // The page has written every still it meant to.
  virtual void ImageCaptureFinished() = 0;
  // The page failed: the capture process fails its running encoders.
  virtual void CaptureFailed() = 0;
  // Sizes the view (the detection row included). False for a width of 0 or
  // a height below 2.
  virtual bool set_window_size(const geometry::Size& size) = 0;

 protected:
  ~CaptureAppApi() override = default;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_API_H_
