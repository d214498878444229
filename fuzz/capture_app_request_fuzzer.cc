// Sends arbitrary requests to the capture-app handler, as a capture page
// would, against a stand-in browser. The input's first line is what follows
// "https://capture-app/" (the query, usually); the rest, when there is a line
// break, is the POST body. The stand-in checks that every call the handler
// lets through carries values its checks promise; nothing is captured and no
// file is read or written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cef/cef_request.h"
#include "shell/audio_video/capture/capture_app_api.h"
#include "shell/audio_video/capture/capture_app_handler.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/json_utils.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace {

using tsq_shell::audio_video::CaptureAppApi;
using tsq_shell::audio_video::CaptureAppHandler;
using tsq_shell::audio_video::EncoderOptionsBase;
using tsq_shell::audio_video::GifEncoderOptions;
using tsq_shell::audio_video::H264VideoEncoderOptions;
using tsq_shell::audio_video::ImageFormat;

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

void CheckEncoderOptions(const EncoderOptionsBase& options) {
  Check(!options.output_path.empty() && options.frame_rate.IsValid() &&
        options.size.width > 0 && options.size.height > 0);
}

// Answers with the results the input picks and keeps nothing, so a long run
// does not grow.
class CheckingCaptureApp : public CaptureAppApi {
 public:
  int StartVideoCapture(H264VideoEncoderOptions& options,
                        const char* audio_mix,
                        bool) override {
    CheckEncoderOptions(options);
    Check(options.profile >= 1 && options.profile <= 3 &&
          options.bit_rate >= 0 && audio_mix != nullptr);
    // The mix is handed on as the JSON object the page sent, or not at all.
    tsq_shell::core::json mix;
    Check(
        *audio_mix == '\0' ||
        (tsq_shell::core::ParseJsonString(audio_mix, mix) && mix.is_object()));
    return start_result;
  }
  int StartGifCapture(GifEncoderOptions& options, bool) override {
    CheckEncoderOptions(options);
    Check(options.loop_count >= 0 &&
          GifEncoderOptions::MaxGifColorsIsValid(options.max_colors) &&
          options.dither_level >= 0 && options.dither_level <= 100);
    return start_result;
  }
  int StoreFrame(int, int frame, int) override {
    Check(frame >= 0);
    return store_result;
  }
  bool CaptureImage(const char* path,
                    ImageFormat format,
                    int quality,
                    int,
                    const char* metadata) override {
    Check(path != nullptr && *path != '\0' && metadata != nullptr &&
          (format == tsq_shell::audio_video::kImageFormatPng ||
           format == tsq_shell::audio_video::kImageFormatJpeg) &&
          quality >= 0 && quality <= 100);
    return succeed;
  }
  void SetStatus(const char* status) override { Check(status != nullptr); }
  bool VideoOrGifCaptureFinished(int, bool) override { return succeed; }
  void ImageCaptureFinished() override {}
  void CaptureFailed() override {}
  bool set_window_size(const tsq_shell::geometry::Size& size) override {
    Check(size.width > 0 && size.height > 0);
    return size.height >= 2;
  }

  int start_result = 1;
  int store_result = tsq_shell::audio_video::kFrameStored;
  bool succeed = true;

 private:
  IMPLEMENT_REFCOUNTING(CheckingCaptureApp);
};

struct Environment {
  CefRefPtr<CheckingCaptureApp> app = new CheckingCaptureApp();
  scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files =
      new tsq_shell::test::MemoryFileIOManager();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* environment = new Environment();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const bool has_body = line_end != std::string::npos;
  CefRefPtr<CefRequest> request = tsq_shell::test::MakeRequest(
      "https://capture-app/" + input.substr(0, line_end),
      has_body ? "POST" : "GET");
  if (has_body)
    tsq_shell::test::SetPostBody(request, input.substr(line_end + 1));

  // The input's length picks the stand-in's answers, so failures and
  // refusals are reached too without a format of their own.
  CheckingCaptureApp& app = *environment->app;
  app.start_result = size % 3 == 0 ? -1 : static_cast<int>(size);
  app.store_result = static_cast<int>(size % 8);
  app.succeed = size % 2 == 0;

  const tsq_shell::test::HandlerAnswer answer = tsq_shell::test::DriveRequest(
      new CaptureAppHandler(environment->app, environment->files), request);
  Check(!answer.cancelled);
  Check(answer.status == 200 || answer.status == 400 || answer.status == 404 ||
        answer.status == 429 || answer.status == 500);
  // Only a start answers with a body: the id it was given.
  Check(answer.body.empty() ||
        (answer.status == 200 &&
         answer.body ==
             "{\"videoId\": " + std::to_string(app.start_result) + "}"));
  return 0;
}
