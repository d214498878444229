/*
 * Answers web requests for audio and video work: file properties, waveforms, audio mixes,
 * transcodes and browser captures. OpenResponseInternal parses the query into member fields,
 * refuses bad input at once and otherwise starts a worker. DoWorkOnThread picks the job by
 * method_, and the header step then describes the body that job left behind. The fields carry the
 * request between these steps, so they must be filled before the worker starts. Mixes, transcoders
 * and captures outlive the request that makes them: the creating call answers with an id from a
 * manager, and later requests pass that id back to use, stop or remove the object.
 */
#include "shell/audio_video/av_handler.h"

#include <array>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/audio_video/capture/capture_process.h"
#include "shell/audio_video/capture/capture_process_manager.h"
#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/audio_video/common/audio_properties_interface.h"
#include "shell/audio_video/common/av_factory.h"
#include "shell/audio_video/common/media_limits.h"
#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/audio_video/media_io/video_transcoder_base.h"
#include "shell/audio_video/media_manager.h"
#include "shell/audio_video/mixing/audio_mix_manager.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/resource_handler/cef_utilities.h"

namespace tsq_shell::audio_video {

namespace {

// The largest waveform answer: 256 MiB, 64 Mi buckets.
constexpr int64_t kMaxWaveformBytes = int64_t{256} << 20;

constexpr char kHandlerName[] = "AVHandler";

// Indexed by the numeric value of Method, because ParseMethodString casts the index straight to
// the enum. Order and length must therefore follow the enum: "get-waveform" sits at index 9, so
// kGetWaveform has to be 9. A name inserted in the middle without the same change to the enum
// would send every later name to the wrong job.
constexpr std::array<const char*, 18> kMethodNames = {
    "",
    "audio-properties",
    "cancel-audio-mix",
    "cancel-transcode",
    "create-audio-mix",
    "create-capture",
    "get-image-capture-status",
    "get-transcode-status",
    "get-video-capture-status",
    "get-waveform",
    "initialize-audio-mix",
    "load-capture",
    "remove-audio-mix",
    "remove-capture",
    "remove-transcode",
    "stop-capture",
    "transcode-video",
    "video-properties",
};

// How a parameter is read: an id or count (any int), an int that must be
// above 0, or a file path (decoded and made a local path).
enum class ParamKind { kInt, kPositiveInt, kPath };

// The start of the probe load that tells whether the decoder can read an
// audio file: its first tenth of a second.
const RationalNumber kDecoderProbeEnd(1, 10);

}  // namespace

// Null managers are accepted here and only answered with a 500 when a request is opened. The two
// times start out spanning the whole file, which is what a waveform request gets when it leaves
// out start-time or end-time.
AVHandler::AVHandler(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                     CaptureProcessManager* capture_process_manager,
                     MediaManager* media_manager)
    : ThreadedResourceHandlerBase(0),
      file_io_manager_(std::move(file_io_manager)),
      capture_process_manager_(capture_process_manager),
      media_manager_(media_manager),
      start_time_(kBeginningOfMedia),
      end_time_(kEndOfMedia) {}

AVHandler::~AVHandler() = default;

// static
AVHandler::Method AVHandler::ParseMethodString(const std::string& text) {
  // An empty name would equal the placeholder in slot 0, so it is turned away here and the loop
  // below starts at 1.
  if (text.empty())
    return kNoMethod;
  // The match is exact and case-sensitive, so "Get-Waveform" ends up as kNoMethod and the request
  // is refused.
  for (size_t i = 1; i < kMethodNames.size(); ++i) {
    if (text == kMethodNames[i])
      return static_cast<Method>(i);
  }
  return kNoMethod;
}

// static
const char* AVHandler::TranscodeStateName(int state) {
  // These words go out in the "status" field of get-transcode-status, so clients depend on their
  // spelling. They are string literals, so the caller has nothing to free. A state without a case
  // here is reported as "unknown" and does not fail the request.
  switch (state) {
    case VideoTranscoderBase::kUninitialized:
      return "uninitialized";
    case VideoTranscoderBase::kInitialized:
      return "initialized";
    case VideoTranscoderBase::kRunning:
      return "running";
    case VideoTranscoderBase::kCanceled:
      return "canceled";
    case VideoTranscoderBase::kSucceeded:
      return "succeeded";
    case VideoTranscoderBase::kFailed:
      return "failed";
    default:
      return "unknown";
  }
}

// Returning true with handle_request still true tells CEF that the response is ready now. Each
// refusal below uses that: it sets a status and returns without starting a worker, so the client
// gets an HTTP error code and not a failed load.
bool AVHandler::OpenResponseInternal(CefRefPtr<CefRequest> request,
                                     bool& handle_request,
                                     CefRefPtr<CefCallback> callback) {
  handle_request = true;
  if (!file_io_manager_ || !capture_process_manager_ || !media_manager_) {
    TSQ_LOG(ERROR) << "AV handler contains null properties.";
    set_status(500);
    return true;
  }
  const std::string url = request->GetURL().ToString();
  if (!ValidateRequestParameters(core::GetUrlQueryParameters(url.c_str()))) {
    TSQ_LOG(ERROR) << "AV handler request was not valid.";
    set_status(400);
    return true;
  }
  // An audio mix is described by the POST body, not by query parameters. It is read here because
  // the worker is given only the member fields, and an empty body is refused before any mix is
  // created.
  if (method_ == kInitializeAudioMix) {
    std::string body;
    if (!cef_utilities::ReadRequestPostData(request, &body,
                                            file_io_manager_) ||
        body.empty()) {
      TSQ_LOG(ERROR) << "AV handler audio mix request body is empty.";
      set_status(400);
      return true;
    }
    post_body_ = std::move(body);
  }
  // From here on the worker reads the fields filled above. It takes handle_request by reference,
  // so it can change the answer from "ready now" to "continue later through the callback".
  StartWorker(handle_request, callback);
  return true;
}

// Works from the general to the particular: the query must parse, the method must be known, then
// that method's own parameters are read. method_ has to be set before the last step because the
// parameter table is chosen by it.
bool AVHandler::ValidateRequestParameters(const std::string& query) {
  core::QueryParams params;
  core::ParseURLQueryString(query.c_str(), &params);
  if (params.empty()) {
    TSQ_LOG(ERROR) << "AV handler request query parameters missing or "
                      "malformed. Query parameters = "
                   << query;
    return false;
  }
  std::string method_name;
  // No request name yet, so the reader logs nothing of its own.
  if (!core::ValidateStringQueryParam("method", kHandlerName, "", params,
                                      &method_name)) {
    TSQ_LOG(ERROR) << "Missing AV handler request method";
    return false;
  }
  method_ = ParseMethodString(method_name);
  if (method_ == kNoMethod) {
    TSQ_LOG(ERROR) << "Invalid AV handler request method - \"" << method_name
                   << "\"";
    return false;
  }
  if (!ValidateMethodParameters(params, method_name))
    return false;
  // Only the waveform takes a time range. For other methods, start-time and end-time in the query
  // are ignored.
  return method_ != kGetWaveform || ValidateStartEndTimes(params, method_name);
}

// Builds a table of the parameters the current method requires, then runs one loop that reads,
// checks and stores them. Supporting a new parameter normally means adding a table row, not more
// parsing code. The first bad parameter ends the loop, and the fields already written do no harm
// because the caller then refuses the whole request.
bool AVHandler::ValidateMethodParameters(const core::QueryParams& params,
                                         const std::string& method_name) {
  struct Param {
    const char* name;
    ParamKind kind;
    // Exactly one of the two member pointers is set in a row, and kind decides which is followed:
    // string_field for kPath, int_field for the other kinds. A row whose kind does not fit its
    // pointer would write through a null member pointer.
    int AVHandler::*int_field;
    std::string AVHandler::*string_field;
    // The largest value a request may ask for.
    int max = INT_MAX;
  };
  constexpr ParamKind kInt = ParamKind::kInt;
  constexpr ParamKind kPositive = ParamKind::kPositiveInt;
  constexpr ParamKind kPath = ParamKind::kPath;
  const Param file{"file", kPath, nullptr, &AVHandler::file_path_};
  const Param capture_id{"capture-id", kInt, &AVHandler::capture_id_, nullptr};
  const Param mixer_id{"mixer-id", kInt, &AVHandler::mixer_id_, nullptr};
  const Param transcoder_id{"transcoder-id", kInt, &AVHandler::transcoder_id_,
                            nullptr};
  const Param total_samples{"total-samples", kPositive,
                            &AVHandler::total_samples_, nullptr};
  std::vector<Param> table;
  // There is deliberately no default label, and each method has its own case. A method that falls
  // through with an empty table passes without any parameter being checked.
  switch (method_) {
    case kAudioProperties:
    case kVideoProperties:
      table = {file};
      break;
    case kCancelAudioMix:
    case kRemoveAudioMix:
      table = {mixer_id};
      break;
    case kCancelTranscode:
    case kGetTranscodeStatus:
    case kRemoveTranscode:
      table = {transcoder_id};
      break;
    case kCreateAudioMix:
      table = {total_samples, mixer_id};
      break;
    // These counts and sizes come straight from the client and decide how much is allocated later,
    // so each has an upper limit as well as having to be above 0.
    case kCreateCapture:
      table = {{"total-browsers", kPositive, &AVHandler::total_browsers_,
                nullptr, MaxCaptureBrowsers()},
               {"initial-width", kPositive, &AVHandler::width_, nullptr,
                kMaxMediaSide},
               {"initial-height", kPositive, &AVHandler::height_, nullptr,
                kMaxMediaSide}};
      break;
    case kGetImageCaptureStatus:
    case kGetVideoCaptureStatus:
    case kRemoveCapture:
    case kStopCapture:
      table = {capture_id};
      break;
    case kGetWaveform:
      table = {file, total_samples};
      break;
    case kLoadCapture:
      table = {capture_id, file};
      break;
    case kTranscodeVideo:
      // Shares file_path_, width_ and height_ with other methods under different query names. That
      // works because one handler serves one method, so the fields are never needed for two
      // meanings at once.
      table = {{"source-file", kPath, nullptr, &AVHandler::file_path_},
               {"output-file", kPath, nullptr, &AVHandler::output_file_path_},
               {"output-width", kPositive, &AVHandler::width_, nullptr,
                kMaxMediaSide},
               {"output-height", kPositive, &AVHandler::height_, nullptr,
                kMaxMediaSide}};
      break;
    // Nothing to read from the query: the mix description is in the POST body, and kNoMethod was
    // refused before this call.
    case kInitializeAudioMix:
    case kNoMethod:
      break;
  }
  const char* request_name = method_name.c_str();
  for (const Param& param : table) {
    if (param.kind == ParamKind::kPath) {
      std::string value;
      if (!core::ValidateStringQueryParam(param.name, kHandlerName,
                                          request_name, params, &value)) {
        return false;
      }
      // Decoding comes first so that the platform step sees the real characters of the path,
      // including separators that were escaped in the URL.
      std::string path = core::DecodeString(value);
      core::FormatPathForPlatform(&path);
      this->*param.string_field = std::move(path);
      continue;
    }
    int value = 0;
    if (!core::ValidateIntQueryParam(param.name, kHandlerName, request_name,
                                     params, &value)) {
      return false;
    }
    // Plain kInt rows skip this test, so a negative or zero id gets through here and is left to
    // the manager's lookup, which decides whether it exists.
    if (param.kind == ParamKind::kPositiveInt && value <= 0) {
      TSQ_LOG(ERROR) << "AVHandler " << method_name << " parameter "
                     << param.name << " must be greater than 0: " << value;
      return false;
    }
    // The limit itself is allowed: with a max of 8, a value of 8 passes and 9 is refused. Rows
    // without a limit of their own have INT_MAX, which no int can exceed.
    if (value > param.max) {
      TSQ_LOG(ERROR) << "AVHandler " << method_name << " parameter "
                     << param.name << " must be at most " << param.max << ": "
                     << value;
      return false;
    }
    this->*param.int_field = value;
  }
  // Done for every method, though only create-capture and transcode-video pass size_ on. It must
  // come after the loop, which is what fills width_ and height_.
  size_ = {width_, height_};
  return true;
}

// Both times are optional, and one that is absent keeps its default from the constructor. A time
// that is present but unreadable fails the request; it does not fall back to the default.
bool AVHandler::ValidateStartEndTimes(const core::QueryParams& params,
                                      const std::string& method_name) {
  const char* request_name = method_name.c_str();
  if (params.contains("start-time") &&
      !core::ValidateRationalNumQueryParam("start-time", kHandlerName,
                                           request_name, params,
                                           &start_time_)) {
    return false;
  }
  if (params.contains("end-time") &&
      !core::ValidateRationalNumQueryParam("end-time", kHandlerName,
                                           request_name, params, &end_time_)) {
    return false;
  }
  // kEndOfMedia is a marker for "to the end", so it is exempt from the order test. A start of 5/1
  // with an end of 3/1 is refused, 5/1 to 5/1 passes as an empty range, and 5/1 with no end
  // passes.
  if (start_time_ < kBeginningOfMedia ||
      (end_time_ != kEndOfMedia && end_time_ < start_time_)) {
    TSQ_LOG(ERROR) << "AVHandler " << method_name
                   << " has invalid start and end times: "
                   << start_time_.numerator() << "/"
                   << start_time_.denominator() << " to "
                   << end_time_.numerator() << "/" << end_time_.denominator();
    return false;
  }
  return true;
}

// Runs on the worker. Each job sets a status on every path and returns here, so ContinueRequest is
// reached once whether the job succeeded or failed. A job must not call it itself, and a new case
// must not return early, or the client would be left waiting.
void AVHandler::DoWorkOnThread() {
  switch (method_) {
    case kAudioProperties:
      GetAudioProperties();
      break;
    case kVideoProperties:
      GetVideoProperties();
      break;
    case kGetWaveform:
      GetWaveform();
      break;
    case kCancelAudioMix:
    case kCreateAudioMix:
    case kInitializeAudioMix:
    case kRemoveAudioMix:
      DoAudioMixWork();
      break;
    case kCancelTranscode:
    case kGetTranscodeStatus:
    case kRemoveTranscode:
    case kTranscodeVideo:
      DoTranscodeWork();
      break;
    case kCreateCapture:
    case kGetImageCaptureStatus:
    case kGetVideoCaptureStatus:
    case kLoadCapture:
    case kRemoveCapture:
    case kStopCapture:
      DoCaptureWork();
      break;
    case kNoMethod:
      set_status(400);
      break;
  }
  ContinueRequest();
}

void AVHandler::GetAudioProperties() {
  if (!file_io_manager_->FileExists(file_path_.c_str())) {
    TSQ_LOG(ERROR) << "Audio file does not exist: " << file_path_;
    set_status(404);
    return;
  }
  std::unique_ptr<AudioPropertiesInterface> reader = AllocateAudioProperties();
  AudioFileProperties properties;
  if (!reader || !reader->GetAudioProperties(file_path_.c_str(), &properties)) {
    TSQ_LOG(ERROR) << "Failed to get properties for audio file: "
                   << file_path_;
    set_status(400);
    return;
  }
  // Readable properties do not prove that the audio can be decoded, so a short piece is actually
  // loaded. A failed probe only makes decoderSupported false; the request still succeeds with the
  // properties.
  std::unique_ptr<PCMAudioBuffer> probe = AllocatePCMAudioBuffer();
  const bool decoder_supported =
      probe && probe->LoadAudioFile(file_path_.c_str(), kBeginningOfMedia,
                                    kDecoderProbeEnd);
  nlohmann::json answer;
  answer["bitrate"] = properties.bit_rate;
  answer["bitsPerSample"] = properties.bits_per_sample;
  answer["channels"] = properties.channels;
  answer["decoderSupported"] = decoder_supported;
  // The duration goes out as two integers to keep it exact. A length of 1/3 second arrives as 1
  // and 3, not as a rounded decimal.
  answer["durationDenominator"] = properties.duration.denominator();
  answer["durationNumerator"] = properties.duration.numerator();
  answer["sampleRate"] = properties.sample_rate;
  SetJsonBody(answer);
  set_status(200);
}

void AVHandler::GetVideoProperties() {
  if (!file_io_manager_->FileExists(file_path_.c_str())) {
    TSQ_LOG(ERROR) << "Video file does not exist: " << file_path_;
    set_status(404);
    return;
  }
  std::unique_ptr<VideoPropertiesInterface> reader = AllocateVideoProperties();
  VideoFileProperties properties;
  if (!reader || !reader->GetVideoProperties(file_path_.c_str(), &properties)) {
    TSQ_LOG(ERROR) << "Failed to get properties for video file: "
                   << file_path_;
    set_status(400);
    return;
  }
  // TsqCharToUtf8 allocates the result with new[], so it is copied into the string and then
  // released. If it fails, the format stays "Unknown" and the answer still goes out with 200;
  // deleting a null pointer is harmless.
  char* format = nullptr;
  std::string encoding_format = "Unknown";
  if (core::TsqCharToUtf8(properties.encoding_format.c_str(), &format) > 0)
    encoding_format = format;
  else
    TSQ_LOG(ERROR) << "Failed to convert video encoding format to UTF8";
  delete[] format;
  nlohmann::json answer;
  answer["audioStream"] = properties.has_audio;
  answer["durationDenominator"] = properties.duration.denominator();
  answer["durationNumerator"] = properties.duration.numerator();
  answer["encodingFormat"] = encoding_format;
  answer["frameHeight"] = properties.height;
  answer["frameRateDenominator"] = properties.frame_rate.denominator();
  answer["frameRateNumerator"] = properties.frame_rate.numerator();
  answer["frameWidth"] = properties.width;
  SetJsonBody(answer);
  set_status(200);
}

void AVHandler::GetWaveform() {
  // Four bytes a bucket: a minimum and a maximum for each channel.
  if (int64_t{total_samples_} * 4 > kMaxWaveformBytes) {
    TSQ_LOG(ERROR) << "AVHandler get-waveform: total-samples " << total_samples_
                   << " would make an answer of more than " << kMaxWaveformBytes
                   << " bytes";
    set_status(400);
    return;
  }
  // The size limit is tested before this so that an oversized request costs no file access. At
  // four bytes a bucket, 67,108,864 buckets come to exactly 256 MiB and pass, while one more is
  // refused. The sum is done in 64 bits because an int would overflow for large counts.
  if (!file_io_manager_->FileExists(file_path_.c_str())) {
    set_status(404);
    return;
  }
  std::unique_ptr<PCMAudioBuffer> buffer = AllocatePCMAudioBuffer();
  std::vector<int8_t> bytes;
  int64_t sample_count = 0;
  if (!buffer ||
      !buffer->LoadWaveform(file_path_.c_str(), start_time_, end_time_,
                            total_samples_, &bytes, &sample_count)) {
    set_status(400);
    return;
  }
  // The load worked but the chosen range held no audio, for example when it starts after the end
  // of the file. That is reported as 204 with no body, which a client can tell from the 400 of a
  // failed load.
  if (sample_count < 1) {
    set_status(204);
    return;
  }
  if (bytes.empty()) {
    set_status(204);
    return;
  }
  body().SetData(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<int>(bytes.size()));
  set_status(200);
}

// A mix takes several requests: initialize-audio-mix returns an id, create-audio-mix renders it
// and answers with the waveform, and remove-audio-mix drops it. Each step looks the mix up again
// and holds a shared_ptr, so a removal on another thread cannot destroy it in the middle of a
// call.
void AVHandler::DoAudioMixWork() {
  switch (method_) {
    case kInitializeAudioMix: {
      const int id = media_manager_->CreateAudioMixManager();
      std::shared_ptr<AudioMixManager> mix =
          id < 0 ? nullptr : media_manager_->GetAudioMixManager(id);
      if (!mix || !mix->Initialize(post_body_.c_str())) {
        // The web app never learns the id of a mix that failed here, so
        // nothing could ever remove it: take it out again.
        if (id >= 0)
          media_manager_->RemoveAudioMixManager(id);
        set_status(500);
        return;
      }
      SetJsonBody(nlohmann::json{{"mixerId", id}});
      set_status(200);
      return;
    }
    case kCreateAudioMix: {
      std::shared_ptr<AudioMixManager> mix =
          media_manager_->GetAudioMixManager(mixer_id_);
      if (!mix) {
        TSQ_LOG(ERROR) << "Failed to find audio mixer with id: " << mixer_id_;
        set_status(400);
        return;
      }
      // Must stay a named local: it lives until the end of this case and so covers the whole of
      // CreateAndExportMix. A mix that is not admitted gets 503, which tells the client to try
      // later, and the mix itself stays registered.
      MediaManager::RunningMix running(media_manager_);
      if (!running.admitted()) {
        set_status(503);
        return;
      }
      std::vector<int8_t> waveform;
      // Blocks this worker until the mix is done. A cancel therefore arrives as a separate
      // request, which finds the same mix by id and calls Stop on it.
      if (!mix->CreateAndExportMix(&waveform, total_samples_)) {
        set_status(500);
        return;
      }
      body().SetData(reinterpret_cast<const char*>(waveform.data()),
                     static_cast<int>(waveform.size()));
      set_status(200);
      return;
    }
    case kCancelAudioMix: {
      std::shared_ptr<AudioMixManager> mix =
          media_manager_->GetAudioMixManager(mixer_id_);
      if (!mix) {
        TSQ_LOG(ERROR) << "Failed to cancel audio mix with unrecognized id: "
                       << mixer_id_;
        set_status(400);
        return;
      }
      mix->Stop();
      set_status(200);
      return;
    }
    case kRemoveAudioMix:
      // Removing an unknown mix is answered with 204, not an error, so a repeated removal does no
      // harm. Transcoders and captures answer 400 in the same situation.
      set_status(media_manager_->RemoveAudioMixManager(mixer_id_) ? 200 : 204);
      return;
    default:
      set_status(400);
      return;
  }
}

void AVHandler::DoTranscodeWork() {
  switch (method_) {
    case kTranscodeVideo: {
      if (!file_io_manager_->FileExists(file_path_.c_str())) {
        TSQ_LOG(ERROR) << "Transcode failed. Source file " << file_path_
                       << " does not exist";
        set_status(404);
        return;
      }
      const int id = media_manager_->CreateVideoTranscoder(file_io_manager_);
      // Busy is kept apart from the other failures: 503 means the same request may work later,
      // while the 500 below means the transcoder could not be made.
      if (id == MediaManager::kBusy) {
        set_status(503);
        return;
      }
      std::shared_ptr<VideoTranscoderBase> transcoder =
          id < 0 ? nullptr : media_manager_->GetVideoTranscoder(id);
      if (!transcoder) {
        TSQ_LOG(ERROR) << "Failed to create video transcoder for file:"
                       << file_path_;
        set_status(500);
        return;
      }
      // Order matters: StartTranscode runs only if Initialize succeeded. If either fails, the
      // transcoder is removed, since its id is never sent and no client could do so.
      if (!transcoder->Initialize(file_path_.c_str(),
                                  output_file_path_.c_str(), size_) ||
          !transcoder->StartTranscode()) {
        TSQ_LOG(ERROR) << "Failed to initialize and start video transcoder "
                          "for file:"
                       << file_path_;
        media_manager_->RemoveTranscoder(id);
        set_status(500);
        return;
      }
      // The answer goes out once the transcode has started, not when it is finished. The client
      // follows progress by polling get-transcode-status with this id.
      SetJsonBody(nlohmann::json{{"transcoderId", id}});
      set_status(200);
      return;
    }
    case kCancelTranscode: {
      std::shared_ptr<VideoTranscoderBase> transcoder =
          media_manager_->GetVideoTranscoder(transcoder_id_);
      if (!transcoder) {
        TSQ_LOG(ERROR) << "Failed to cancel transcode with unrecognized id: "
                       << transcoder_id_;
        set_status(400);
        return;
      }
      // Cancelling leaves the transcoder registered, so its status can still be read afterwards.
      // It stays there until remove-transcode is called.
      transcoder->Cancel();
      set_status(200);
      return;
    }
    case kGetTranscodeStatus: {
      std::shared_ptr<VideoTranscoderBase> transcoder =
          media_manager_->GetVideoTranscoder(transcoder_id_);
      if (!transcoder) {
        TSQ_LOG(ERROR) << "Get transcode status failed for id: "
                       << transcoder_id_;
        set_status(400);
        return;
      }
      nlohmann::json answer;
      answer["percentComplete"] = transcoder->GetPercentComplete();
      answer["status"] = TranscodeStateName(transcoder->state());
      SetJsonBody(answer);
      set_status(200);
      return;
    }
    case kRemoveTranscode:
      if (!media_manager_->RemoveTranscoder(transcoder_id_)) {
        TSQ_LOG(ERROR) << "Remove transcode failed for id: " << transcoder_id_;
        set_status(400);
        return;
      }
      set_status(200);
      return;
    default:
      set_status(400);
      return;
  }
}

void AVHandler::DoCaptureWork() {
  // Create and remove are handled before the lookup below: create has no id yet, and remove needs
  // only the id, not the process.
  if (method_ == kCreateCapture) {
    CreateCapture();
    return;
  }
  if (method_ == kRemoveCapture) {
    if (!capture_process_manager_->RemoveCaptureProcess(capture_id_)) {
      TSQ_LOG(ERROR) << "Remove Capture failed for id: " << capture_id_;
      set_status(400);
      return;
    }
    set_status(200);
    return;
  }
  // The request holds its own reference, so a concurrent removal never
  // frees the process under it.
  scoped_refptr<CaptureProcess> process =
      capture_process_manager_->GetCaptureProcess(capture_id_);
  switch (method_) {
    // The checks run from cheap to costly and give each failure its own code: 400 for an unknown
    // id, 404 for a missing file, 500 when the browsers do not load. The null test has to come
    // first because the last check calls into the process.
    case kLoadCapture:
      if (!process) {
        TSQ_LOG(ERROR) << "Load capture failed with unrecognized capture id="
                       << capture_id_;
        set_status(400);
      } else if (file_path_.empty() ||
                 !file_io_manager_->FileExists(file_path_.c_str())) {
        TSQ_LOG(ERROR) << "Load Capture failed. file: " << file_path_
                       << " does not exist";
        set_status(404);
      } else if (!process->LoadBrowsers(file_path_.c_str())) {
        TSQ_LOG(ERROR) << "Load Capture failed to load browsers with file: "
                       << file_path_;
        set_status(500);
      } else {
        set_status(200);
      }
      return;
    case kGetImageCaptureStatus:
    case kGetVideoCaptureStatus: {
      const bool image = method_ == kGetImageCaptureStatus;
      if (!process) {
        TSQ_LOG(ERROR) << (image ? "Get image capture status failed for id: "
                                 : "Get video capture status failed for id: ")
                       << capture_id_;
        set_status(400);
        return;
      }
      // The status text is passed on as the process gives it, without going through SetJsonBody.
      // It is still labelled text/json by the header step, so the process has to supply JSON.
      const std::string status =
          image ? process->GetImageStatus() : process->GetVideoStatus();
      body().SetStringData(status.c_str());
      set_status(200);
      return;
    }
    case kStopCapture:
      if (!process) {
        TSQ_LOG(ERROR) << "Stop capture failed for id: " << capture_id_;
        set_status(400);
        return;
      }
      process->Stop();
      set_status(200);
      return;
    default:
      set_status(400);
      return;
  }
}

// Registers a process first and then fills it with browsers, so a failure in the second step has
// to undo the first. Success is answered with 201, unlike the other creating calls, which use 200.
void AVHandler::CreateCapture() {
  const int id = capture_process_manager_->CreateCaptureProcess();
  if (id == CaptureProcessManager::kBusy) {
    set_status(503);
    return;
  }
  if (id < 0) {
    TSQ_LOG(ERROR) << "Failed to create capture process";
    set_status(500);
    return;
  }
  scoped_refptr<CaptureProcess> process =
      capture_process_manager_->GetCaptureProcess(id);
  // Fewer browsers than requested still counts as success. If 4 were asked for and 3 were made,
  // the client gets totalBrowsers 3 and must go by that number. A process that has already
  // vanished counts as 0 and takes the failure path.
  const int created =
      process ? process->CreateBrowsers(total_browsers_, size_) : 0;
  if (created < 1) {
    TSQ_LOG(ERROR) << "Capture process failed to create capture browsers";
    capture_process_manager_->RemoveCaptureProcess(id);
    set_status(500);
    return;
  }
  nlohmann::json answer;
  answer["captureId"] = id;
  answer["totalBrowsers"] = created;
  SetJsonBody(answer);
  set_status(201);
}

void AVHandler::GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                           int64_t& response_length,
                                           CefString& /*redirect_url*/) {
  // Stays null when there is no body, as with errors and 204 answers, so no content type is
  // claimed for nothing. Otherwise the type follows from method_, because the body is only bytes:
  // the two waveform methods send raw samples and the rest send text.
  const char* mime_type = nullptr;
  if (body().data_buffer_length() > 0) {
    mime_type = method_ == kGetWaveform || method_ == kCreateAudioMix
                    ? "application/octet-stream"
                    : "text/json";
  }
  SetBufferedResponse(response, response_length, mime_type);
}

// Writes compact JSON such as {"mixerId":3}. With the ignore handler, bytes that are not valid
// UTF-8 are dropped; the default handler would throw, and one odd string from a media file could
// then end the job without an answer.
void AVHandler::SetJsonBody(const nlohmann::json& value) {
  const std::string text =
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
  body().SetData(text.data(), static_cast<int>(text.size()));
}

// The factory is chosen from file_path_, so that field must be set before the call. The result may
// be null, which is why callers test the reader before using it; the unique_ptr takes over
// ownership.
std::unique_ptr<AudioPropertiesInterface> AVHandler::AllocateAudioProperties() {
  return std::unique_ptr<AudioPropertiesInterface>(
      CreateAvFactoryForReading(file_path_.c_str())->CreateAudioProperties());
}

std::unique_ptr<VideoPropertiesInterface> AVHandler::AllocateVideoProperties() {
  return std::unique_ptr<VideoPropertiesInterface>(
      CreateAvFactoryForReading(file_path_.c_str())->CreateVideoProperties());
}

std::unique_ptr<PCMAudioBuffer> AVHandler::AllocatePCMAudioBuffer() {
  return std::make_unique<PCMAudioBuffer>();
}

}  // namespace tsq_shell::audio_video
