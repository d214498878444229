/*
 * Turns one HTTP-like request of a capture page into one call on its capture browser. The IO
 * thread checks the URL against a table of method names, stores the parameters in member fields,
 * reads the body where the method takes one, and only then starts the worker. The worker switches
 * on the stored method, parses JSON bodies, calls the browser and turns the result into a status
 * code. Requests refused before the worker starts are answered at once with 400 or 500. A 500 also
 * tells the browser that the capture failed, while 400, 404 and 429 leave running encoders alone.
 */
#include "shell/audio_video/capture/capture_app_handler.h"

#include <cstdio>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/audio_video/common/media_limits.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/cef_utilities.h"

namespace tsq_shell::audio_video {
namespace {

constexpr char kHandlerName[] = "CaptureAppHandler";

struct MethodName {
  const char* name;
  CaptureAppHandler::Method method;
};
// Scanned from the top by ParseMethodString. kNoMethod has no entry, so no request text can select
// it. A new method needs a row here and a case in DoWorkOnThread, plus one in MethodHasBody if it
// reads a body.
constexpr MethodName kMethods[] = {
    {"dom-ready-for-video-frame", CaptureAppHandler::kDomReadyForVideoFrame},
    {"dom-ready-for-image", CaptureAppHandler::kDomReadyForImage},
    {"error", CaptureAppHandler::kError},
    {"gif-start", CaptureAppHandler::kGifStart},
    {"image-finished", CaptureAppHandler::kImageFinished},
    {"video-finished", CaptureAppHandler::kVideoFinished},
    {"set-window-size", CaptureAppHandler::kSetWindowSize},
    {"status", CaptureAppHandler::kStatus},
    {"video-start", CaptureAppHandler::kVideoStart},
};

// Methods not listed take their arguments from the query or have none, so a body sent with them is
// never read. A method that parses post_data_ must be listed, or it would find the string empty.
bool MethodHasBody(CaptureAppHandler::Method method) {
  switch (method) {
    case CaptureAppHandler::kDomReadyForImage:
    case CaptureAppHandler::kError:
    case CaptureAppHandler::kGifStart:
    case CaptureAppHandler::kStatus:
    case CaptureAppHandler::kVideoStart:
      return true;
    default:
      return false;
  }
}

// A path member, percent-decoded and in the platform's form; false when it
// is missing, not a string, or empty.
bool GetPathField(const core::json& object,
                  const char* name,
                  std::string* path) {
  std::string value;
  if (!core::GetJsonStringField(object, name, value))
    return false;
  *path = core::DecodeString(value);
  // Runs on the decoded text, so a separator sent as %2F is already a plain slash here. Emptiness
  // is tested after both steps and so judges the final path, not the raw member.
  core::FormatPathForPlatform(path);
  return !path->empty();
}

// An optional member: absent is fine, present with another type is not.
bool GetOptionalStringField(const core::json& object,
                            const char* name,
                            std::string* out) {
  // A value that is not an object counts as having no such member, and *out keeps what the caller
  // put there.
  if (!object.is_object() || !object.contains(name))
    return true;
  return core::GetJsonStringField(object, name, out);
}

// The part of the start JSON every encoder takes. The first violation is
// logged with the whole JSON appended.
bool ParseEncoderOptions(const core::json& start, EncoderOptionsBase* options) {
  // The chain stops at the first violation, so members after it are not read and *options may be
  // half filled when the result is false. Path, frame rate, width and height are required; only
  // metadata may be missing. Each side must lie in 1 to kMaxMediaSide: a width of 0 is refused, a
  // width of exactly kMaxMediaSide passes.
  const char* error = nullptr;
  if (!GetPathField(start, "outputPath", &options->output_path)) {
    error = "Start capture JSON has invalid output path.\n";
  } else if (!core::GetJsonRationalNumberField(start, "frameRate",
                                               options->frame_rate)) {
    error = "Start capture JSON has invalid frame rate.\n";
  } else if (!core::GetJsonIntField(start, "width", options->size.width) ||
             !core::GetJsonIntField(start, "height", options->size.height) ||
             options->size.width <= 0 || options->size.height <= 0 ||
             options->size.width > kMaxMediaSide ||
             options->size.height > kMaxMediaSide) {
    error = "Start capture JSON has invalid size.\n";
  } else if (!GetOptionalStringField(start, "metadata", &options->metadata)) {
    error = "Start capture JSON has invalid metadata\n";
  }
  if (error == nullptr)
    return true;
  TSQ_LOG(ERROR) << error << start.dump();
  return false;
}

// "dumpFrames": anything but a boolean leaves it off.
bool DumpFrames(const core::json& start) {
  // The reader's result is ignored, so a wrong type here does not refuse the start, unlike a wrong
  // type for metadata.
  bool dump = false;
  core::GetJsonBoolField(start, "dumpFrames", dump);
  return dump;
}

}  // namespace

CaptureAppHandler::CaptureAppHandler(
    scoped_refptr<CaptureAppApi> capture_browser,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager)
    : ThreadedResourceHandlerBase(0),
      capture_browser_(std::move(capture_browser)),
      file_io_manager_(std::move(file_io_manager)) {}

CaptureAppHandler::~CaptureAppHandler() = default;

// static
CaptureAppHandler::Method CaptureAppHandler::ParseMethodString(
    const std::string& text) {
  // The comparison is exact and case-sensitive: "gif-start" matches, "Gif-Start" falls through to
  // kNoMethod and the request gets 400.
  for (const MethodName& entry : kMethods) {
    if (text == entry.name)
      return entry.method;
  }
  return kNoMethod;
}

bool CaptureAppHandler::ValidateRequestParameters(const std::string& query) {
  core::QueryParams params;
  core::ParseURLQueryString(query.c_str(), &params);
  if (params.empty()) {
    TSQ_LOG(ERROR) << "Capture app request url malformed";
    return false;
  }
  std::string method;
  if (!core::ValidateStringQueryParam("method", nullptr, nullptr, params,
                                      &method)) {
    return false;
  }
  method_ = ParseMethodString(method);
  if (method_ == kNoMethod) {
    TSQ_LOG(ERROR) << "Invalid capture app request method";
    return false;
  }
  const char* name = method.c_str();
  // Parameters go straight into the fields the worker reads later. Fields that the method does not
  // use keep their defaults from the class.
  switch (method_) {
    // All three parameters are required. Only the frame index has a range check, so a negative id
    // passes here and is left to the browser to judge.
    case kDomReadyForVideoFrame:
      return core::ValidateIntQueryParam("id", kHandlerName, name, params,
                                         &video_id_) &&
             core::ValidateIntQueryParam("frame", kHandlerName, name, params,
                                         &frame_) &&
             core::ValidateIntQueryParam("framecolor", kHandlerName, name,
                                         params, &frame_color_) &&
             frame_ >= 0;
    case kVideoFinished:
      if (!core::ValidateIntQueryParam("id", kHandlerName, name, params,
                                       &video_id_)) {
        return false;
      }
      // A missing "completed" is accepted and leaves completed_ false: a request with only id=3
      // reports encoder 3 as not completed. If the parameter is present, it must parse as a
      // boolean.
      return params.find("completed") == params.end() ||
             core::ValidateBooleanQueryParam("completed", kHandlerName, name,
                                             params, &completed_);
    // Both sides must lie in 1 to kMaxMediaSide. The browser's own limit is stricter: a height of
    // 1 passes here, set_window_size then refuses it, and the page still gets 200.
    case kSetWindowSize:
      return core::ValidateIntQueryParam("width", kHandlerName, name, params,
                                         &window_width_) &&
             core::ValidateIntQueryParam("height", kHandlerName, name, params,
                                         &window_height_) &&
             window_width_ > 0 && window_height_ > 0 &&
             window_width_ <= kMaxMediaSide && window_height_ <= kMaxMediaSide;
    default:
      return true;
  }
}

bool CaptureAppHandler::OpenResponseInternal(CefRefPtr<CefRequest> request,
                                             bool& handle_request,
                                             CefRefPtr<CefCallback> callback) {
  // With this set, a plain return of true has the engine ask for the response headers at once. The
  // early exits below rely on it to deliver their status without a worker.
  handle_request = true;
  if (!ValidateRequestParameters(
          core::GetUrlQueryParameters(request->GetURL().ToString().c_str()))) {
    TSQ_LOG(ERROR) << "Capture handler request was not valid.";
    set_status(400);
    return true;
  }
  // Checked after the parameters, so a malformed request gets 400 even when a collaborator is
  // null. The failure is reported here because the matching check at the end of DoWorkOnThread
  // never runs on this path.
  if (!capture_browser_ || !file_io_manager_) {
    TSQ_LOG(ERROR) << "Capture app handler contains null properties.";
    set_status(500);
    if (capture_browser_)
      capture_browser_->CaptureFailed();
    return true;
  }
  // The body is read only for methods that take one. An empty body is refused too, so a "status"
  // request without text gets 400 and never reaches SetStatus.
  if (MethodHasBody(method_) &&
      (!cef_utilities::ReadRequestPostData(request, &post_data_,
                                           file_io_manager_) ||
       post_data_.empty())) {
    TSQ_LOG(ERROR) << "Capture app handler post data is empty.";
    set_status(400);
    return true;
  }
  // Hands over the callback so the answer can wait for the worker, which ends with
  // ContinueRequest.
  StartWorker(handle_request, callback);
  return true;
}

void CaptureAppHandler::DoWorkOnThread() {
  switch (method_) {
    case kDomReadyForVideoFrame:
      // May block until the view shows the frame colour, so this call must not move to the IO
      // thread.
      switch (capture_browser_->StoreFrame(video_id_, frame_, frame_color_)) {
        case kFrameStored:
          set_status(200);
          break;
        case kFrameRejected:
          set_status(404);
          break;
        case kFrameQueueBusy:
          set_status(429);
          break;
        // Any other result counts as a failed operation, and the check after the switch then fails
        // the whole capture. A busy queue or a rejected frame does not.
        default:
          set_status(500);
          break;
      }
      break;
    case kDomReadyForImage:
      CaptureImage();
      break;
    // The page's text is shown before the encoders are failed. The status is 200 because the
    // report itself was handled, which also keeps the check after the switch from calling
    // CaptureFailed a second time.
    case kError:
      capture_browser_->SetStatus(post_data_.c_str());
      capture_browser_->CaptureFailed();
      set_status(200);
      break;
    case kGifStart:
      StartGif();
      break;
    case kImageFinished:
      capture_browser_->ImageCaptureFinished();
      set_status(200);
      break;
    case kVideoFinished:
      set_status(
          capture_browser_->VideoOrGifCaptureFinished(video_id_, completed_)
              ? 200
              : 404);
      break;
    case kSetWindowSize:
      // The page learns nothing from a refused size: the start or the frame
      // that follows fails instead.
      capture_browser_->set_window_size({window_width_, window_height_});
      set_status(200);
      break;
    case kStatus:
      capture_browser_->SetStatus(post_data_.c_str());
      set_status(200);
      break;
    case kVideoStart:
      StartVideo();
      break;
    // ValidateRequestParameters refuses kNoMethod before a worker starts, so this case only
    // completes the switch.
    case kNoMethod:
      set_status(400);
      break;
  }
  // One place covers a start that returned -1, a still that was not written and an unexpected
  // frame result. New cases need only set 500 to have the failure reported.
  if (status() == 500)
    capture_browser_->CaptureFailed();
  // Must stay last: once the request continues, the IO thread may read the status and body, so
  // nothing may change them afterwards.
  ContinueRequest();
}

// Only -1 means failure; an id of 0 is answered like any other. Id 7 gives the body {"videoId":
// 7}, and a failure leaves the body empty.
void CaptureAppHandler::AnswerStart(int video_id) {
  if (video_id == -1) {
    set_status(500);
    return;
  }
  body().PrintData("{\"videoId\": %d}", video_id);
  set_status(200);
}

// A valid start leaves through the return after AnswerStart. Each kind of bad input falls through
// to the 400 at the end, after its specific cause has been logged.
void CaptureAppHandler::StartVideo() {
  core::json start;
  H264VideoEncoderOptions options;
  std::string audio_mix;
  const char* error = nullptr;
  if (!core::ParseJsonString(post_data_.c_str(), start)) {
    TSQ_LOG(ERROR) << "Failed to parse start video capture JSON.\n"
                   << post_data_;
  } else if (ParseEncoderOptions(start, &options)) {
    // A missing profile means "high". One that is not a string is cleared, so it matches no name
    // below and is refused instead of falling back to the default.
    std::string profile = "high";
    if (start.contains("h264Profile") &&
        !core::GetJsonStringField(start, "h264Profile", profile)) {
      profile.clear();
    }
    // Names match exactly: "main" gives 2, while "Main" gives 0 and is refused just below.
    options.profile = profile == "baseline" ? 1
                      : profile == "main"   ? 2
                      : profile == "high"   ? 3
                                            : 0;
    // The bitrate is optional: when missing, the options keep their own default. A value of 0 is
    // accepted, -1 is not.
    if (options.profile == 0) {
      error = "Start video capture JSON has invalid H.264 Profile.\n";
    } else if (start.contains("videoBitrateBps") &&
               (!core::GetJsonIntField(start, "videoBitrateBps",
                                       options.bit_rate) ||
                options.bit_rate < 0)) {
      error = "Start video capture JSON has invalid video bitrate.\n";
    } else if (start.contains("audioMix") && !start["audioMix"].is_null()) {
      // The object is turned back into JSON text for the browser. A null member counts as missing
      // and leaves the mix empty; an array or a string is an error.
      if (start["audioMix"].is_object())
        audio_mix = start["audioMix"].dump();
      else
        error = "Start video capture JSON has invalid audio mix:.\n";
    }
    if (error == nullptr) {
      AnswerStart(capture_browser_->StartVideoCapture(
          options, audio_mix.c_str(), DumpFrames(start)));
      return;
    }
    TSQ_LOG(ERROR) << error << post_data_;
  }
  TSQ_LOG(ERROR)
      << "Failed to parse request post data for capture app start request";
  // Bad input gives 400, not 500, so a malformed start does not fail encoders that are already
  // running.
  set_status(400);
}

void CaptureAppHandler::StartGif() {
  core::json start;
  GifEncoderOptions options;
  const char* error = nullptr;
  if (!core::ParseJsonString(post_data_.c_str(), start)) {
    TSQ_LOG(ERROR) << "Failed to parse start gif capture JSON.\n"
                   << post_data_;
  } else if (ParseEncoderOptions(start, &options)) {
    // Unlike the optional video settings, loop count, colour count and dither level must all be
    // present. A loop count of 0 is accepted, and dither may be 0 to 100 inclusive.
    if (!core::GetJsonIntField(start, "loop", options.loop_count) ||
        options.loop_count < 0) {
      error = "Start gif capture JSON has invalid loop count.\n";
    } else if (!core::GetJsonIntField(start, "maxColor", options.max_colors) ||
               !GifEncoderOptions::MaxGifColorsIsValid(options.max_colors)) {
      error = "Start gif capture JSON has invalid max colors.\n";
    } else if (!core::GetJsonIntField(start, "dither", options.dither_level) ||
               options.dither_level < 0 || options.dither_level > 100) {
      error = "Start gif capture JSON has invalid dither level.\n";
    }
    if (error == nullptr) {
      AnswerStart(
          capture_browser_->StartGifCapture(options, DumpFrames(start)));
      return;
    }
    TSQ_LOG(ERROR) << error << post_data_;
  }
  TSQ_LOG(ERROR)
      << "Failed to parse request post data for capture app start gif request";
  set_status(400);
}

void CaptureAppHandler::CaptureImage() {
  core::json image;
  std::string path;
  std::string format;
  int quality = -1;
  std::string metadata;
  const char* error = nullptr;
  if (!core::ParseJsonString(post_data_.c_str(), image)) {
    TSQ_LOG(ERROR) << "Failed to parse DOM ready for image JSON\n"
                   << post_data_;
  } else {
    // Checks run in this order and stop at the first fault. The format must be exactly "jpg" or
    // "png", so "jpeg" is refused, and the compression rate is required for both, from 0 to 100.
    // For this method frame_color_ is filled here from the body, on the worker, not from the
    // query.
    if (!GetPathField(image, "outputPath", &path)) {
      error =
          "dom-ready-for-image capture JSON has an invalid output "
          "path.\n";
    } else if (!core::GetJsonStringField(image, "format", format) ||
               (format != "jpg" && format != "png")) {
      error =
          "dom-ready-for-image capture JSON has an invalid output "
          "format.\n";
    } else if (!core::GetJsonIntField(image, "compressionRate", quality) ||
               quality < 0 || quality > 100) {
      error =
          "dom-ready-for-image capture JSON has an invalid "
          "compression rate.\n";
    } else if (!core::GetJsonIntField(image, "paintFinishedColor",
                                      frame_color_)) {
      error =
          "dom-ready-for-image capture JSON has an invalid "
          "paint completion color.\n";
    } else if (!GetOptionalStringField(image, "metadata", &metadata)) {
      error = "dom-ready-for-image capture JSON has invalid metadata\n";
    }
    if (error == nullptr) {
      // Waits for the colour and writes the file before returning. A false result becomes 500, so
      // one still that cannot be written fails the capture.
      set_status(capture_browser_->CaptureImage(
                     path.c_str(),
                     format == "jpg" ? kImageFormatJpeg : kImageFormatPng,
                     quality, frame_color_, metadata.c_str())
                     ? 200
                     : 500);
      return;
    }
    TSQ_LOG(ERROR) << error << post_data_;
  }
  TSQ_LOG(ERROR) << "Failed to parse request post data for capture app "
                    "dom-ready-for-image request";
  set_status(400);
}

// Only AnswerStart writes a body in this class, so answers that carry just a status pass a null
// content type.
void CaptureAppHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBufferedResponse(response, response_length,
                      body().data_buffer_length() > 0 ? "text/json" : nullptr);
}

}  // namespace tsq_shell::audio_video
