#include "shell/audio_video/media_io/aac_audio_exporter.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <system_error>
#include <utility>

#include "platform/media/media_writer.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;

constexpr int kSampleRate = 48000;
// How many hidden names are tried before giving up on the folder.
constexpr int kTemporaryNameAttempts = 16;

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Why the thing at path may not be replaced: a folder, or anything else that
// is not a file or a link. Empty when it may be, or when nothing is there.
std::string ReasonNotToReplace(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return std::string();
  if (S_ISDIR(info.st_mode))
    return path + " is a folder";
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
    return path + " is not a plain file";
  return std::string();
}

// A hidden name in the folder of path that nothing uses yet.
std::string HiddenNameBeside(const std::string& path, std::mt19937_64& random) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    char suffix[20];
    snprintf(suffix, sizeof(suffix), "%016llx",
             static_cast<unsigned long long>(random()));
    std::string candidate = folder + "." + name + "." + suffix + ".m4a";
    struct stat info;
    if (lstat(candidate.c_str(), &info) != 0 && errno == ENOENT)
      return candidate;
  }
  return std::string();
}

}  // namespace

AACAudioExporter::AACAudioExporter() = default;

AACAudioExporter::~AACAudioExporter() {
  Abandon();
}

bool AACAudioExporter::StartInternal() {
  const std::string path = output_path();
  // Only a file is ever replaced, and only once the new one is complete.
  const std::string reason = ReasonNotToReplace(path);
  if (!reason.empty()) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "cannot delete existing file. "
                   << reason;
    return false;
  }

  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^
                         static_cast<uint64_t>(getpid()));
  temporary_path_ = HiddenNameBeside(path, random);
  std::string error;
  if (temporary_path_.empty()) {
    error = "no free file name beside " + path;
  } else {
    writer_ = CreateWriter(temporary_path_, &error);
  }
  if (!writer_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "cannot create writer. "
                   << error;
    temporary_path_.clear();
    return false;
  }

  media::AacAudioSettings settings;
  settings.sample_rate = kSampleRate;
  settings.bit_rate = bitrate();
  input_ = writer_->AddAacAudioInput(settings);
  if (input_ < 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "writer input creation failed. "
                   << writer_->error();
    Abandon();
    return false;
  }
  if (!writer_->StartWriting()) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "asset writer could not start. "
                   << "Status: " << writer_->status() << ". "
                   << writer_->error();
    Abandon();
    return false;
  }
  return true;
}

bool AACAudioExporter::WriteSamplesInternal(const int16_t* left,
                                            const int16_t* right,
                                            int count) {
  if (!writer_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "cannot add samples to an export that has not started";
    return false;
  }
  if (!left || !right || count <= 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "invalid WriteSamples arguments."
                   << static_cast<const void*>(left) << " "
                   << static_cast<const void*>(right) << " " << count;
    return false;
  }
  const size_t values = 2 * static_cast<size_t>(count);
  if (interleaved_samples_.size() < values)
    interleaved_samples_.resize(values);
  for (int i = 0; i < count; ++i) {
    interleaved_samples_[2 * i] = left[i];
    interleaved_samples_[2 * i + 1] = right[i];
  }
  // The writer is synchronous: an input that does not take data now never
  // will, so there is nothing to wait for.
  if (!writer_->ReadyForData(input_)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "timed out waiting to be ready for input";
    return false;
  }
  if (!writer_->AppendAudioSamples(input_, interleaved_samples_.data(),
                                   count)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "could not append samples. "
                   << writer_->error();
    return false;
  }
  frames_written_ += count;
  return true;
}

bool AACAudioExporter::Finish() {
  if (!writer_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "cannot finish export that never started.";
    return false;
  }
  writer_->MarkAsFinished(input_);
  if (writer_->status() == media::kWriterStatusWriting)
    writer_->FinishWriting();
  const media::WriterStatus status = writer_->status();
  if (status != media::kWriterStatusCompleted) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "finalization failed (status "
                   << status << ") " << writer_->error();
    Abandon();
    return false;
  }
  writer_.reset();
  // Replaces a file or a link at the path in one step; a folder that
  // appeared there meanwhile makes the rename fail and stays.
  if (rename(temporary_path_.c_str(), output_path()) != 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "cannot replace existing file. "
                   << ErrnoText(errno);
    unlink(temporary_path_.c_str());
    temporary_path_.clear();
    return false;
  }
  temporary_path_.clear();
  return true;
}

std::unique_ptr<media::MediaWriter> AACAudioExporter::CreateWriter(
    const std::string& path,
    std::string* error) {
  return media::CreateMediaWriter(path, media::ContainerFormat::kAppleM4A,
                                  error);
}

void AACAudioExporter::Abandon() {
  // An unfinished writer removes its own partial file; the hidden name is
  // only taken once the writer completes.
  if (writer_) {
    writer_->CancelWriting();
    writer_.reset();
  }
  temporary_path_.clear();
}

}  // namespace tsq_shell::audio_video
