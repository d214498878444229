// The handler of the web app's media requests ("/api/avsupport").
#ifndef TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_
#define TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/geometry.h"
#include "shell/core/rational_number.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell::audio_video {

class AudioPropertiesInterface;
class CaptureProcessManager;
class MediaManager;
class PCMAudioBuffer;
class VideoPropertiesInterface;

// Answers one media request, "/api/avsupport?method=...": capture processes
// (exports of a document into movies, GIF files and stills), audio mixes,
// waveforms, transcodes and media file properties. The method name must
// match exactly; an unknown one is a bad request (400), not an unsupported
// one. The request is checked on the IO thread and its work runs on a
// worker of its own, so media requests run in parallel and never hold up
// the IO thread. JSON answers are compact with their members sorted by name;
// an answer without a body has no MIME type.
//
// Ownership: made by the request routing for each request, reference count
// 0 at construction; the engine's references own it. It keeps a reference
// of its own to the file manager. The two registries are borrowed from the
// route's owner, which deletes them only after every request is done.
//
// Threads: the engine's IO thread, and the request's worker thread for
// DoWorkOnThread. The fields are written on the IO thread before the worker
// starts and by the worker before it continues the request.
class AVHandler : public ThreadedResourceHandlerBase {
 public:
  // The 17 methods, in the order of their names.
  enum Method {
    kNoMethod = 0,
    kAudioProperties,
    kCancelAudioMix,
    kCancelTranscode,
    kCreateAudioMix,
    kCreateCapture,
    kGetImageCaptureStatus,
    kGetTranscodeStatus,
    kGetVideoCaptureStatus,
    kGetWaveform,
    kInitializeAudioMix,
    kLoadCapture,
    kRemoveAudioMix,
    kRemoveCapture,
    kRemoveTranscode,
    kStopCapture,
    kTranscodeVideo,
    kVideoProperties,
  };

  AVHandler(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
            CaptureProcessManager* capture_process_manager,
            MediaManager* media_manager);
  AVHandler(const AVHandler&) = delete;
  AVHandler& operator=(const AVHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

  // The method named exactly `text`; kNoMethod for any other text.
  static Method ParseMethodString(const std::string& text);
  // The name "get-transcode-status" gives a transcoder state: "uninitialized",
  // "initialized", "running", "canceled", "succeeded", "failed", else
  // "unknown".
  static const char* TranscodeStateName(int state);

 protected:
  ~AVHandler() override;

  // Seams a subclass may replace; each returns a new object the request
  // owns. The property readers come from the WebM factory when the
  // request's file ends in ".webm" in any letter case, else from the
  // platform factory.
  virtual std::unique_ptr<AudioPropertiesInterface> AllocateAudioProperties();
  virtual std::unique_ptr<VideoPropertiesInterface> AllocateVideoProperties();
  virtual std::unique_ptr<PCMAudioBuffer> AllocatePCMAudioBuffer();

  const std::string& file_path() const { return file_path_; }

 private:
  // Reads the method and its parameters from `query`, logging the first
  // fault it finds.
  bool ValidateRequestParameters(const std::string& query);
  bool ValidateMethodParameters(const core::QueryParams& params,
                                const std::string& method_name);
  bool ValidateStartEndTimes(const core::QueryParams& params,
                             const std::string& method_name);

  // The work of each kind of method; each sets the status and the body.
  void GetAudioProperties();
  void GetVideoProperties();
  void GetWaveform();
  void DoAudioMixWork();
  void DoTranscodeWork();
  void DoCaptureWork();
  void CreateCapture();

  // Makes `value` the body, compact, members by name, invalid UTF-8
  // dropped.
  void SetJsonBody(const nlohmann::json& value);

  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  CaptureProcessManager* const capture_process_manager_;
  MediaManager* const media_manager_;

  // The parsed request.
  Method method_ = kNoMethod;
  int capture_id_ = 0;
  int transcoder_id_ = 0;
  int mixer_id_ = 0;
  int total_browsers_ = 0;
  int total_samples_ = 0;
  int width_ = 0;
  int height_ = 0;
  geometry::Size size_;  // width_ by height_
  std::string file_path_;
  std::string output_file_path_;
  RationalNumber start_time_;
  RationalNumber end_time_;
  std::string post_body_;

  IMPLEMENT_REFCOUNTING(AVHandler);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_
