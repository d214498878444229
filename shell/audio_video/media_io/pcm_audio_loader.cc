/*
 * Loads a time range of a file's first audio track as 16-bit PCM and hands it to a receiver block
 * by block. LoadAudioFile keeps the path and range for error texts, checks them, and starts a
 * reader on a slightly wider range. ReceiveSamples then cuts the decoded buffers back to the
 * requested range by their time stamps. The reader's final status decides between success and
 * failure, since running out of samples can mean either.
 */
#include "shell/audio_video/media_io/pcm_audio_loader.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>

#include "platform/media/media_reader.h"
#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

using tsq_platform::media::MediaReader;
using tsq_platform::media::MediaSample;
using tsq_platform::media::MediaTime;
using tsq_platform::media::MediaTrack;
using tsq_platform::media::MediaType;
using tsq_platform::media::ReaderStatus;
using tsq_platform::media::TrackOutputFormat;
using tsq_platform::media::TrackOutputSettings;

namespace {

constexpr int kSampleRate = 48000;
// Two interleaved 16-bit samples, one for each channel.
constexpr int kBytesPerFrame = 4;

// Reading starts this long before the range and ends this long after it.
const RationalNumber kReadMargin(200, 1000);

// value seconds as whole 48 kHz frames, rounded down; 0 for values below 0.
int64_t FramesFloor(const RationalNumber& value) {
  // 1/32000 s is 1.5 frames and gives 1.
  RationalNumber frames = value * kSampleRate;
  if (frames.numerator() <= 0)
    return 0;
  return frames.numerator() / static_cast<int64_t>(frames.denominator());
}

// A time of at least 0 in the media layer's form, in units the time's
// denominator gives where it fits, else in microseconds.
MediaTime ToMediaTime(const RationalNumber& time) {
  if (time.denominator() <= static_cast<uint64_t>(INT32_MAX))
    return MediaTime{time.numerator(),
                     static_cast<int32_t>(time.denominator())};
  // 1.5 s is 72000 frames and gives 1500000. The loss of up to a frame is covered by the margin
  // around the range.
  return MediaTime{FramesFloor(time) * 1000000 / kSampleRate, 1000000};
}

}  // namespace

std::string PCMAudioLoader::GetErrorLogPreamble() const {
  std::ostringstream text;
  text << "Cannot load " << path_ << " from " << start_.numerator() << "/"
       << start_.denominator() << " to " << end_.numerator() << "/"
       << end_.denominator() << ": ";
  return text.str();
}

bool PCMAudioLoader::LoadAudioFile(const char* path,
                                   const RationalNumber& start,
                                   const RationalNumber& end,
                                   PCMAudioSampleReceiverInterface& receiver) {
  // Set before the checks, because the error preamble prints these three fields.
  path_ = path ? path : "<null>";
  start_ = start;
  end_ = end;
  if (!path) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "path is null.";
    return false;
  }
  // kEndOfMedia is compared first, so the marker never enters the subtraction.
  const bool valid =
      start.IsValid() && end.IsValid() && start >= kBeginningOfMedia &&
      (end == kEndOfMedia || end - start >= kTSQAudioSamplePeriod);
  if (!valid) {
    TSQ_LOG(ERROR)
        << GetErrorLogPreamble() << "invalid time range. The start "
        << "time must be non-negative, and the time range must be at "
        << "least 1/" << kSampleRate << "s. Start: " << start.numerator() << "/"
        << start.denominator() << " End: " << end.numerator() << "/"
        << end.denominator();
    return false;
  }

  std::unique_ptr<MediaReader> reader = CreateReaderForFirstAudioTrack(path);
  if (!reader)
    return false;
  const MediaTime duration = reader->asset().duration;
  // A start at or past the end is a success that delivers nothing. Without a positive timescale
  // the length cannot be compared, and reading goes ahead.
  if (duration.timescale > 0 &&
      start >= RationalNumber(duration.value,
                              static_cast<uint64_t>(duration.timescale)))
    return true;

  // A start of 1 s reads from 0.8 s; one of 0.1 s would give -0.1 s and is raised to the
  // beginning.
  RationalNumber read_start = start - kReadMargin;
  if (read_start < kBeginningOfMedia)
    read_start = kBeginningOfMedia;
  const MediaTime read_end =
      end == kEndOfMedia ? MediaTime() : ToMediaTime(end + kReadMargin);
  reader->SetTimeRange(ToMediaTime(read_start), read_end);
  if (!StartReading(reader.get())) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "could not start reading audio track (status: "
                   << reader->status() << "). " << reader->error();
    return false;
  }
  if (!ReceiveSamples(reader.get(), start, end, receiver))
    return false;
  // ReceiveSamples cancels the reader itself when it is done, so cancelled counts as success. A
  // failure must still show in the status after that cancel to be noticed here.
  const ReaderStatus status = reader->status();
  if (status == tsq_platform::media::kReaderStatusCompleted ||
      status == tsq_platform::media::kReaderStatusCancelled)
    return true;
  TSQ_LOG(ERROR) << GetErrorLogPreamble() << "reading failed (status: "
                 << status << "). " << reader->error();
  return false;
}

std::unique_ptr<MediaReader> PCMAudioLoader::CreateReaderForFirstAudioTrack(
    const char* path) {
  std::string error;
  std::unique_ptr<MediaReader> reader =
      tsq_platform::media::CreateMediaReader(path, &error);
  if (!reader) {
    struct stat info;
    if (stat(path, &info) != 0) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "source file not found";
    } else {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "could not read source file. "
                     << error;
    }
    return nullptr;
  }
  const MediaTrack* track = reader->asset().FirstTrack(MediaType::kAudio);
  if (!track) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "no audio track found.";
    return nullptr;
  }
  TrackOutputSettings settings;
  // ReceiveSamples takes the output to be 48 kHz frames of four bytes without checking, so this
  // format has to agree with the constants above.
  settings.format = TrackOutputFormat::kPcm;
  if (!CreateTrackOutput(reader.get(), *track, settings)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "could not add audio track as output.";
    return nullptr;
  }
  return reader;
}

// Trims whole frames at both ends. For a buffer of 4800 frames at 1 s and a range of 1.01 s to
// 1.05 s, head is 1920 bytes (480 frames) and tail 9600 bytes (2400 frames), which leaves 7680 of
// 19200 bytes, or 0.04 s.
bool PCMAudioLoader::ReceiveSamples(MediaReader* reader,
                                    const RationalNumber& start,
                                    const RationalNumber& end,
                                    PCMAudioSampleReceiverInterface& receiver) {
  const bool to_the_end = end == kEndOfMedia;
  MediaSample sample;
  while (true) {
    if (!reader->CopyNextSample(&sample)) {
      // The end of the stream; a failure shows in the reader's status.
      reader->CancelReading();
      return true;
    }
    const size_t length = sample.pcm.size() * sizeof(int16_t);
    const int64_t frames = static_cast<int64_t>(length / kBytesPerFrame);
    const RationalNumber pts(
        sample.presentation_time.value,
        static_cast<uint64_t>(sample.presentation_time.timescale));
    const RationalNumber buffer_end = pts + RationalNumber(frames, kSampleRate);
    // The buffer lies wholly before the range; one that ends exactly at start has nothing to give.
    if (buffer_end <= start)
      continue;
    // Relies on buffers arriving in time order: once one begins at or after the end, later ones
    // are not needed.
    if (!to_the_end && pts >= end) {
      reader->CancelReading();
      return true;
    }
    // Rounding down keeps the frame that start falls into: an offset of 1.5 frames skips one.
    const size_t head =
        start > pts
            ? static_cast<size_t>(FramesFloor(start - pts)) * kBytesPerFrame
            : 0;
    const size_t tail =
        !to_the_end && buffer_end > end
            ? static_cast<size_t>(FramesFloor(buffer_end - end)) *
                  kBytesPerFrame
            : 0;
    // Also keeps the unsigned subtraction below from wrapping. An empty buffer inside the range
    // ends here, as 0 >= 0.
    if (head + tail >= length)
      continue;
    const size_t count = length - head - tail;
    // The buffer only grows, so it may be longer than this block; count tells how much of it is
    // filled.
    if (scratch_.size() < count)
      scratch_.resize(count);
    const int status =
        CopyBlockBufferData(sample, head, count, scratch_.data());
    if (status != 0) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "block buffer copy failed "
                     << "(status: " << status << ")";
      reader->CancelReading();
      return false;
    }
    // The count is in bytes, not frames, and the next buffer overwrites the data.
    if (!receiver.AddSamples(scratch_.data(), static_cast<int>(count))) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "receiver failed to add "
                     << "samples spanning " << count << " bytes";
      return false;
    }
  }
}

bool PCMAudioLoader::CreateTrackOutput(MediaReader* reader,
                                       const MediaTrack& track,
                                       const TrackOutputSettings& settings) {
  return reader->SetTrackOutput(track.index, settings);
}

bool PCMAudioLoader::StartReading(MediaReader* reader) {
  return reader->StartReading();
}

int PCMAudioLoader::CopyBlockBufferData(const MediaSample& sample,
                                        size_t offset,
                                        size_t length,
                                        uint8_t* destination) {
  const size_t available = sample.pcm.size() * sizeof(int16_t);
  // Comparing with the difference avoids an overflow in offset + length, and the first test keeps
  // the difference from wrapping. With 16 bytes available, offset 12 and length 8 are refused, as
  // 8 > 4.
  if (offset > available || length > available - offset)
    return -1;
  // The cast comes before the addition because offset counts bytes, not samples.
  memcpy(destination,
         reinterpret_cast<const uint8_t*>(sample.pcm.data()) + offset, length);
  return 0;
}

}  // namespace tsq_shell::audio_video
