#include "shell/audio_video/capture/capture_process.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/media/media_writer.h"
#include "platform/temp_files/owned_temp_names.h"
#include "shell/audio_video/capture/capture_browser.h"
#include "shell/audio_video/common/video_exporter_interface.h"
#include "shell/audio_video/encoding/gif_encoder.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/audio_video/media_io/aac_audio_exporter_base.h"
#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

namespace {

// The bit rate of a movie's sound track when the audio mix names none.
constexpr int kDefaultAudioBitrate = 192000;

// How many names a reservation tries before the capture gives up. Each name
// is new, so only a folder that cannot be written uses them all.
constexpr int kReservationAttempts = 100;

// The folder part of path, with its last "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* KindWord(CaptureProcess::CaptureType type) {
  return type == CaptureProcess::kGifCapture ? "gif" : "video";
}

// A page's status goes into the answer as it is when it is one JSON value;
// anything else would make the whole answer unreadable, so it is replaced
// by the status of a page that reported none.
void AppendPageStatus(const std::string& status, std::string* out) {
  if (core::json::accept(status))
    out->append(status);
  else
    out->append("[]");
}

}  // namespace

CaptureProcess::VideoCaptureState::VideoCaptureState() = default;
CaptureProcess::VideoCaptureState::VideoCaptureState(VideoCaptureState&&) =
    default;
CaptureProcess::VideoCaptureState& CaptureProcess::VideoCaptureState::operator=(
    VideoCaptureState&&) = default;
CaptureProcess::VideoCaptureState::~VideoCaptureState() = default;

CaptureProcess::CaptureProcess(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    core::PlatformUtilsBase* platform_utilities)
    : file_io_manager_(std::move(file_io_manager)),
      platform_utilities_(platform_utilities) {}

CaptureProcess::~CaptureProcess() {
  // Encoders stop their writers before the frame queue they read goes; only
  // then is it safe to remove the files they might have written.
  for (auto& [id, record] : records_) {
    record.encoder.reset();
    RemoveIntermediateFiles(record);
  }
  records_.clear();
}

// ---- Browsers ----

int CaptureProcess::CreateBrowsers(int count, geometry::Size size) {
  core::MutexLock hold(&browser_lock_);
  if (!browsers_.empty()) {
    TSQ_LOG(ERROR) << "CreateBrowsers failed. Capture browsers already exist.";
    return 0;
  }
  for (int index = 0; index < count; ++index) {
    scoped_refptr<CaptureBrowser> browser = AllocateCaptureBrowser(size, index);
    if (!browser) {
      TSQ_LOG(ERROR) << "Failed to allocate capture browser.";
      active_browsers_ = index;
      return index;
    }
    if (!browser->CreateOffscreenBrowser()) {
      TSQ_LOG(ERROR) << "Failed to create off-screen browser for capture.";
      active_browsers_ = index;
      return index;
    }
    browsers_.push_back(std::move(browser));
  }
  const int created = static_cast<int>(browsers_.size());
  active_browsers_ = created;
  return created;
}

bool CaptureProcess::LoadBrowsers(const char* file) {
  core::MutexLock hold(&browser_lock_);
  if (loaded_) {
    TSQ_LOG(ERROR) << "LoadBrowsers failed. Capture apps have already been "
                      "loaded";
    return false;
  }
  if (browsers_.empty()) {
    TSQ_LOG(ERROR) << "LoadBrowsers called with no allocated capture browsers.";
    return false;
  }
  if (!file || !file_io_manager_ || !file_io_manager_->FileExists(file)) {
    TSQ_LOG(ERROR) << "Capture process cannot find capture app with path "
                   << (file ? file : "");
    return false;
  }
  for (const auto& browser : browsers_) {
    if (!browser->LoadCaptureApp(file)) {
      TSQ_LOG(ERROR) << "Failed to load capture browser instance";
      return false;
    }
  }
  loaded_ = true;
  return true;
}

int CaptureProcess::GetTotalCaptureBrowsers() {
  core::MutexLock hold(&browser_lock_);
  return static_cast<int>(browsers_.size());
}

// ---- Starting captures ----

int CaptureProcess::StartVideoCapture(const H264VideoEncoderOptions& options,
                                      const char* audio_mix) {
  // The encoder would refuse the size only once the start had answered an
  // id, leaving the page to find out from a "failed" status; refusing here
  // answers the start itself.
  std::string reason;
  if (!tsq_platform::media::CheckH264PictureSize(
          options.size.width, options.size.height, &reason)) {
    TSQ_LOG(ERROR) << "Start video capture called for " << options.output_path
                   << " with a size the encoder cannot take: " << reason;
    return -1;
  }
  const int id = StartVideoOrGifCapture(
      std::make_unique<H264VideoEncoderOptions>(options), kVideoCapture);
  if (id < 0 || !audio_mix || !*audio_mix)
    return id;
  core::MutexLock hold(&encoder_lock_);
  auto found = records_.find(id);
  if (found == records_.end())
    return id;
  VideoCaptureState& record = found->second;
  record.audio_mix = audio_mix;
  // A second browser joining the movie brings the same mix; the sound file
  // already reserved serves both.
  if (record.audio_path.empty()) {
    record.audio_path = ReserveIntermediateFile(options.output_path, "_audio");
    record.owns_audio_file = !record.audio_path.empty();
  }
  return id;
}

int CaptureProcess::StartGifCapture(const GifEncoderOptions& options) {
  return StartVideoOrGifCapture(std::make_unique<GifEncoderOptions>(options),
                                kGifCapture);
}

int CaptureProcess::StartVideoOrGifCapture(
    std::unique_ptr<EncoderOptionsBase> options,
    CaptureType type) {
  const char* kind = KindWord(type);
  if (options->output_path.empty()) {
    TSQ_LOG(ERROR) << "Start " << kind
                   << " capture called with no output file path.";
    return -1;
  }
  const int browser_count = GetTotalCaptureBrowsers();

  core::MutexLock hold(&encoder_lock_);
  // A stopped process has closed its browsers; a start that still arrives
  // from one would make an encoder nothing ever finishes.
  if ((browser_count > 0 && active_browsers_ == 0) || stopped_) {
    TSQ_LOG(ERROR) << "Start " << kind
                   << " capture called for capture process that has already"
                   << "finished.";
    return -1;
  }
  for (auto& [id, record] : records_) {
    if (record.output_path == options->output_path) {
      ++record.writing_browsers;
      return id;
    }
  }
  // Another movie of this job writes its intermediate file there; writing
  // the output over it would lose one of the two.
  for (const auto& [id, record] : records_) {
    if (options->output_path == record.video_path ||
        options->output_path == record.audio_path) {
      TSQ_LOG(ERROR) << "Start " << kind << " capture called for "
                     << options->output_path
                     << ", an intermediate file of another capture.";
      return -1;
    }
  }

  // What a killed export left in the folder goes before this one adds its
  // own: reservations, and the other hidden temporaries of the same form (a
  // GIF's, a save's), when they are this user's, their process has ended and
  // they have been untouched for a minute.
  const std::string folder = FolderOf(options->output_path);
  tsq_temp_files::RemoveStaleOwnedTemps(folder.empty() ? "." : folder);

  const int id = next_encoder_id_;
  VideoCaptureState record;
  record.output_path = options->output_path;
  record.metadata = options->metadata;
  record.type = type;
  if (type == kVideoCapture) {
    record.video_path = ReserveIntermediateFile(options->output_path, "_video");
    if (record.video_path.empty())
      return -1;
    record.owns_video_file = true;
    options->output_path = record.video_path;
    record.encoder = AllocateVideoEncoder(&frame_queue_, id);
  } else {
    record.encoder = AllocateGifEncoder(&frame_queue_, id);
  }

  if (!record.encoder || !record.encoder->Initialize(std::move(options))) {
    TSQ_LOG(ERROR) << "Failed to "
                   << (record.encoder ? "initialize" : "allocate")
                   << (type == kGifCapture ? " gif" : " video") << " encoder";
    // The encoder will never write the reserved file.
    RemoveIntermediateFiles(record);
    if (!record.encoder)
      return -1;
  }
  records_.emplace(id, std::move(record));
  ++next_encoder_id_;
  return id;
}

std::string CaptureProcess::GetIntermediateFilePath(const std::string& path,
                                                    const char* suffix) {
  const std::string_view insert = suffix ? suffix : "";
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string result = path;
  // Only a "." inside the name, after its first character, starts an
  // extension: a dot in a folder name would move the file to another folder,
  // and a hidden file's leading dot is part of its name.
  if (dot == std::string::npos || dot <= name_start)
    result.append(insert);
  else
    result.insert(dot, insert);
  return result;
}

bool CaptureProcess::PathInUse(const std::string& path) const {
  for (const auto& [id, record] : records_) {
    if (path == record.output_path || path == record.video_path ||
        path == record.audio_path) {
      return true;
    }
  }
  return false;
}

std::string CaptureProcess::ReserveIntermediateFile(
    const std::string& output_path,
    const char* suffix) {
  if (!file_io_manager_)
    return std::string();
  // Hidden and named after this process, as the file service's temporaries
  // are: a killed export's reservation can be told from a running one's and
  // is swept by the next export into the folder, and a file of the user's at
  // the plain intermediate name is never in the way.
  const std::string intermediate = GetIntermediateFilePath(output_path, suffix);
  const std::string folder = FolderOf(intermediate);
  const std::string name = intermediate.substr(folder.size());
  for (int attempt = 0; attempt < kReservationAttempts; ++attempt) {
    const std::string candidate = folder + tsq_temp_files::OwnedTempName(name);
    if (PathInUse(candidate))
      continue;
    // Creating the file is the test and the claim in one step, so a file
    // that appears meanwhile is never taken over.
    if (file_io_manager_->CreateNewFile(candidate.c_str()))
      return candidate;
    if (!file_io_manager_->FileExists(candidate.c_str()) &&
        !file_io_manager_->DirectoryExists(candidate.c_str())) {
      break;  // Nothing is in the way: the folder cannot be written.
    }
  }
  TSQ_LOG(ERROR) << "Failed to reserve a " << suffix
                 << " intermediate file for " << output_path;
  return std::string();
}

void CaptureProcess::RemoveIntermediateFiles(VideoCaptureState& record) {
  if (!file_io_manager_)
    return;
  if (record.owns_video_file &&
      file_io_manager_->FileExists(record.video_path.c_str())) {
    file_io_manager_->DeleteFile(record.video_path.c_str(), false);
  }
  if (record.owns_audio_file &&
      file_io_manager_->FileExists(record.audio_path.c_str())) {
    file_io_manager_->DeleteFile(record.audio_path.c_str(), false);
  }
  record.owns_video_file = false;
  record.owns_audio_file = false;
}

// ---- Frames ----

int CaptureProcess::StoreFrame(int encoder_id,
                               int frame_index,
                               const void* pixels,
                               int length) {
  return StoreFrameWith(encoder_id, [&](VideoEncoderBase* encoder) {
    return encoder->StoreFrame(frame_index, pixels, length);
  });
}

int CaptureProcess::StoreFrameTakingPixels(int encoder_id,
                                           int frame_index,
                                           std::vector<uint8_t>* pixels,
                                           int length) {
  return StoreFrameWith(encoder_id, [&](VideoEncoderBase* encoder) {
    return encoder->StoreFrameTakingPixels(frame_index, pixels, length);
  });
}

int CaptureProcess::StoreFrameWith(
    int encoder_id,
    const std::function<int(VideoEncoderBase*)>& store) {
  core::MutexLock hold(&encoder_lock_);
  auto found = records_.find(encoder_id);
  if (found == records_.end()) {
    TSQ_LOG(ERROR) << "StoreFrame called for non-existent encoder id "
                   << encoder_id;
    return kFrameRejected;
  }
  // Every writer has reported its end; the encoder is draining.
  if (found->second.exporting)
    return kFrameRejected;
  return store(found->second.encoder.get());
}

VideoEncoderBase* CaptureProcess::GetEncoder(int id) {
  core::MutexLock hold(&encoder_lock_);
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second.encoder.get();
}

// ---- Finishing ----

bool CaptureProcess::VideoOrGifCaptureFinished(int encoder_id, bool completed) {
  VideoCaptureState* record = nullptr;
  bool finish = false;
  {
    core::MutexLock hold(&encoder_lock_);
    auto found = records_.find(encoder_id);
    if (found == records_.end()) {
      TSQ_LOG(ERROR) << "CaptureFinished called for non-existent encoder id "
                     << encoder_id;
      return false;
    }
    record = &found->second;
    // A report that arrives while its record is being finished waits for
    // that, as it would have waited for the lock.
    while (record->exporting)
      export_done_.Wait(&encoder_lock_);
    const VideoEncoderBase::EncoderState state =
        record->encoder->encoder_state();
    const int writers = record->writing_browsers;
    record->writing_browsers = writers < 2 ? 0 : writers - 1;
    finish = writers < 2 && state != VideoEncoderBase::kEncoderFailed &&
             state != VideoEncoderBase::kEncoderStopped &&
             state != VideoEncoderBase::kEncoderComplete;
    if (record->writing_browsers != 0 || !(finish || NeedsExport(*record))) {
      if (record->writing_browsers == 0) {
        if (record->type != kVideoCapture) {
          record->succeeded = record->encoder->encoder_state() ==
                              VideoEncoderBase::kEncoderComplete;
        }
        RemoveIntermediateFiles(*record);
      }
      // Reports after Stop or CaptureFailed find the count at 0 already.
      if (completed && active_browsers_ > 0)
        --active_browsers_;
      return true;
    }
    // The drain, the mix, the sound's encode and the join run outside the
    // lock, so that status polls, frames of other captures and new starts go
    // on meanwhile. Nothing else touches the record until exporting is
    // cleared: Stop, CaptureFailed and late reports wait for it.
    record->exporting = true;
  }

  VideoEncoderBase* encoder = record->encoder.get();
  if (finish) {
    // Waits until every queued frame is written and the file is closed.
    encoder->Finish(VideoEncoderBase::kFinishComplete);
  }
  const bool complete =
      encoder->encoder_state() == VideoEncoderBase::kEncoderComplete;
  bool succeeded = complete;
  const bool export_movie = complete && NeedsExport(*record);
  if (export_movie)
    succeeded = ExportVideo(*record);

  core::MutexLock hold(&encoder_lock_);
  if (record->type == kVideoCapture) {
    if (export_movie) {
      record->exported = true;
      record->succeeded = succeeded;
    }
  } else {
    record->succeeded = complete;
  }
  // A GIF that a movie's browser joined may hold a sound file too.
  RemoveIntermediateFiles(*record);
  record->exporting = false;
  export_done_.SignalAll();
  if (completed && active_browsers_ > 0)
    --active_browsers_;
  return true;
}

bool CaptureProcess::NeedsExport(const VideoCaptureState& record) {
  return record.type == kVideoCapture && !record.exported;
}

void CaptureProcess::WaitForExports() {
  for (;;) {
    bool exporting = false;
    for (const auto& [id, record] : records_)
      exporting = exporting || record.exporting;
    if (!exporting)
      return;
    export_done_.Wait(&encoder_lock_);
  }
}

bool CaptureProcess::ExportVideo(const VideoCaptureState& record) {
  if (!record.audio_mix.empty()) {
    std::unique_ptr<AudioMixer> mixer = AllocateAudioMixer();
    if (!mixer || !mixer->InitializeMix(record.audio_mix.c_str())) {
      TSQ_LOG(ERROR) << "Failed to initialize audio mix for "
                     << record.output_path;
      return false;
    }
    core::json mix;
    if (!core::ParseJsonString(record.audio_mix.c_str(), mix)) {
      TSQ_LOG(ERROR) << "Failed to parse audio mix JSON " << record.audio_mix;
      return false;
    }
    int bitrate = kDefaultAudioBitrate;
    if (mix.is_object() && mix.contains("audioBitrateBps") &&
        !core::GetJsonIntField(mix, "audioBitrateBps", bitrate)) {
      TSQ_LOG(ERROR) << "Audio mix JSON has invalid audio bitrate.\n"
                     << record.audio_mix;
      return false;
    }
    std::unique_ptr<AACAudioExporterBase> exporter = AllocateAudioExporter();
    if (!exporter || !exporter->Start(record.audio_path.c_str(), bitrate)) {
      TSQ_LOG(ERROR) << "Failed to allocate or start AAC exporter for "
                     << record.audio_path << " for " << record.output_path
                     << " at the bitrate of " << bitrate;
      return false;
    }
    PCMAudioBuffer buffer;
    for (;;) {
      const RationalNumber mixed =
          mixer->MixAudio(kAudioMixWindowLength, buffer);
      if (mixed == RationalNumber(0, 1))
        break;
      if (mixed < RationalNumber(0, 1)) {
        TSQ_LOG(ERROR) << "Failed to mix audio for " << record.output_path;
        return false;
      }
      const int64_t count = buffer.GetSampleCount();
      if (count > 0 && !exporter->WriteSamples(buffer.left().data(),
                                               buffer.right().data(), count)) {
        TSQ_LOG(ERROR) << "Failed to write audio to " << record.audio_path
                       << " for " << record.output_path;
        return false;
      }
      if (mixed < kAudioMixWindowLength)
        break;
    }
    if (!exporter->Finish()) {
      TSQ_LOG(ERROR) << "Failed to finish exporting audio to "
                     << record.audio_path << " for " << record.output_path;
      return false;
    }
  }
  std::unique_ptr<VideoExporterInterface> exporter = AllocateVideoExporter();
  if (!exporter) {
    TSQ_LOG(ERROR) << "Failed to allocate video exporter";
    return false;
  }
  return exporter->Export(
      record.video_path.c_str(),
      record.audio_path.empty() ? nullptr : record.audio_path.c_str(),
      record.metadata.c_str(), record.output_path.c_str());
}

void CaptureProcess::Stop() {
  core::MutexLock hold(&encoder_lock_);
  WaitForExports();
  for (auto& [id, record] : records_) {
    const VideoEncoderBase::EncoderState state =
        record.encoder->encoder_state();
    // A stopped encoder was stopped by an earlier Stop already.
    if (state != VideoEncoderBase::kEncoderFailed &&
        state != VideoEncoderBase::kEncoderComplete &&
        state != VideoEncoderBase::kEncoderStopped) {
      // Queued frames of the encoder are dropped.
      record.encoder->Finish(VideoEncoderBase::kFinishStopped);
      record.writing_browsers = 0;
    }
    // Nothing more is written for the record, and the browsers that would
    // report its end are closing.
    RemoveIntermediateFiles(record);
  }
  active_browsers_ = 0;
  RequestBrowsersClose();
  stopped_ = true;
}

void CaptureProcess::RequestBrowsersClose() {
  std::vector<scoped_refptr<CaptureBrowser>> browsers;
  {
    core::MutexLock hold(&browser_lock_);
    browsers.swap(browsers_);
    for (const auto& browser : browsers) {
      if (!browser->browser_close_requested())
        browser->Close();
    }
  }
  // The references go after the browser lock, so a browser's destructor
  // never runs under it.
}

void CaptureProcess::CaptureFailed() {
  core::MutexLock hold(&encoder_lock_);
  WaitForExports();
  for (auto& [id, record] : records_) {
    const VideoEncoderBase::EncoderState state =
        record.encoder->encoder_state();
    if (state != VideoEncoderBase::kEncoderStopped &&
        state != VideoEncoderBase::kEncoderComplete) {
      record.encoder->Finish(VideoEncoderBase::kFinishFailed);
      record.writing_browsers = 0;
    }
    RemoveIntermediateFiles(record);
  }
  active_browsers_ = 0;
}

// ---- Status ----

void CaptureProcess::AppendCaptureStatusArray(std::string* json) {
  json->append("{\"captureStatusArray\":[");
  for (size_t i = 0; i < browsers_.size(); ++i) {
    if (i > 0)
      json->append(",");
    AppendPageStatus(browsers_[i]->status(), json);
  }
  json->append("]");
}

std::string CaptureProcess::GetImageStatus() {
  std::string json;
  bool any_running = false;
  bool any_failed = false;
  bool any_stopped = false;
  bool all_complete = true;
  size_t count = 0;
  {
    core::MutexLock hold(&browser_lock_);
    AppendCaptureStatusArray(&json);
    count = browsers_.size();
    for (const auto& browser : browsers_) {
      if (browser->browser_close_requested()) {
        any_stopped = true;
        all_complete = false;
        continue;
      }
      switch (browser->image_capture_state()) {
        case CaptureBrowser::kImageCaptureRunning:
          any_running = true;
          all_complete = false;
          break;
        case CaptureBrowser::kImageCaptureFailed:
          any_failed = true;
          all_complete = false;
          break;
        case CaptureBrowser::kImageCaptureComplete:
          break;
        default:
          all_complete = false;
          break;
      }
    }
  }
  const char* overall = "notStarted";
  if (any_running)
    overall = "running";
  else if (count > 0 && all_complete)
    overall = "complete";
  else if (any_failed)
    overall = "failed";
  else if (any_stopped || stopped_)
    overall = "stopped";
  json.append(",\"overallStatus\":\"");
  json.append(overall);
  json.append("\"}");
  return json;
}

std::string CaptureProcess::GetVideoStatus() {
  std::string json;
  size_t browser_count = 0;
  {
    core::MutexLock hold(&browser_lock_);
    AppendCaptureStatusArray(&json);
    browser_count = browsers_.size();
  }
  const char* status = nullptr;
  {
    core::MutexLock hold(&encoder_lock_);
    bool any_failed = false;
    bool any_stopped = false;
    for (const auto& [id, record] : records_) {
      const VideoEncoderBase::EncoderState state =
          record.encoder->encoder_state();
      if (record.exporting ||
          state == VideoEncoderBase::kEncoderInitialized ||
          state == VideoEncoderBase::kEncoderRunning) {
        status = "running";
        break;
      }
      if (state == VideoEncoderBase::kEncoderFailed)
        any_failed = true;
      else if (state == VideoEncoderBase::kEncoderStopped)
        any_stopped = true;
      else if (!record.succeeded)
        any_failed = true;
    }
    if (!status) {
      if (any_failed)
        status = "failed";
      else if (any_stopped)
        status = "stopped";
      else if (browser_count > 0 && active_browsers_ == 0)
        status = "complete";
      else
        status = stopped_ ? "stopped" : "notStarted";
    }
  }
  json.append(",\"captureStatus\":\"");
  json.append(status);
  json.append("\"}");
  return json;
}

// ---- Seams ----

scoped_refptr<CaptureBrowser> CaptureProcess::AllocateCaptureBrowser(
    geometry::Size size,
    int index) {
  return scoped_refptr<CaptureBrowser>(
      new CaptureBrowser(file_io_manager_, platform_utilities_,
                         scoped_refptr<CaptureApi>(this), size, index));
}

std::unique_ptr<VideoEncoderBase> CaptureProcess::AllocateVideoEncoder(
    EncodingFrameQueue* queue,
    int id) {
  return std::unique_ptr<VideoEncoderBase>(
      CreateAvFactory()->CreateVideoEncoder(file_io_manager_, queue, id));
}

std::unique_ptr<VideoEncoderBase> CaptureProcess::AllocateGifEncoder(
    EncodingFrameQueue* queue,
    int id) {
  return std::make_unique<GifEncoder>(file_io_manager_, queue, id);
}

std::unique_ptr<AudioMixer> CaptureProcess::AllocateAudioMixer() {
  return std::make_unique<AudioMixer>();
}

std::unique_ptr<AACAudioExporterBase> CaptureProcess::AllocateAudioExporter() {
  return std::unique_ptr<AACAudioExporterBase>(
      CreateAvFactory()->CreateAACAudioExporter());
}

std::unique_ptr<VideoExporterInterface>
CaptureProcess::AllocateVideoExporter() {
  return std::unique_ptr<VideoExporterInterface>(
      CreateAvFactory()->CreateVideoExporter());
}

}  // namespace tsq_shell::audio_video
