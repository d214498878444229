/*
 * Passes frames that arrive in any order to a writer in index order, through a fixed set of
 * buffers under one lock. Once a video is registered, both StoreFrame() overloads reserve a buffer
 * with TakeFreeBuffer(), fill it and publish it with HoldFrame(), which wakes GetFrame(). The
 * writer alternates GetFrame() and RemoveFrame(); the latter advances next_frame and with it the
 * window of accepted indices. Finish() ends storing, and only then does RemoveAllFrames() reclaim
 * what is left. Code that changes the size of a buffer's memory must adjust bytes_held_ too.
 */
#include "shell/audio_video/encoding/encoding_frame_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int kMinBuffers = 1;
constexpr int kMaxBuffers = 20;
// The longest the writer sleeps before it looks again, so it notices a
// finish within half a second even without a signal.
constexpr int kFrameWaitMs = 500;

}  // namespace

int BgraFrameLength(const geometry::Size& size) {
  if (size.width <= 0 || size.height <= 0)
    return -1;
  // Two ints multiply safely in 64 bits; the factor 4 is applied only to a
  // count that can take it.
  const int64_t pixels = int64_t{size.width} * size.height;
  // 32768 x 16384 is 536870912 pixels, one more than INT_MAX / 4, and gives -1; 32767 x 16384
  // still fits, with 2147418112 bytes.
  return pixels > INT_MAX / 4 ? -1 : static_cast<int>(pixels * 4);
}

EncodingFrameQueue::EncodingFrameQueue(int num_buffers, size_t max_bytes)
    : max_bytes_(max_bytes) {
  if (num_buffers < kMinBuffers || num_buffers > kMaxBuffers) {
    TSQ_LOG(WARNING) << "Specified number of frame buffers is outside of the "
                        "allowed range. num_buffers="
                     << num_buffers;
    num_buffers = num_buffers < kMinBuffers ? kMinBuffers : kMaxBuffers;
  }
  // Sized once and not resized later, so buffer indices and the pointers GetFrame() returns stay
  // good.
  buffers_.resize(num_buffers);
  for (int i = 0; i < num_buffers; ++i)
    free_buffers_.push_back(i);
}

EncodingFrameQueue::~EncodingFrameQueue() {
  if (free_buffers_.size() < buffers_.size())
    TSQ_LOG(ERROR) << "EncodingFrameQueue destroyed with buffers still in the "
                      "queue";
}

bool EncodingFrameQueue::StartEncoding(int video_id) {
  core::MutexLock hold(&lock_);
  // emplace() leaves an existing entry alone, so a repeated start does not reset next_frame or
  // reopen a finished video.
  return videos_.emplace(video_id, VideoState()).second;
}

int EncodingFrameQueue::TakeFreeBuffer(int video_id,
                                       int frame_index,
                                       bool has_data,
                                       int length,
                                       int* index) {
  if (!has_data || length <= 0) {
    TSQ_LOG(ERROR) << "Invalid parameters passed to StoreFrame";
    return kFrameRejected;
  }
  auto video = videos_.find(video_id);
  if (video == videos_.end()) {
    TSQ_LOG(ERROR) << "Unknown video ID passed to StoreFrame: " << video_id;
    return kFrameRejected;
  }
  const size_t usable = UsableBuffers(length);
  // Counts the buffers in use by all videos. Passing this check also means the free list is not
  // empty, which the pick below relies on.
  if (buffers_.size() - free_buffers_.size() >= usable)
    return kFrameQueueBusy;
  VideoState& state = video->second;
  if (state.status == kVideoFinished)
    return kFrameVideoFinished;
  // A video that is only started does not block others; the first one to store a frame takes the
  // queue until it is finished.
  for (const auto& [id, other] : videos_) {
    if (id != video_id && other.status == kVideoReceiving)
      return kFrameQueueBusy;
  }
  // Negative indices end here too, since next_frame starts at 0.
  if (frame_index < state.next_frame)
    return kFrameAlreadyWritten;
  // Frames up to the usable count ahead are taken, so that whatever arrives
  // first there is always room for the next frame in line. In 64 bits:
  // next_frame + the count may pass INT_MAX.
  if (int64_t{frame_index} >=
      int64_t{state.next_frame} + static_cast<int64_t>(usable)) {
    return kFrameQueueBusy;
  }

  // A free buffer that holds the frame already is reused; else one that has
  // memory grows, before an empty one is given memory.
  size_t pick = free_buffers_.size() - 1;
  // The first buffer that is large enough wins. Failing that, the top of the stack stays the
  // choice if it has memory, otherwise the first buffer that has some; an empty one is picked only
  // when all free ones are empty.
  for (size_t i = 0; i < free_buffers_.size(); ++i) {
    const FrameBuffer& candidate = buffers_[free_buffers_[i]];
    if (candidate.memory.size() >= static_cast<size_t>(length)) {
      pick = i;
      break;
    }
    if (!candidate.memory.empty() &&
        buffers_[free_buffers_[pick]].memory.empty()) {
      pick = i;
    }
  }
  *index = free_buffers_[pick];
  free_buffers_.erase(free_buffers_.begin() + static_cast<ptrdiff_t>(pick));
  return kFrameStored;
}

// Callers update bytes_held_ first, because the peak is taken from it here. TakeFreeBuffer() has
// found the video, so the lookup adds no entry.
void EncodingFrameQueue::HoldFrame(int index,
                                   int video_id,
                                   int frame_index,
                                   int length) {
  FrameBuffer& buffer = buffers_[index];
  buffer.video_id = video_id;
  buffer.frame_index = frame_index;
  buffer.length = length;
  peak_bytes_held_ = std::max(peak_bytes_held_, bytes_held_);
  VideoState& state = videos_[video_id];
  if (state.status == kVideoStarted)
    state.status = kVideoReceiving;
  frame_signal_.SignalAll();
}

int EncodingFrameQueue::StoreFrame(int video_id,
                                   int frame_index,
                                   const void* data,
                                   int length) {
  core::MutexLock hold(&lock_);
  int index = -1;
  const int result =
      TakeFreeBuffer(video_id, frame_index, data != nullptr, length, &index);
  if (result != kFrameStored)
    return result;
  FrameBuffer& buffer = buffers_[index];
  const size_t capacity = buffer.memory.size();
  if (capacity < static_cast<size_t>(length)) {
    // The chosen buffer is already off the free list, so trimming cannot take its memory. With a
    // limit of 100 and three idle buffers of 32, a frame of 150 needs 118 more: the other two are
    // freed, and 32 + 118 leaves 150 held.
    TrimFreeBuffers(static_cast<size_t>(length) - capacity);
    const bool allocated = capacity > 0
                               ? ReallocateBuffer(&buffer.memory, length)
                               : AllocateBuffer(&buffer.memory, length);
    if (!allocated) {
      TSQ_LOG(ERROR) << "EncodingFrameQueue failed to create a buffer of "
                        "length "
                     << length;
      // Dropping the old memory as well makes the buffer plainly empty, so subtracting its former
      // capacity keeps the sum right.
      std::vector<uint8_t>().swap(buffer.memory);
      bytes_held_ -= capacity;
      free_buffers_.push_back(index);
      return kFrameBufferAllocationFailed;
    }
    bytes_held_ += static_cast<size_t>(length) - capacity;
  }
  std::memcpy(buffer.memory.data(), data, length);
  HoldFrame(index, video_id, frame_index, length);
  return kFrameStored;
}

int EncodingFrameQueue::StoreFrame(int video_id,
                                   int frame_index,
                                   std::vector<uint8_t>* frame,
                                   int length) {
  core::MutexLock hold(&lock_);
  int index = -1;
  const bool has_data =
      frame && length > 0 && frame->size() >= static_cast<size_t>(length);
  const int result =
      TakeFreeBuffer(video_id, frame_index, has_data, length, &index);
  if (result != kFrameStored)
    return result;
  FrameBuffer& buffer = buffers_[index];
  const size_t capacity = buffer.memory.size();
  if (frame->size() > capacity)
    TrimFreeBuffers(frame->size() - capacity);
  // Counts the whole vector, not just the frame: 40 bytes taken over with a length of 32 add 40.
  bytes_held_ = bytes_held_ - capacity + frame->size();
  buffer.memory.swap(*frame);
  HoldFrame(index, video_id, frame_index, length);
  return kFrameStored;
}

const void* EncodingFrameQueue::GetFrame(int video_id, int* length) {
  *length = 0;
  core::MutexLock hold(&lock_);
  while (true) {
    auto video = videos_.find(video_id);
    if (video == videos_.end()) {
      TSQ_LOG(ERROR) << "GetFrame called for a video that was not started.";
      return nullptr;
    }
    for (const FrameBuffer& buffer : buffers_) {
      if (buffer.video_id == video_id &&
          buffer.frame_index == video->second.next_frame) {
        *length = buffer.length;
        // The lock is released on return, but the data stays put because a buffer off the free
        // list is not refilled. The pointer is good until RemoveFrame() or RemoveAllFrames()
        // releases the buffer.
        return buffer.memory.data();
      }
    }
    // Checked after the search, so frames stored before the finish are still handed out.
    if (video->second.status == kVideoFinished)
      return nullptr;
    frame_signal_.WaitWithTimeout(&lock_, kFrameWaitMs);
  }
}

bool EncodingFrameQueue::RemoveFrame(int video_id) {
  core::MutexLock hold(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end()) {
    TSQ_LOG(ERROR) << "Attempted to remove next frame for video " << video_id
                   << " which is unknown.";
    return false;
  }
  bool released = false;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].video_id == video_id &&
        buffers_[i].frame_index == video->second.next_frame) {
      ReleaseBuffer(static_cast<int>(i));
      released = true;
    }
  }
  // Advances once even if several buffers held this index, as storing does not refuse an index
  // that is already waiting.
  if (released)
    ++video->second.next_frame;
  return released;
}

int EncodingFrameQueue::RemoveAllFrames(int video_id) {
  core::MutexLock hold(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end())
    return 0;
  if (video->second.status != kVideoFinished) {
    TSQ_LOG(ERROR) << "RemoveAllFrames called on encoding buffer queue for an "
                      "unfinished video. No frames were removed.";
    return 0;
  }
  int removed = 0;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].video_id == video_id) {
      ReleaseBuffer(static_cast<int>(i));
      ++removed;
    }
  }
  frame_signal_.SignalAll();
  return removed;
}

void EncodingFrameQueue::Finish(int video_id) {
  core::MutexLock hold(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end())
    return;
  // Nothing sets the status back. Frames already queued keep their buffers until they are removed.
  video->second.status = kVideoFinished;
  frame_signal_.SignalAll();
}

size_t EncodingFrameQueue::bytes_held() {
  core::MutexLock hold(&lock_);
  return bytes_held_;
}

size_t EncodingFrameQueue::peak_bytes_held() {
  core::MutexLock hold(&lock_);
  return peak_bytes_held_;
}

size_t EncodingFrameQueue::UsableBuffers(int length) const {
  const size_t fit = max_bytes_ / static_cast<size_t>(length);
  // A limit of 100 takes 3 frames of 32; for a frame of 150 the quotient 0 is raised to 1. The
  // length must be above 0, which TakeFreeBuffer() checks before the division.
  return std::clamp<size_t>(fit, 1, buffers_.size());
}

void EncodingFrameQueue::TrimFreeBuffers(size_t incoming) {
  for (int index : free_buffers_) {
    if (bytes_held_ + incoming <= max_bytes_)
      return;
    FrameBuffer& buffer = buffers_[index];
    if (buffer.memory.empty())
      continue;
    bytes_held_ -= buffer.memory.size();
    // Swapping with a temporary gives the memory back, which clear() would not; the index stays on
    // the free list as an empty buffer.
    std::vector<uint8_t>().swap(buffer.memory);
  }
}

namespace {

// Sizes memory to size bytes; false when there is no memory.
bool ResizeMemory(std::vector<uint8_t>* memory, size_t size) {
  try {
    memory->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool EncodingFrameQueue::AllocateBuffer(std::vector<uint8_t>* memory,
                                        size_t size) {
  return ResizeMemory(memory, size);
}

bool EncodingFrameQueue::ReallocateBuffer(std::vector<uint8_t>* memory,
                                          size_t size) {
  return ResizeMemory(memory, size);
}

// Keeps the memory for the next frame, so bytes_held_ does not change. Resetting the ids stops the
// searches by video from matching the buffer and releasing it twice.
void EncodingFrameQueue::ReleaseBuffer(int index) {
  FrameBuffer& buffer = buffers_[index];
  buffer.video_id = -1;
  buffer.frame_index = -1;
  buffer.length = 0;
  free_buffers_.push_back(index);
}

}  // namespace tsq_shell::audio_video
