#include "shell/audio_video/encoding/video_encoder.h"

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/logging.h"
#include "shell/core/video_bit_rate.h"

namespace tsq_shell::audio_video {

namespace media = tsq_platform::media;

namespace {

media::H264Profile ProfileFor(int profile) {
  switch (profile) {
    case 1:
      return media::H264Profile::kBaseline;
    case 2:
      return media::H264Profile::kMain;
    default:
      return media::H264Profile::kHigh;
  }
}

}  // namespace

VideoEncoder::VideoEncoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    EncodingFrameQueue* queue,
    int video_id)
    : VideoEncoderBase(std::move(file_io_manager), queue, video_id) {}

VideoEncoder::~VideoEncoder() {
  CancelIfRunning();
  ReleaseWriter();
}

const std::string& VideoEncoder::output_path() const {
  return options()->output_path;
}

bool VideoEncoder::InitializeInternal() {
  const std::string& path = output_path();
  // A file already at the path stays whole until the new movie is complete
  // and replaces it, so a capture that fails or stops loses nothing. Only a
  // plain file is replaced, never a link (nor what it names) or a folder.
  if (file_io_manager()->FileIsSymlink(path.c_str())) {
    TSQ_LOG(ERROR) << "Cannot encode to " << path
                   << ": this file already exists and is not a plain file.";
    return false;
  }

  std::string error;
  writer_ = CreateAssetWriter(path, &error);
  if (!writer_) {
    TSQ_LOG(ERROR) << "Cannot create encoder to " << path << ". " << error;
    return false;
  }
  const auto* options =
      dynamic_cast<const H264VideoEncoderOptions*>(this->options());
  if (!options) {
    TSQ_LOG(ERROR) << "Failed to create encoder with null encoder options";
    ReleaseWriter();
    return false;
  }

  media::H264VideoSettings settings;
  settings.width = options->size.width;
  settings.height = options->size.height;
  // Times are counted in 1/numerator seconds, in 32 bits; a rate beyond that
  // is left for the writer to refuse.
  const RationalNumber& rate = options->frame_rate;
  settings.frame_rate_numerator =
      rate.numerator() > INT_MAX ? 0 : static_cast<int>(rate.numerator());
  settings.frame_rate_denominator =
      rate.denominator() > INT_MAX ? 0 : static_cast<int>(rate.denominator());
  settings.bit_rate = options->bit_rate != 0
                          ? options->bit_rate
                          : core::GetBitrateForVideo(options->size);
  settings.profile = ProfileFor(options->profile);
  // Every capture browser of an export feeds this one encoder; on one
  // thread it caps an export with several browsers at its own rate.
  settings.encoder_threads = 0;
  input_ = CreateAndAddInput(settings);
  if (input_ < 0) {
    TSQ_LOG(ERROR) << "Cannot create encoder to " << path
                   << ": asset writer input could not be created. "
                   << writer_->error();
    ReleaseWriter();
    return false;
  }
  if (!StartWriting()) {
    TSQ_LOG(ERROR) << "Cannot create encoder to " << path
                   << ": asset writer could not start. Status: "
                   << GetWriterStatus() << ". " << writer_->error();
    ReleaseWriter();
    return false;
  }
  frames_appended_ = 0;
  return true;
}

bool VideoEncoder::WriteFrame(const void* data, int length) {
  if (!data || length <= 0)
    return false;

  if (!WaitUntilReadyForData()) {
    LogWriteFrameFailure("timed out waiting for input to accept more data", 0);
    return false;
  }

  media::MediaTime time;
  time.value = int64_t{frames_appended_} * options()->frame_rate.denominator();
  time.timescale = static_cast<int32_t>(options()->frame_rate.numerator());
  const auto* source = static_cast<const uint8_t*>(data);
  const size_t row = static_cast<size_t>(options()->size.width) * 4;
  // A whole picture is converted straight from the queue's buffer; only a
  // short one needs a pixel buffer of the picture's size around it.
  if (static_cast<size_t>(length) >=
      row * static_cast<size_t>(options()->size.height)) {
    if (!AppendBgraPicture(source, static_cast<int>(row), time)) {
      // The writer's reason: a full disk or the file size limit shows here.
      LogWriteFrameFailure(writer_->error().c_str(), 0);
      return false;
    }
  } else if (!AppendShortFrame(source, static_cast<size_t>(length), time)) {
    return false;
  }
  ++frames_appended_;
  return true;
}

bool VideoEncoder::AppendShortFrame(const uint8_t* source,
                                    size_t available,
                                    media::MediaTime time) {
  std::unique_ptr<media::PixelBuffer> buffer;
  int code = CreatePixelBuffer(&buffer);
  if (code != 0 || !buffer) {
    LogWriteFrameFailure("could not create CV pixel buffer", code);
    return false;
  }
  code = LockPixelBuffer(buffer.get());
  if (code != 0) {
    LogWriteFrameFailure("could not lock pixel buffer address", code);
    return false;
  }

  // Never past the picture's rows, never past the frame's bytes.
  uint8_t* target = buffer->base_address();
  const size_t row = static_cast<size_t>(options()->size.width) * 4;
  const size_t rows = std::min(options()->size.height, buffer->height());
  if (static_cast<size_t>(buffer->bytes_per_row()) == row) {
    std::memcpy(target, source, std::min(available, row * rows));
  } else {
    const size_t row_bytes =
        std::min(row, static_cast<size_t>(buffer->bytes_per_row()));
    for (size_t y = 0; y < rows && y * row < available; ++y) {
      std::memcpy(target + y * buffer->bytes_per_row(), source + y * row,
                  std::min(row_bytes, available - y * row));
    }
  }

  code = UnlockPixelBuffer(buffer.get());
  if (code != 0) {
    LogWriteFrameFailure("could not unlock pixel buffer address", code);
    return false;
  }
  if (!AppendPixelBuffer(buffer.get(), time)) {
    // The writer's reason: a full disk or the file size limit shows here.
    LogWriteFrameFailure(writer_->error().c_str(), 0);
    return false;
  }
  return true;
}

bool VideoEncoder::WaitUntilReadyForData() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  const struct timespec deadline =
      core::ComputeDeadline(now, input_ready_wait_ms_);
  while (true) {
    // The count is read before the question, so a notice that comes between
    // the answer and the wait is not lost.
    uint64_t notices;
    {
      core::MutexLock hold(&ready_lock_);
      notices = ready_notices_;
    }
    if (ReadyForData())
      return true;
    // An input that is not ready while the writer no longer writes never
    // will be.
    if (GetWriterStatus() != media::kWriterStatusWriting)
      return false;
    core::MutexLock hold(&ready_lock_);
    while (ready_notices_ == notices) {
      if (!ready_signal_.WaitUntil(&ready_lock_, deadline) &&
          ready_notices_ == notices) {
        return false;
      }
    }
  }
}

void VideoEncoder::NotifyReadyForData() {
  core::MutexLock hold(&ready_lock_);
  ++ready_notices_;
  ready_signal_.SignalAll();
}

bool VideoEncoder::FinishInternal(FinishType type) {
  if (!writer_)
    return type != kFinishComplete;
  writer_->MarkAsFinished(input_);
  if (type != kFinishComplete || encoder_state() != kEncoderRunning) {
    writer_->CancelWriting();
    ReleaseWriter();
    return true;
  }

  // The media writer finishes before it returns; the signal keeps the wait
  // below for a writer that would not.
  writer_->FinishWriting();
  NotifyWhenFinishedWriting();
  bool result = true;
  {
    core::MutexLock hold(&finish_lock_);
    if (GetWriterStatus() == media::kWriterStatusWriting &&
        !finish_signal_.WaitWithTimeout(&finish_lock_, finish_wait_ms_)) {
      TSQ_LOG(ERROR) << "Timed out while waiting to finish encoding to "
                     << output_path();
      writer_->CancelWriting();
      result = false;
    } else if (GetWriterStatus() != media::kWriterStatusCompleted) {
      TSQ_LOG(ERROR) << "Encoding to " << output_path() << " failed with "
                     << "status " << GetWriterStatus() << ". "
                     << writer_->error();
      result = false;
    }
  }
  ReleaseWriter();
  return result;
}

std::unique_ptr<media::MediaWriter> VideoEncoder::CreateAssetWriter(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaWriter(path, media::ContainerFormat::kQuickTimeMovie,
                                  error,
                                  media::ExistingFile::kReplaceWhenComplete);
}

bool VideoEncoder::StartWriting() {
  return writer_->StartWriting();
}

void VideoEncoder::NotifyWhenFinishedWriting() {
  core::MutexLock hold(&finish_lock_);
  finish_signal_.SignalOne();
}

int VideoEncoder::GetWriterStatus() {
  return writer_ ? writer_->status() : media::kWriterStatusUnknown;
}

int VideoEncoder::CreateAndAddInput(const media::H264VideoSettings& settings) {
  return writer_->AddH264VideoInput(settings);
}

bool VideoEncoder::ReadyForData() {
  return writer_->ReadyForData(input_);
}

bool VideoEncoder::AppendBgraPicture(const uint8_t* bgra,
                                     int stride,
                                     media::MediaTime time) {
  return writer_->AppendBgraPicture(input_, bgra, stride, options()->size.width,
                                    options()->size.height, time);
}

bool VideoEncoder::AppendPixelBuffer(media::PixelBuffer* buffer,
                                     media::MediaTime time) {
  return writer_->AppendPixelBuffer(input_, buffer, time);
}

int VideoEncoder::CreatePixelBuffer(
    std::unique_ptr<media::PixelBuffer>* buffer) {
  return writer_->CreatePixelBuffer(input_, buffer);
}

int VideoEncoder::LockPixelBuffer(media::PixelBuffer* buffer) {
  return buffer->Lock();
}

int VideoEncoder::UnlockPixelBuffer(media::PixelBuffer* buffer) {
  return buffer->Unlock();
}

void VideoEncoder::LogWriteFrameFailure(const char* reason, int code) {
  core::LogMessage line(core::internal::SourcePathFromRoot(__FILE__), __LINE__,
                        core::ERROR);
  line << "Unable to encode frame " << frames_appended_ << " to "
       << output_path() << ": " << reason;
  if (code != 0)
    line << " (code: " << code << " )";
}

void VideoEncoder::ReleaseWriter() {
  writer_.reset();
  input_ = -1;
}

}  // namespace tsq_shell::audio_video
