/*
 * Runs a transcode on a worker thread: the reader decodes and scales pictures, the writer encodes
 * them, and the outcome is recorded in the locked state of the base class. StartTranscode() builds
 * and starts both ends, moves them into members and then starts the worker, which has them to
 * itself from there on. Transcode() copies pictures until the source ends, something fails or the
 * state turns canceled, and HandleTranscodeComplete() then keeps or discards the file. Progress
 * and completion have locks of their own, so polling does not wait for the encoder.
 */
#include "shell/audio_video/media_io/video_transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/media_io/video_properties.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"
#include "shell/core/video_bit_rate.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;

// When the source does not give its frame rate.
constexpr double kDefaultFrameRate = 30;

// The output's frame rate as the writer's fraction. The writer counts
// picture times in 1 / numerator seconds, so the rate is kept in thousandths
// (or the broadcast rates' 1001ths): a source whose pictures are not evenly
// spaced keeps its times to a thirty-thousandth of a second.
void SetFrameRate(double rate, media::H264VideoSettings* settings) {
  // Written as a negated comparison so that NaN takes the default too, along with zero and
  // negative rates.
  if (!(rate > 0))
    rate = kDefaultFrameRate;
  // Only the 1001 fractions are taken from the snapped result. A rate of 25 snaps to 25/1, which
  // would leave the writer ticks of 1/25 s, so it goes on below and becomes 25000/1000.
  const RationalNumber snapped = NominalFrameRateToRationalNumber(rate);
  if (snapped.denominator() == 1001) {
    settings->frame_rate_numerator = static_cast<int>(snapped.numerator());
    settings->frame_rate_denominator = 1001;
    return;
  }
  // The lower bound of 1 matters for rates under 0.0005, which would round to a numerator of 0.
  settings->frame_rate_numerator =
      static_cast<int>(std::max<long long>(1, std::llround(rate * 1000)));
  settings->frame_rate_denominator = 1000;
}

// A time without a usable timescale counts as 0 s, which avoids a division by zero and lets
// UpdatePercentCompleted() recognise an unknown duration.
double Seconds(media::MediaTime time) {
  return time.timescale > 0 ? static_cast<double>(time.value) / time.timescale
                            : 0;
}

}  // namespace

// Holds a plain pointer to its transcoder, which stays valid because the transcoder's destructor
// joins the thread before the members go away.
class VideoTranscoder::Worker : public core::Thread {
 public:
  explicit Worker(VideoTranscoder* transcoder) : transcoder_(transcoder) {}
  void Run() override { transcoder_->Transcode(); }

 private:
  VideoTranscoder* const transcoder_;
};

VideoTranscoder::VideoTranscoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager)
    : VideoTranscoderBase(std::move(file_io_manager)) {}

// Cancel() may give up after kCancelWaitMs, so the join is what guarantees that the worker has
// left the reader, the writer and the locks before they are destroyed.
VideoTranscoder::~VideoTranscoder() {
  Cancel();
  if (worker_)
    worker_->Join();
}

// Only the success of the call counts; the properties themselves are dropped. StartTranscode()
// opens the source again for the transcode.
bool VideoTranscoder::InitializeInternal() {
  VideoFileProperties properties;
  if (!VideoProperties().GetVideoProperties(source_path().c_str(),
                                            &properties)) {
    TSQ_LOG(ERROR) << "Cannot transcode " << source_path()
                   << ": file is not a video.";
    return false;
  }
  return true;
}

std::unique_ptr<media::MediaReader> VideoTranscoder::CreateAssetReader(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaReader(path, error);
}

std::unique_ptr<media::MediaWriter> VideoTranscoder::CreateAssetWriter(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaWriter(path, media::ContainerFormat::kMpeg4, error,
                                  media::ExistingFile::kReplaceWhenComplete);
}

// Prepares everything in local variables, so an early return destroys the reader and writer with
// no worker involved. Failures after the first check set kFailed, and since a start needs
// kInitialized, the same object cannot be started again after one.
bool VideoTranscoder::StartTranscode() {
  const TranscodeState current = state();
  if (current != kInitialized) {
    TSQ_LOG(ERROR) << "Cannot transcode " << source_path()
                   << ": transcoding was not initialized (current state is "
                   << static_cast<int>(current) << ").";
    return false;
  }
  const std::string failure = "Cannot transcode " + source_path() + ": ";
  std::string error;
  std::unique_ptr<media::MediaReader> reader =
      CreateAssetReader(source_path(), &error);
  source_duration_ = reader ? reader->asset().duration : media::MediaTime();
  const media::MediaTrack* track =
      reader ? reader->asset().FirstTrack(media::MediaType::kVideo) : nullptr;
  if (!track) {
    TSQ_LOG(ERROR) << failure << "no video tracks found";
    set_state(kFailed);
    return false;
  }
  // Falls back to the track's own length when the file as a whole gives none; without a length the
  // percentage would stay at 0 until the end.
  if (source_duration_.timescale <= 0)
    source_duration_ = track->duration;
  media::TrackOutputSettings output;
  // The reader delivers pictures already in the layout and size that AppendYuv420Picture() is
  // given later, so the worker loop needs no conversion step.
  output.format = media::TrackOutputFormat::kYuv420;
  output.width = output_size().width;
  output.height = output_size().height;
  if (!reader->SetTrackOutput(track->index, output)) {
    TSQ_LOG(ERROR) << failure << "cannot create track output. "
                   << reader->error();
    set_state(kFailed);
    return false;
  }
  std::unique_ptr<media::MediaWriter> writer =
      CreateAssetWriter(destination_path(), &error);
  if (!writer) {
    TSQ_LOG(ERROR) << failure << "file writer could not be created. " << error;
    set_state(kFailed);
    return false;
  }
  media::H264VideoSettings settings;
  settings.width = output_size().width;
  settings.height = output_size().height;
  SetFrameRate(track->nominal_frame_rate, &settings);
  settings.bit_rate = core::GetBitrateForVideo(output_size());
  settings.profile = media::H264Profile::kHigh;
  // A transcode is a task of its own; it may use every processor.
  settings.encoder_threads = 0;
  const int input = writer->AddH264VideoInput(settings);
  if (input < 0) {
    TSQ_LOG(ERROR) << failure << "cannot create writer input. "
                   << writer->error();
    set_state(kFailed);
    return false;
  }
  if (!reader->StartReading()) {
    TSQ_LOG(ERROR) << failure << "reading failed to start. Status: "
                   << static_cast<int>(reader->status())
                   << ". Error: " << reader->error();
    set_state(kFailed);
    return false;
  }
  // The reader is already running at this point, so a writer that fails to start must also stop
  // the reader.
  if (!writer->StartWriting()) {
    reader->CancelReading();
    TSQ_LOG(ERROR) << failure << "writing failed to start. Status: "
                   << static_cast<int>(writer->status())
                   << ". Error: " << writer->error();
    set_state(kFailed);
    return false;
  }
  // Handed over before the thread starts, because the worker uses these members without a lock.
  reader_ = std::move(reader);
  writer_ = std::move(writer);
  writer_input_ = input;
  // The state must read kRunning before the worker exists. Set afterwards, it could overwrite the
  // outcome of a worker that had already finished.
  if (!set_state_unless_canceled(kRunning)) {
    // Cancelled meanwhile: the writer removes its file.
    writer_->CancelWriting();
    return false;
  }
  auto worker = std::make_unique<Worker>(this);
  // On failure worker_ stays null, so neither Cancel() nor the destructor waits for a thread that
  // does not run.
  if (!worker->Start()) {
    writer_->CancelWriting();
    TSQ_LOG(ERROR) << failure << "the transcoding thread could not start.";
    set_state_unless_canceled(kFailed);
    return false;
  }
  // Cancel() reads worker_ under this lock. The worker may have finished by now; completed_ is
  // then already true and a later Cancel() does not wait.
  core::MutexLock lock(&completion_lock_);
  worker_ = std::move(worker);
  return true;
}

void VideoTranscoder::Transcode() {
  bool samples_ok = true;
  media::MediaSample sample;
  // Times before zero (a source that starts early) move up to zero; the
  // pictures keep their spacing.
  int64_t shift = 0;
  bool first = true;
  // The state is looked at before each picture is read, so a cancel takes effect between pictures
  // and not in the middle of an append.
  while (state() != kCanceled && reader_->CopyNextSample(&sample)) {
    media::MediaTime time = sample.presentation_time;
    // The first picture alone decides the shift. If it is at -512 ticks, the shift is 512, and
    // pictures at -512, 0 and 512 are written at 0, 512 and 1024.
    if (first && time.value < 0)
      shift = -time.value;
    first = false;
    time.value += shift;
    if (!writer_->AppendYuv420Picture(writer_input_, sample.pixels.data(),
                                      sample.width, sample.height, time)) {
      TSQ_LOG(ERROR) << "Cannot transcode " << source_path()
                     << ": could not append sample. Error: "
                     << writer_->error();
      samples_ok = false;
      break;
    }
    UpdatePercentCompleted(sample.presentation_time);
  }
  // The loop also ends when no sample could be copied, which happens at the end of the source and
  // on a read error alike; the reader's status tells them apart. After a cancel an unfinished
  // reader is expected and is not logged.
  if (samples_ok && state() != kCanceled &&
      reader_->status() != media::kReaderStatusCompleted) {
    TSQ_LOG(ERROR) << "Cannot transcode " << source_path()
                   << ": could not read the source. Error: "
                   << reader_->error();
    samples_ok = false;
  }
  // The file is finished or discarded before completed_ is set, so a Cancel() that sees completed_
  // returns with the destination settled.
  HandleTranscodeComplete(samples_ok);
  core::MutexLock lock(&completion_lock_);
  completed_ = true;
  completion_signal_.SignalAll();
}

void VideoTranscoder::HandleTranscodeComplete(bool samples_ok) {
  if (state() == kCanceled || !samples_ok) {
    reader_->CancelReading();
    // Removes everything the writer wrote.
    writer_->CancelWriting();
    if (!samples_ok)
      set_state_unless_canceled(kFailed);
    return;
  }
  // Success needs both the call's result and the writer's status; otherwise the error below is
  // logged.
  if (writer_->FinishWriting() &&
      writer_->status() == media::kWriterStatusCompleted) {
    {
      // Set before the state, so a caller who sees kSucceeded also reads 100. The pictures alone
      // stop short of it: the last of 60 in a 2 s movie starts at 59/30 s, which gives 98.
      core::MutexLock lock(&progress_lock_);
      percent_complete_ = 100;
    }
    // If a cancel arrives while the file is being finished, the file is complete but the state
    // stays canceled.
    set_state_unless_canceled(kSucceeded);
    return;
  }
  TSQ_LOG(ERROR) << "Failed to transcode " << source_path() << " (state: "
                 << static_cast<int>(writer_->status()) << "). "
                 << writer_->error();
  set_state_unless_canceled(kFailed);
}

void VideoTranscoder::UpdatePercentCompleted(media::MediaTime time) {
  const double duration = Seconds(source_duration_);
  if (!(duration > 0))
    return;
  // A picture at 1 s of a 2 s source gives 50. The clamp below covers pictures before zero or past
  // the stated duration.
  const long percent = std::lround(Seconds(time) / duration * 100);
  core::MutexLock lock(&progress_lock_);
  percent_complete_ =
      static_cast<int>(std::max(0L, std::min(percent, 100L)));
}

int VideoTranscoder::GetPercentComplete() {
  core::MutexLock lock(&progress_lock_);
  return percent_complete_;
}

// The state is set first because the worker polls it; waiting before that would let the transcode
// run on to its end.
void VideoTranscoder::Cancel() {
  set_state(kCanceled);
  core::MutexLock lock(&completion_lock_);
  // A transcode that never started has nothing to wait for.
  if (!worker_)
    return;
  // One deadline for the whole wait, so waking early does not start the full time again.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kCancelWaitMs);
  while (!completed_) {
    // Rounds up, so a remaining 0.4 ms becomes a wait of 1 ms instead of counting as a timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      TSQ_LOG(ERROR) << "Timed out waiting for transcode of " << source_path()
                     << " to cancel.";
      return;
    }
    // The wait releases completion_lock_ while it sleeps, which the worker needs in order to set
    // completed_.
    completion_signal_.WaitWithTimeout(&completion_lock_,
                                       static_cast<int>(left));
  }
}

}  // namespace tsq_shell::audio_video
