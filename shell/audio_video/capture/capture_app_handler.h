// The answer to one call of a capture page to the pseudo-host "capture-app".
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_HANDLER_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/audio_video/capture/capture_app_api.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell::audio_video {

// Validates a capture-app request on the IO thread (method, query
// parameters, body) and does its work against the page's browser on a
// worker thread of its own: start a movie or GIF capture, hand a painted
// frame on, write a still, finish, post a status or a failure, resize the
// view. The method is matched exactly; a bad request gets 400, a missing
// collaborator or a failed operation 500 (and the capture is reported
// failed), an unknown encoder or a refused finish 404, a busy frame queue
// 429 (the page may send the frame again). The start methods answer
// {"videoId": <id>} as "text/json"; the others have no body.
//
// Ownership: reference counted; made by the browser's request routing for
// each request. Holds references on the browser and the file manager until
// it is destroyed.
//
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread,
// DoWorkOnThread on the worker. The request fields are written before the
// worker starts; the answer is written by the worker before it continues
// the request.
class CaptureAppHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method {
    kNoMethod = 0,
    kDomReadyForVideoFrame = 1,
    kDomReadyForImage = 2,
    kError = 3,
    kGifStart = 4,
    kImageFinished = 5,
    kVideoFinished = 6,
    kSetWindowSize = 7,
    kStatus = 8,
    kVideoStart = 9,
  };

  // Either collaborator may be null; a valid request then answers 500.
  CaptureAppHandler(scoped_refptr<CaptureAppApi> capture_browser,
                    scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  CaptureAppHandler(const CaptureAppHandler&) = delete;
  CaptureAppHandler& operator=(const CaptureAppHandler&) = delete;

  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;

  // The method named exactly `text`; kNoMethod for anything else.
  static Method ParseMethodString(const std::string& text);

 private:
  ~CaptureAppHandler() override;

  // Reads and checks the method and query parameters of `query`, logging
  // the first fault it finds.
  bool ValidateRequestParameters(const std::string& query);
  // The work of each method with a body; each sets the status.
  void StartVideo();
  void StartGif();
  void CaptureImage();
  // 200 with the id as the start's answer, or 500 for -1.
  void AnswerStart(int video_id);

  const scoped_refptr<CaptureAppApi> capture_browser_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;

  // Set on the IO thread before the worker starts; read by the worker.
  Method method_ = kNoMethod;
  bool completed_ = false;
  int frame_ = 0;
  // The frame colour to wait for ("framecolor" or "paintFinishedColor").
  int frame_color_ = 0;
  std::string post_data_;
  int video_id_ = -1;
  int window_width_ = 0;
  int window_height_ = 0;

  IMPLEMENT_REFCOUNTING(CaptureAppHandler);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_APP_HANDLER_H_
