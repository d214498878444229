/*
 * Drives a video encoder's life around one background thread that pulls frames from a shared queue
 * and hands them to the subclass. Callers initialize, store frames and finish; the thread runs the
 * subclass's WriteFrame() until the queue reports the end or a write fails. The encoder state
 * links the two sides: it decides whether a frame is accepted and whether finishing counts as
 * success. The writer pointer has its own lock, apart from the one over the state and the frame
 * count, because finishing joins the thread while holding the writer lock.
 */
#include "shell/audio_video/encoding/video_encoder_base.h"

#include <utility>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

// Encoder ids of a capture process count from here.
constexpr int kFirstVideoId = 500000;

}  // namespace

VideoEncoderBase::FrameWriterThread::FrameWriterThread(
    int video_id,
    EncodingFrameQueue* queue,
    VideoEncoderBase* encoder)
    : video_id_(video_id), queue_(queue), encoder_(encoder) {}

// Ends in two ways: an empty answer from the queue (null data with length 0) or a failed write.
// Null data with any other length still goes to WriteFrame(), so it can count as a failure and not
// as a normal end.
void VideoEncoderBase::FrameWriterThread::Run() {
  encoder_->FrameWriterRunning();
  while (true) {
    int length = 0;
    const void* data = queue_->GetFrame(video_id_, &length);
    if (!data && length == 0)
      return;
    if (!encoder_->WriteFrame(data, length)) {
      // The frame stays in its buffer; the finish releases it.
      TSQ_LOG(ERROR) << "Failed to write video frame to video " << video_id_;
      encoder_->WriteFrameFailed();
      return;
    }
    // Only now may the buffer go: data points at the queue's frame, and WriteFrame() reads from it
    // directly.
    queue_->RemoveFrame(video_id_);
    encoder_->FrameWritten();
  }
}

VideoEncoderBase::VideoEncoderBase(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    EncodingFrameQueue* queue,
    int video_id)
    : file_io_manager_(std::move(file_io_manager)),
      video_id_(video_id),
      queue_(queue) {}

VideoEncoderBase::~VideoEncoderBase() {
  // A subclass has normally finished already. Its part of the object is gone
  // by now, so its FinishInternal() cannot run; stopping the writer at least
  // leaves no thread behind.
  core::MutexLock hold(&writer_lock_);
  if (writer_) {
    TSQ_LOG(WARNING) << "Video encoder frame writer for video " << video_id_
                     << " still running at encoder destruction time. Forcing "
                        "cancellation.";
    StopFrameWriter(kFinishStopped);
    set_encoder_state(kEncoderStopped);
  }
}

int VideoEncoderBase::StoreFrame(int frame_index,
                                 const void* data,
                                 int length) {
  const int result = FrameResultForState();
  return result != kFrameStored
             ? result
             : queue_->StoreFrame(video_id_, frame_index, data, length);
}

// When the state refuses the frame, the queue is not called and the caller's vector is left as it
// was.
int VideoEncoderBase::StoreFrameTakingPixels(int frame_index,
                                             std::vector<uint8_t>* frame,
                                             int length) {
  const int result = FrameResultForState();
  return result != kFrameStored
             ? result
             : queue_->StoreFrame(video_id_, frame_index, frame, length);
}

// kFrameStored here means only that the queue may be asked; the queue's own result is what the
// caller gets. An initialized encoder accepts frames too, since its thread may not have reached
// FrameWriterRunning() yet.
int VideoEncoderBase::FrameResultForState() {
  switch (encoder_state()) {
    case kEncoderNotInitialized:
      TSQ_LOG(ERROR) << "VideoEncoder StoreFrame called without the encoder "
                        "being properly initialized";
      return kFrameEncoderNotInitialized;
    case kEncoderFailed:
      return kFrameEncoderFailed;
    case kEncoderStopped:
    case kEncoderComplete:
      return kFrameVideoFinished;
    case kEncoderInitialized:
    case kEncoderRunning:
      break;
  }
  return kFrameStored;
}

bool VideoEncoderBase::Initialize(std::unique_ptr<EncoderOptionsBase> options) {
  if (!options || !options->IsValid()) {
    TSQ_LOG(ERROR) << "VideoEncoder Initialize passed invalid parameters";
    set_encoder_state(kEncoderFailed);
    return false;
  }
  if (encoder_state() != kEncoderNotInitialized) {
    TSQ_LOG(ERROR) << "VideoEncoder already initialized.";
    return false;
  }
  // 499999 is refused, 500000 is the first id to pass.
  if (video_id_ < kFirstVideoId) {
    TSQ_LOG(ERROR) << "VideoEncoder passed invalid video ID " << video_id_;
    set_encoder_state(kEncoderFailed);
    return false;
  }
  if (!file_io_manager_) {
    TSQ_LOG(ERROR) << "VideoEncoder Initialize failed, file IO manager is null";
    set_encoder_state(kEncoderFailed);
    return false;
  }
  if (!queue_) {
    TSQ_LOG(ERROR) << "VideoEncoder Initialize failed, frame queue is null";
    set_encoder_state(kEncoderFailed);
    return false;
  }
  if (!queue_->StartEncoding(video_id_)) {
    TSQ_LOG(ERROR) << "Failed to start encoding for video id " << video_id_;
    set_encoder_state(kEncoderFailed);
    return false;
  }
  // Stored before InitializeInternal(), which reads the path, size and frame rate through
  // options().
  options_ = std::move(options);
  if (!InitializeInternal()) {
    TSQ_LOG(ERROR) << "Encoder InitializeInternal failed for video id "
                   << video_id_;
    set_encoder_state(kEncoderFailed);
    return false;
  }

  // Set before the thread starts, because the thread's first act is to set kEncoderRunning. Set
  // afterwards, this could overwrite that, and VideoEncoder::FinishInternal() cancels the movie
  // unless the state is running.
  set_encoder_state(kEncoderInitialized);
  core::MutexLock hold(&writer_lock_);
  auto writer = std::make_unique<FrameWriterThread>(video_id_, queue_, this);
  if (!StartFrameWriter(writer.get())) {
    // Without a writer nothing would ever be written or joined: the encoder
    // fails now, and the output it prepared is abandoned.
    TSQ_LOG(ERROR) << "Failed to start the frame writer for video id "
                   << video_id_;
    // Finish() cannot do this cleanup: it takes writer_lock_, held here, and returns early while
    // writer_ is empty.
    queue_->Finish(video_id_);
    FinishInternal(kFinishFailed);
    set_encoder_state(kEncoderFailed);
    return false;
  }
  writer_ = std::move(writer);
  TSQ_LOG(INFO) << "Encoder initialized for video ID " << video_id_
                << " and file " << options_->output_path;
  return true;
}

void VideoEncoderBase::Finish(FinishType type) {
  if (encoder_state() == kEncoderNotInitialized) {
    TSQ_LOG(ERROR) << "VideoEncoder Finish() called for uninitialized encoder.";
    return;
  }
  core::MutexLock hold(&writer_lock_);
  if (!writer_) {
    TSQ_LOG(WARNING) << "Finish already called for video encoding id "
                     << video_id_;
    return;
  }
  // The thread is joined before FinishInternal(), so no WriteFrame() is in progress when the
  // output is closed. The final state waits until after it, as the subclass still looks for
  // kEncoderRunning.
  StopFrameWriter(type);
  if (!FinishInternal(type))
    set_encoder_state(kEncoderFailed);
  // A failure outlasts the requested type: after a failed write, even Finish(kFinishStopped)
  // leaves kEncoderFailed.
  if (encoder_state() != kEncoderFailed) {
    switch (type) {
      case kFinishComplete:
        set_encoder_state(kEncoderComplete);
        break;
      case kFinishFailed:
        set_encoder_state(kEncoderFailed);
        break;
      case kFinishStopped:
        set_encoder_state(kEncoderStopped);
        break;
    }
  }
}

// The caller holds writer_lock_ and has checked that writer_ is set. The queue is told of the end
// before the join, since Run() leaves its loop only on an empty answer or a failed write. For a
// complete finish the queued frames stay for the thread to write; otherwise they are dropped
// first.
void VideoEncoderBase::StopFrameWriter(FinishType type) {
  queue_->Finish(video_id_);
  if (type != kFinishComplete)
    queue_->RemoveAllFrames(video_id_);
  writer_->Join();
  writer_.reset();
  if (type == kFinishComplete) {
    // Frames queued behind one that never came are not written; their
    // buffers go back to the queue so later videos can use them.
    const int dropped = queue_->RemoveAllFrames(video_id_);
    if (dropped > 0) {
      TSQ_LOG(WARNING) << "Video " << video_id_ << " finished with " << dropped
                       << " frames queued behind a missing frame; they were "
                          "not written.";
    }
  }
}

// For a subclass's destructor, where the virtual FinishInternal() still reaches the subclass. The
// lock is released before Finish(), which takes it itself. Afterwards writer_ is empty, so the
// base destructor finds nothing to stop.
void VideoEncoderBase::CancelIfRunning() {
  bool running;
  {
    core::MutexLock hold(&writer_lock_);
    running = writer_ != nullptr;
  }
  if (running) {
    TSQ_LOG(WARNING) << "Video encoder frame writer for video " << video_id_
                     << " still running at encoder destruction time. Forcing "
                        "cancellation.";
    Finish(kFinishStopped);
  }
}

VideoEncoderBase::EncoderState VideoEncoderBase::encoder_state() {
  core::MutexLock hold(&state_lock_);
  return state_;
}

void VideoEncoderBase::set_encoder_state(EncoderState state) {
  core::MutexLock hold(&state_lock_);
  state_ = state;
}

int VideoEncoderBase::total_frames_written() {
  core::MutexLock hold(&state_lock_);
  return frames_written_;
}

void VideoEncoderBase::FrameWriterRunning() {
  set_encoder_state(kEncoderRunning);
  TSQ_LOG(INFO) << "Encoder frame writer started for id " << video_id_;
}

void VideoEncoderBase::FrameWritten() {
  core::MutexLock hold(&state_lock_);
  ++frames_written_;
}

// From here StoreFrame() answers kFrameEncoderFailed. The ended thread stays in writer_ until
// Finish() or a destructor joins it.
void VideoEncoderBase::WriteFrameFailed() {
  set_encoder_state(kEncoderFailed);
}

bool VideoEncoderBase::StartFrameWriter(FrameWriterThread* thread) {
  return thread->Start();
}

}  // namespace tsq_shell::audio_video
