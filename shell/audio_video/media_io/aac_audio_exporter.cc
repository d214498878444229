#include "shell/audio_video/media_io/aac_audio_exporter.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/media/media_writer.h"
#include "platform/temp_files/owned_temp_names.h"
#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {
namespace {

namespace media = tsq_platform::media;

constexpr int kSampleRate = 48000;
// How much sound may wait for the encoding thread before WriteSamples waits:
// one mixing window, so that the next window is mixed while this one is
// encoded.
constexpr int64_t kMaxQueuedFrames = 30 * kSampleRate;
// How many hidden names are tried before giving up on the folder.
constexpr int kTemporaryNameAttempts = 16;

// The end of the AAC file made before it is renamed into place; the writer
// chooses the container by it.
constexpr char kTemporaryExtension[] = ".m4a";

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

// A hidden name in the folder of path that nothing uses yet, named after
// this process. The ones a killed export left in that folder go first.
std::string HiddenNameBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  tsq_temp_files::RemoveStaleOwnedTemps(folder.empty() ? "." : folder,
                                        tsq_temp_files::StaleItems::kFiles,
                                        kTemporaryExtension);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate =
        folder + tsq_temp_files::OwnedTempName(name, kTemporaryExtension);
    struct stat info;
    if (lstat(candidate.c_str(), &info) != 0 && errno == ENOENT)
      return candidate;
  }
  return std::string();
}

}  // namespace

// Appends queued blocks of interleaved samples to the writer's AAC input, in
// order, until it is stopped or an append fails. Made, started, drained and
// stopped by the exporter's calling thread; between Start() and the join in
// Stop() only this thread touches the writer.
class AACAudioExporter::EncodingThread : public core::Thread {
 public:
  // writer is not owned and must outlive the thread.
  EncodingThread(media::MediaWriter* writer, int input)
      : writer_(writer), input_(input) {}
  ~EncodingThread() override = default;

  // Interleaves count frames into a queued block. Waits while the queue is
  // full. False, with the reason in *failure, once an append has failed.
  bool Queue(const int16_t* left,
             const int16_t* right,
             int count,
             std::string* failure) {
    std::vector<int16_t> block;
    {
      core::MutexLock lock(&mutex_);
      while (!failed_ && queued_frames_ > 0 &&
             queued_frames_ + count > kMaxQueuedFrames) {
        room_signal_.Wait(&mutex_);
      }
      if (failed_) {
        *failure = failure_;
        return false;
      }
      if (!spare_blocks_.empty()) {
        block = std::move(spare_blocks_.back());
        spare_blocks_.pop_back();
      }
    }
    block.resize(2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      block[2 * i] = left[i];
      block[2 * i + 1] = right[i];
    }
    core::MutexLock lock(&mutex_);
    queued_frames_ += count;
    queue_.push_back(std::move(block));
    work_signal_.SignalOne();
    return true;
  }

  // Waits until every queued block is appended. False, with the reason in
  // *failure, when an append failed.
  bool Drain(std::string* failure) {
    core::MutexLock lock(&mutex_);
    while (!failed_ && (queued_frames_ > 0 || appending_))
      room_signal_.Wait(&mutex_);
    if (failed_)
      *failure = failure_;
    return !failed_;
  }

  // Ends the thread, dropping blocks not yet appended, and joins it.
  void Stop() {
    {
      core::MutexLock lock(&mutex_);
      stopping_ = true;
      work_signal_.SignalOne();
    }
    Join();
  }

  void Run() override {
    core::MutexLock lock(&mutex_);
    for (;;) {
      while (!stopping_ && queue_.empty())
        work_signal_.Wait(&mutex_);
      if (stopping_)
        return;
      std::vector<int16_t> block = std::move(queue_.front());
      queue_.pop_front();
      appending_ = true;
      mutex_.Unlock();
      const int frames = static_cast<int>(block.size() / 2);
      std::string failure;
      // The writer is synchronous: an input that does not take data now
      // never will, so there is nothing to wait for.
      if (!writer_->ReadyForData(input_))
        failure = "timed out waiting to be ready for input";
      else if (!writer_->AppendAudioSamples(input_, block.data(), frames))
        failure = "could not append samples. " + writer_->error();
      mutex_.Lock();
      appending_ = false;
      queued_frames_ -= frames;
      spare_blocks_.push_back(std::move(block));
      if (!failure.empty()) {
        failed_ = true;
        failure_ = failure;
        queue_.clear();
        queued_frames_ = 0;
      }
      room_signal_.SignalAll();
      if (failed_)
        return;
    }
  }

 private:
  media::MediaWriter* const writer_;
  const int input_;

  core::Mutex mutex_;
  // Signalled to the encoding thread: a block was queued, or it should stop.
  core::ConditionVariable work_signal_;
  // Signalled to the caller: a block was appended or an append failed.
  core::ConditionVariable room_signal_;
  // Guarded by mutex_.
  std::deque<std::vector<int16_t>> queue_;
  int64_t queued_frames_ = 0;
  bool appending_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::string failure_;
  // Appended blocks, kept for reuse so that steady writing allocates nothing.
  std::vector<std::vector<int16_t>> spare_blocks_;
};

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

  temporary_path_ = HiddenNameBeside(path);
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
  encoder_ = std::make_unique<EncodingThread>(writer_.get(), input_);
  if (!encoder_->Start()) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "could not start the encoding thread";
    encoder_.reset();
    Abandon();
    return false;
  }
  return true;
}

bool AACAudioExporter::WriteSamplesInternal(const int16_t* left,
                                            const int16_t* right,
                                            int count) {
  if (!encoder_) {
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
  std::string failure;
  if (!encoder_->Queue(left, right, count, &failure)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << failure;
    return false;
  }
  return true;
}

bool AACAudioExporter::Finish() {
  if (!writer_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "cannot finish export that never started.";
    return false;
  }
  std::string failure;
  if (!encoder_->Drain(&failure))
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << failure;
  encoder_->Stop();
  encoder_.reset();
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
  if (encoder_) {
    encoder_->Stop();
    encoder_.reset();
  }
  // An unfinished writer removes its own partial file; the hidden name is
  // only taken once the writer completes.
  if (writer_) {
    writer_->CancelWriting();
    writer_.reset();
  }
  temporary_path_.clear();
}

}  // namespace tsq_shell::audio_video
