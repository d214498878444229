// The base of every encoder of captured frames (the H.264 movie encoder and
// the GIF encoder).
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_BASE_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_BASE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/audio_video/encoding/encoder_options_base.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// Owns an encoder's options and state, registers its video with the frame
// queue and runs one frame-writer thread that takes the frames in order and
// hands each to the subclass's WriteFrame(). The subclass supplies the three
// platform operations:
//  - InitializeInternal() prepares the output from the options before any
//    frame is written;
//  - WriteFrame() runs on the writer thread only, once per frame in frame
//    order, with exactly the bytes stored for that frame (a BGRA picture of
//    the options' size);
//  - FinishInternal(type) runs after the writer thread has ended and closes
//    (complete) or abandons (failed, stopped) the output.
// Every subclass destructor first calls CancelIfRunning().
//
// Ownership: the capture process owns its encoders; the frame queue is
// borrowed from it and must outlive the encoder. Threads: Initialize() on
// the thread that starts a capture, StoreFrame() on capture request threads,
// Finish() and destruction on the threads that finish or stop captures. The
// state lock is taken only for short reads and writes; the writer lock is
// held through the whole of Finish(), including the join. Both are
// recursive, and the state lock is never held while taking the writer lock.
class VideoEncoderBase {
 public:
  enum EncoderState : int {
    kEncoderNotInitialized = 0,
    kEncoderInitialized = 1,
    kEncoderRunning = 2,  // the frame writer has started
    kEncoderFailed = 3,
    kEncoderStopped = 4,
    kEncoderComplete = 5,
  };

  enum FinishType : int {
    kFinishComplete = 0,
    kFinishFailed = 1,
    kFinishStopped = 2,
  };

  // Takes the video's frames from the queue in order and hands them to the
  // encoder. Joinable; owned by the encoder between Initialize() and
  // Finish().
  class FrameWriterThread : public core::Thread {
   public:
    FrameWriterThread(int video_id,
                      EncodingFrameQueue* queue,
                      VideoEncoderBase* encoder);
    void Run() override;

   private:
    const int video_id_;
    EncodingFrameQueue* const queue_;
    VideoEncoderBase* const encoder_;
  };

  VideoEncoderBase(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                   EncodingFrameQueue* queue,
                   int video_id);
  VideoEncoderBase(const VideoEncoderBase&) = delete;
  VideoEncoderBase& operator=(const VideoEncoderBase&) = delete;
  // Stops a writer thread a subclass left running, without the subclass's
  // FinishInternal(), then drops the options and the file manager.
  virtual ~VideoEncoderBase();

  // A FrameResult: the queue's answer while the encoder is initialized or
  // running, else what its state says.
  virtual int StoreFrame(int frame_index, const void* data, int length);
  // The same, letting the queue take the frame's memory (see
  // EncodingFrameQueue::StoreFrame).
  int StoreFrameTakingPixels(int frame_index,
                             std::vector<uint8_t>* frame,
                             int length);

  // Takes the options over, registers the video and starts the frame
  // writer. False, with the state failed (or unchanged for an encoder that
  // was initialized before), on any failure.
  bool Initialize(std::unique_ptr<EncoderOptionsBase> options);

  // Ends the video: with kFinishComplete the writer first writes every frame
  // still queued in order; otherwise queued frames are dropped. Blocks until
  // the writer thread has ended and the output is closed. Called only while
  // no frame can be stored into the same queue.
  void Finish(FinishType type);

  // Under the state lock.
  EncoderState encoder_state();
  void set_encoder_state(EncoderState state);
  int total_frames_written();

  // Finishes as stopped when the writer thread still runs. The first thing
  // every subclass destructor does.
  void CancelIfRunning();

  // For the frame writer: the thread has started (state running), a frame
  // has been written, writing a frame failed (state failed).
  void FrameWriterRunning();
  void FrameWritten();
  void WriteFrameFailed();

  int video_id() const { return video_id_; }
  // Null before Initialize() has taken options over. Not changed after.
  const EncoderOptionsBase* options() const { return options_.get(); }

 protected:
  virtual bool InitializeInternal() = 0;
  virtual bool FinishInternal(FinishType type) = 0;
  virtual bool WriteFrame(const void* data, int length) = 0;

  // Starts the writer thread; a seam for tests of a thread that cannot start.
  virtual bool StartFrameWriter(FrameWriterThread* thread);

  const scoped_refptr<file_io::FileIOManagerBase>& file_io_manager() const {
    return file_io_manager_;
  }

 private:
  // kFrameStored when the state lets frames through to the queue, else the
  // answer the state gives.
  int FrameResultForState();
  // Steps shared by Finish() and the destructor: no more frames, drops
  // queued ones unless the type is complete, joins and deletes the writer.
  // The writer lock is held and a writer exists.
  void StopFrameWriter(FinishType type);

  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;

  core::Mutex state_lock_;
  EncoderState state_ = kEncoderNotInitialized;  // Guarded by state_lock_.
  int frames_written_ = 0;                       // Guarded by state_lock_.

  const int video_id_;
  EncodingFrameQueue* const queue_;  // Not owned.

  core::Mutex writer_lock_;
  std::unique_ptr<FrameWriterThread> writer_;  // Guarded by writer_lock_.

  std::unique_ptr<EncoderOptionsBase> options_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_VIDEO_ENCODER_BASE_H_
