#include "shell/audio_video/media_io/video_exporter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/audio_video/media_io/audio_properties.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;

// The bit rate of a movie's sound that has to be encoded (sound that is not
// already stereo AAC): the rate the shell makes its sound files at when a mix
// asks for none. A file's reported rate is no guide: FFmpeg reports the
// measured average, which silence brings far below what the encoder was
// asked for, and a PCM file's rate is no AAC rate at all.
constexpr int64_t kEncodedSoundBitRate = 192000;
// The channels of the movie's sound track.
constexpr int kMovieSoundChannels = 2;

const char* OrNull(const char* text) {
  return text ? text : "<null>";
}

bool IsEmpty(const char* text) {
  return !text || !*text;
}

// Whether a decodes before b; both have a timescale.
bool Before(media::MediaTime a, media::MediaTime b) {
  return static_cast<__int128>(a.value) * b.timescale <
         static_cast<__int128>(b.value) * a.timescale;
}

// When the sample is decoded: a copied packet's decode time, or a block of
// decoded sound's time.
media::MediaTime DecodeTime(const media::MediaSample& sample, bool copied) {
  if (copied) {
    const media::EncodedPacket& packet = sample.packet;
    // A time base of n/d counts in 1/d seconds when n is 1; otherwise the
    // value is scaled so that the timescale stays d.
    return media::MediaTime{packet.decode_time * packet.time_base_numerator,
                            packet.time_base_denominator};
  }
  return sample.presentation_time;
}

}  // namespace

// Runs the exporter's copy, then tells Export() it ended.
class VideoExporter::CopyThread : public core::Thread {
 public:
  explicit CopyThread(VideoExporter* exporter) : exporter_(exporter) {}

  void Run() override { exporter_->CopySamples(); }

 private:
  VideoExporter* const exporter_;
};

VideoExporter::VideoExporter() = default;

VideoExporter::~VideoExporter() = default;

void VideoExporter::set_export_timeout_ns(uint64_t timeout_ns) {
  export_timeout_ns_ = timeout_ns;
}

std::string VideoExporter::GetErrorLogPreamble() const {
  return std::string("Failed exporting video to ") + OrNull(output_path_) +
         " using video stream at " + OrNull(video_path_) +
         ", audio stream at " + OrNull(audio_path_) + ", and metadata " +
         OrNull(metadata_text_);
}

void VideoExporter::LogError(const std::string& text) const {
  TSQ_LOG(ERROR) << GetErrorLogPreamble() << text;
}

std::unique_ptr<media::MediaReader> VideoExporter::CreateAssetReader(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaReader(path, error);
}

std::unique_ptr<media::MediaWriter> VideoExporter::CreateAssetWriter(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaWriter(path, media::ContainerFormat::kQuickTimeMovie,
                                  error,
                                  media::ExistingFile::kReplaceWhenComplete);
}

bool VideoExporter::GetAudioProperties(const char* path,
                                       AudioFileProperties* properties) {
  return AudioProperties().GetAudioProperties(path, properties);
}

bool VideoExporter::Export(const char* video_path,
                           const char* audio_path,
                           const char* metadata,
                           const char* output_path) {
  video_path_ = video_path;
  audio_path_ = audio_path;
  metadata_text_ = metadata;
  output_path_ = output_path;

  if (!CheckOutputPath())
    return false;
  if (IsEmpty(video_path_)) {
    LogError(" path to video stream is empty.");
    return false;
  }
  tracks_.clear();
  tracks_.emplace_back();
  if (!CreateReader(media::MediaType::kVideo, video_path_, &tracks_.back()))
    return false;
  if (!IsEmpty(audio_path_)) {
    tracks_.emplace_back();
    if (!CreateReader(media::MediaType::kAudio, audio_path_, &tracks_.back()))
      return false;
  }
  writer_ = CreateWriter();
  if (!writer_)
    return false;
  if (!IsEmpty(metadata_text_))
    writer_->SetMetadataComment(metadata_text_);
  const bool exported = ExportVideo();
  // An unfinished writer removes its hidden file.
  writer_.reset();
  tracks_.clear();
  return exported;
}

bool VideoExporter::CheckOutputPath() {
  if (IsEmpty(output_path_)) {
    LogError(" output path is empty.");
    return false;
  }
  // A plain file there is replaced by the complete movie; anything else is
  // never touched: the path comes from the page that made the capture.
  struct stat info;
  if (lstat(output_path_, &info) == 0 && !S_ISREG(info.st_mode)) {
    LogError(std::string(" cannot delete the existing output file. ") +
             output_path_ +
             (S_ISDIR(info.st_mode) ? " is a folder" : " is not a plain file"));
    return false;
  }
  return true;
}

bool VideoExporter::CreateReader(media::MediaType type,
                                 const char* path,
                                 TrackReaderWriter* track) {
  const bool video = type == media::MediaType::kVideo;
  track->type = type;
  track->path = path;
  std::string error;
  std::unique_ptr<media::MediaReader> reader = CreateAssetReader(path, &error);
  const media::MediaTrack* source =
      reader ? reader->asset().FirstTrack(type) : nullptr;
  bool output_made = false;
  if (!source) {
    LogError(video ? " no video tracks found when creating a video reader "
                     "track output."
                   : " no audio tracks found when creating an audio reader "
                     "track output.");
  } else {
    // Sound that is already what the movie's track holds is copied as the
    // video is: a second AAC encode only loses quality, and the sound file's
    // own encode ran at the rate the mix asked for.
    track->copied = video || (source->codec_name == "aac" &&
                              source->channels == kMovieSoundChannels &&
                              source->sample_rate > 0);
    media::TrackOutputSettings settings;
    settings.format = track->copied ? media::TrackOutputFormat::kPassthrough
                                    : media::TrackOutputFormat::kPcm;
    output_made = reader->SetTrackOutput(source->index, settings);
    if (!output_made) {
      LogError(std::string(video ? " cannot create a video track output."
                                 : " cannot create an audio track output.") +
               " " + reader->error());
    }
  }
  if (!output_made) {
    LogError(std::string(" failed to create reader track output for ") + path);
    return false;
  }
  track->reader = std::move(reader);
  return true;
}

std::unique_ptr<media::MediaWriter> VideoExporter::CreateWriter() {
  std::string error;
  std::unique_ptr<media::MediaWriter> writer =
      CreateAssetWriter(output_path_, &error);
  if (!writer) {
    LogError(" cannot create file writer. " + error);
    return nullptr;
  }
  writer_ = std::move(writer);
  for (TrackReaderWriter& track : tracks_) {
    if (!AddWriterInput(&track)) {
      LogError(std::string(" failed to create writer input for") + track.path);
      return nullptr;
    }
  }
  return std::move(writer_);
}

bool VideoExporter::AddWriterInput(TrackReaderWriter* track) {
  const bool video = track->type == media::MediaType::kVideo;
  if (track->copied) {
    track->input =
        writer_->AddPassthroughInput(track->reader->output_format());
    if (track->input < 0) {
      LogError((video ? " cannot create video writer input. "
                      : " cannot create audio writer input. ") +
               writer_->error());
      return false;
    }
    return true;
  }
  AudioFileProperties properties;
  if (!GetAudioProperties(track->path, &properties)) {
    LogError(" cannot get the source audio's properties");
    return false;
  }
  media::AacAudioSettings settings;
  settings.sample_rate = properties.sample_rate;
  settings.bit_rate = kEncodedSoundBitRate;
  track->input = writer_->AddAacAudioInput(settings);
  if (track->input < 0) {
    LogError(" cannot create audio writer input. " + writer_->error());
    return false;
  }
  return true;
}

bool VideoExporter::ExportVideo() {
  for (TrackReaderWriter& track : tracks_) {
    if (!track.reader->StartReading()) {
      LogError(" failed to start an input reader.");
      return false;
    }
  }
  if (!writer_->StartWriting()) {
    for (TrackReaderWriter& track : tracks_)
      track.reader->CancelReading();
    LogError(" failed to start the output writer. " + writer_->error());
    return false;
  }

  timeout_ = std::chrono::nanoseconds(static_cast<int64_t>(
      std::min<uint64_t>(export_timeout_ns_, INT64_MAX)));
  {
    core::MutexLock lock(&progress_lock_);
    last_progress_ = std::chrono::steady_clock::now();
    copy_ended_ = false;
  }
  CopyThread copier(this);
  if (!copier.Start()) {
    LogError(" failed to start the copy.");
    return false;
  }
  {
    core::MutexLock lock(&progress_lock_);
    while (!copy_ended_) {
      const auto left =
          last_progress_ + timeout_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) {
        timed_out_ = true;
        break;
      }
      const auto ms =
          std::chrono::ceil<std::chrono::milliseconds>(left).count();
      progress_signal_.WaitWithTimeout(
          &progress_lock_, static_cast<int>(std::min<int64_t>(ms, 1000)));
    }
  }
  // The worker sees timed_out_ at its next sample; once joined nothing
  // touches the writer but this thread.
  copier.Join();

  if (timed_out_) {
    writer_->CancelWriting();
    if (writer_->status() != media::kWriterStatusCancelled)
      LogError(" failed to cancel writer when timed out.");
    LogError(" timed out waiting for data processing.");
    return false;
  }
  if (!all_samples_written_) {
    writer_->CancelWriting();
    LogError(" failed to write all samples.");
    return false;
  }
  if (!writer_->FinishWriting() ||
      writer_->status() != media::kWriterStatusCompleted) {
    LogError(" failed to write to output. " + writer_->error());
    return false;
  }
  return true;
}

void VideoExporter::CopySamples() {
  for (TrackReaderWriter& track : tracks_)
    ReadNext(&track);
  while (all_samples_written_ && !timed_out_) {
    // Export() watches the time too, but only wakes now and then.
    if (std::chrono::steady_clock::now() - last_progress_ >= timeout_) {
      timed_out_ = true;
      break;
    }
    TrackReaderWriter* track = NextTrack();
    if (!track)
      break;
    if (!AppendSample(track)) {
      LogError(" cannot append sample. " + writer_->error());
      all_samples_written_ = false;
      break;
    }
    NoteProgress();
    ReadNext(track);
  }
  core::MutexLock lock(&progress_lock_);
  copy_ended_ = true;
  progress_signal_.SignalAll();
}

void VideoExporter::ReadNext(TrackReaderWriter* track) {
  if (track->done)
    return;
  track->has_sample = track->reader->CopyNextSample(&track->sample);
  if (track->has_sample)
    return;
  track->done = true;
  // A track that ends on a read error is not complete: the movie would
  // silently lose its end.
  if (track->reader->status() != media::kReaderStatusCompleted) {
    LogError(std::string(" cannot read ") + track->path + ". " +
             track->reader->error());
    all_samples_written_ = false;
    return;
  }
  writer_->MarkAsFinished(track->input);
}

VideoExporter::TrackReaderWriter* VideoExporter::NextTrack() {
  TrackReaderWriter* next = nullptr;
  for (TrackReaderWriter& track : tracks_) {
    if (!track.has_sample)
      continue;
    if (!next || Before(DecodeTime(track.sample, track.copied),
                        DecodeTime(next->sample, next->copied))) {
      next = &track;
    }
  }
  return next;
}

bool VideoExporter::AppendSample(TrackReaderWriter* track) {
  track->has_sample = false;
  if (track->copied)
    return writer_->AppendPacket(track->input, track->sample.packet);
  const std::vector<int16_t>& pcm = track->sample.pcm;
  return pcm.empty() ||
         writer_->AppendAudioSamples(track->input, pcm.data(),
                                     static_cast<int>(pcm.size() / 2));
}

void VideoExporter::NoteProgress() {
  core::MutexLock lock(&progress_lock_);
  last_progress_ = std::chrono::steady_clock::now();
}

}  // namespace tsq_shell::audio_video
