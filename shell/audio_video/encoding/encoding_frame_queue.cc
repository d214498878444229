#include "shell/audio_video/encoding/encoding_frame_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  buffers_.resize(num_buffers);
  for (int i = 0; i < num_buffers; ++i)
    free_buffers_.push_back(i);
}

EncodingFrameQueue::~EncodingFrameQueue() {
  if (free_buffers_.size() < buffers_.size())
    TSQ_LOG(ERROR) << "EncodingFrameQueue destroyed with buffers still in the "
                      "queue";
  for (FrameBuffer& buffer : buffers_)
    free(buffer.data);
}

bool EncodingFrameQueue::StartEncoding(int video_id) {
  core::MutexLock hold(&lock_);
  return videos_.emplace(video_id, VideoState()).second;
}

int EncodingFrameQueue::StoreFrame(int video_id,
                                   int frame_index,
                                   const void* data,
                                   int length) {
  core::MutexLock hold(&lock_);
  if (!data || length <= 0) {
    TSQ_LOG(ERROR) << "Invalid parameters passed to StoreFrame";
    return kFrameRejected;
  }
  auto video = videos_.find(video_id);
  if (video == videos_.end()) {
    TSQ_LOG(ERROR) << "Unknown video ID passed to StoreFrame: " << video_id;
    return kFrameRejected;
  }
  const size_t usable = UsableBuffers(length);
  if (buffers_.size() - free_buffers_.size() >= usable)
    return kFrameQueueBusy;
  VideoState& state = video->second;
  if (state.status == kVideoFinished)
    return kFrameVideoFinished;
  for (const auto& [id, other] : videos_) {
    if (id != video_id && other.status == kVideoReceiving)
      return kFrameQueueBusy;
  }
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
  for (size_t i = 0; i < free_buffers_.size(); ++i) {
    const FrameBuffer& candidate = buffers_[free_buffers_[i]];
    if (candidate.capacity >= length) {
      pick = i;
      break;
    }
    if (candidate.data && !buffers_[free_buffers_[pick]].data)
      pick = i;
  }
  const int index = free_buffers_[pick];
  free_buffers_.erase(free_buffers_.begin() + static_cast<ptrdiff_t>(pick));
  FrameBuffer& buffer = buffers_[index];
  if (!buffer.data || buffer.capacity < length) {
    TrimFreeBuffers(static_cast<size_t>(length - buffer.capacity));
    void* memory = buffer.data ? ReallocateBuffer(buffer.data, length)
                               : AllocateBuffer(static_cast<size_t>(length));
    if (!memory) {
      TSQ_LOG(ERROR) << "EncodingFrameQueue failed to create a buffer of "
                        "length "
                     << length;
      free(buffer.data);
      bytes_held_ -= static_cast<size_t>(buffer.capacity);
      buffer.data = nullptr;
      buffer.capacity = 0;
      free_buffers_.push_back(index);
      return kFrameBufferAllocationFailed;
    }
    bytes_held_ += static_cast<size_t>(length - buffer.capacity);
    buffer.data = memory;
    buffer.capacity = length;
    peak_bytes_held_ = std::max(peak_bytes_held_, bytes_held_);
  }
  std::memcpy(buffer.data, data, length);
  buffer.video_id = video_id;
  buffer.frame_index = frame_index;
  buffer.length = length;
  if (state.status == kVideoStarted)
    state.status = kVideoReceiving;
  frame_signal_.SignalAll();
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
        return buffer.data;
      }
    }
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
  return std::clamp<size_t>(fit, 1, buffers_.size());
}

void EncodingFrameQueue::TrimFreeBuffers(size_t incoming) {
  for (int index : free_buffers_) {
    if (bytes_held_ + incoming <= max_bytes_)
      return;
    FrameBuffer& buffer = buffers_[index];
    if (!buffer.data)
      continue;
    free(buffer.data);
    bytes_held_ -= static_cast<size_t>(buffer.capacity);
    buffer.data = nullptr;
    buffer.capacity = 0;
  }
}

void* EncodingFrameQueue::AllocateBuffer(size_t size) {
  return malloc(size);
}

void* EncodingFrameQueue::ReallocateBuffer(void* buffer, size_t size) {
  return realloc(buffer, size);
}

void EncodingFrameQueue::ReleaseBuffer(int index) {
  FrameBuffer& buffer = buffers_[index];
  buffer.video_id = -1;
  buffer.frame_index = -1;
  buffer.length = 0;
  free_buffers_.push_back(index);
}

}  // namespace tsq_shell::audio_video
