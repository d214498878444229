// The queue between the capture browsers, which paint frames in any order,
// and the encoders, which must write them in frame order.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODING_FRAME_QUEUE_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODING_FRAME_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// What StoreFrame() answers, from the queue up through the encoder and the
// capture process to the capture page.
enum FrameResult : int {
  kFrameStored = 0,
  // No data, a length <= 0, or a video or encoder that is not registered.
  kFrameRejected = 1,
  // No free buffer, another video of the queue is receiving, or the frame is
  // too far ahead: try again later.
  kFrameQueueBusy = 2,
  kFrameBufferAllocationFailed = 3,
  // The video is finished, or the encoder is stopped or complete.
  kFrameVideoFinished = 4,
  // The frame's index is below the video's next frame.
  kFrameAlreadyWritten = 5,
  kFrameEncoderNotInitialized = 6,
  kFrameEncoderFailed = 7,
};

// The bytes of one BGRA frame of the size, computed in 64 bits; -1 when a
// side is not above 0 or the frame would not fit the int lengths the queue
// and the encoders use.
int BgraFrameLength(const geometry::Size& size);

// A fixed pool of reusable frame buffers in which each video's frames wait
// until they are next in line. Producers never wait: a full queue, a frame
// too far ahead or another video still receiving answer kFrameQueueBusy at
// once. Only one video receives frames at a time; the others wait until it
// is finished. Besides the number of buffers, a byte limit bounds the frames
// held at once (at least one frame is always taken, however large), so that
// large frames cannot pile up: the queue holds as many frames of a size as
// the limit takes, and keeps room for the next frame in line.
//
// Ownership: one per capture process, shared by its encoders, which borrow
// it. Threads: StoreFrame() on the capture request threads, GetFrame() and
// RemoveFrame() on an encoder's writer thread, the rest on the threads that
// finish or stop captures. One lock guards everything; GetFrame() is the only
// call that waits.
class EncodingFrameQueue {
 public:
  enum VideoStatus : int {
    kVideoStarted = 1,    // no frame stored yet
    kVideoReceiving = 2,  // at least one frame stored
    kVideoFinished = 3,   // no more frames accepted
  };

  // What the frames held at once may take by default: seven full-HD frames.
  static constexpr size_t kDefaultMaxBytes = size_t{56} << 20;

  // A number of buffers outside 1 to 20 is logged and clamped into it.
  explicit EncodingFrameQueue(int num_buffers,
                              size_t max_bytes = kDefaultMaxBytes);
  EncodingFrameQueue(const EncodingFrameQueue&) = delete;
  EncodingFrameQueue& operator=(const EncodingFrameQueue&) = delete;
  // Frees every buffer, logging when frames are still queued.
  virtual ~EncodingFrameQueue();

  // Registers a video; false when it is registered already.
  bool StartEncoding(int video_id);

  // Copies the frame's bytes into a free buffer; a FrameResult.
  int StoreFrame(int video_id, int frame_index, const void* data, int length);
  // The same, taking the frame's first `length` bytes of *frame over instead
  // of copying them: when stored, the buffer's storage and *frame's are
  // swapped, so *frame gets back what the buffer held before (the caller's
  // to reuse or free, no frame); otherwise *frame is left as it was.
  int StoreFrame(int video_id,
                 int frame_index,
                 std::vector<uint8_t>* frame,
                 int length);

  // The data and length of the video's next frame, blocking until it is
  // there. The buffer stays reserved for the caller until RemoveFrame().
  // Null and 0 when the video is not registered, or is finished and the
  // next frame is not there (frames behind a missing one are not handed
  // out).
  const void* GetFrame(int video_id, int* length);

  // Releases the buffer of the video's next frame and moves on to the frame
  // after it; false when the video is unknown or the frame was not there.
  bool RemoveFrame(int video_id);

  // Releases every buffer of a finished video and returns how many frames
  // they held. A video that is not finished keeps its frames (0).
  int RemoveAllFrames(int video_id);

  // No more frames for the video; a video not registered is ignored.
  void Finish(int video_id);

  // The bytes of buffer memory held now, and the most held at once.
  size_t bytes_held();
  size_t peak_bytes_held();
  size_t max_bytes() const { return max_bytes_; }

 protected:
  // Gives an empty buffer `size` bytes of memory, or grows a buffer's memory
  // to `size` bytes; false when there is no memory. Seams for tests.
  virtual bool AllocateBuffer(std::vector<uint8_t>* memory, size_t size);
  virtual bool ReallocateBuffer(std::vector<uint8_t>* memory, size_t size);

 private:
  struct FrameBuffer {
    int video_id = -1;
    int frame_index = -1;
    // Empty until first used; its size is the buffer's capacity.
    std::vector<uint8_t> memory;
    int length = 0;
  };

  // The checks both StoreFrame()s make (has_data: the caller's data holds
  // `length` bytes) and the free buffer the frame goes to, taken off the
  // free list into *index when the answer is stored. The lock is held.
  int TakeFreeBuffer(int video_id,
                     int frame_index,
                     bool has_data,
                     int length,
                     int* index);
  // The frame is in buffer `index`: it joins the video's frames. The lock is
  // held.
  void HoldFrame(int index, int video_id, int frame_index, int length);
  struct VideoState {
    int next_frame = 0;
    VideoStatus status = kVideoStarted;
  };

  // Puts the buffer back on the free list. The lock is held.
  void ReleaseBuffer(int index);
  // How many frames of `length` bytes may be held at once. The lock is held.
  size_t UsableBuffers(int length) const;
  // Frees the memory of free buffers while the bytes held and `incoming`
  // more would pass the limit. The lock is held.
  void TrimFreeBuffers(size_t incoming);

  core::Mutex lock_;
  // Signalled when a frame is stored, a video is finished or all of a
  // video's frames are removed.
  core::ConditionVariable frame_signal_;
  // All guarded by lock_.
  std::vector<FrameBuffer> buffers_;
  // Indices of free buffers, used as a stack.
  std::vector<int> free_buffers_;
  // Entries are added by StartEncoding() and stay.
  std::map<int, VideoState> videos_;
  const size_t max_bytes_;
  // The sum of the buffers' capacities, and its highest value.
  size_t bytes_held_ = 0;
  size_t peak_bytes_held_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_ENCODING_FRAME_QUEUE_H_
