/*
 * Runs one worker that turns raw BGRA frames into palette images. SetFrameBuffer() copies a frame
 * in from another thread and moves the state to kFrameReceived; the loop in Run() sees that, has
 * QuantizeFrame() reduce the frame and store the result through the pool, and then lists the
 * thread as available again. The state decides which side may touch the frame buffer, so it
 * changes only once the data is in place.
 */
#include "shell/audio_video/encoding/gif_frame_quantizer_thread.h"

#include <cstring>
#include <utility>

#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"
#include "shell/core/logging.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::audio_video {
namespace {

// How often a thread looks for a new frame or the end.
constexpr unsigned int kPollIntervalMs = 10;

}  // namespace

// A size whose frame length is not positive gives an empty buffer, and SetFrameBuffer() then
// refuses every frame. A dither_level of 75 is kept as 0.75.
GifFrameQuantizerThread::GifFrameQuantizerThread(
    GifFrameQuantizerThreadPool& pool,
    const geometry::Size& size,
    int max_colors,
    int dither_level)
    : pool_(pool),
      size_(size),
      frame_buffer_(BgraFrameLength(size) > 0
                        ? static_cast<size_t>(BgraFrameLength(size))
                        : 0,
                    0),
      max_colors_(max_colors),
      dithering_level_(static_cast<float>(dither_level / 100.0)) {}

GifFrameQuantizerThread::~GifFrameQuantizerThread() = default;

void GifFrameQuantizerThread::Run() {
  // The state must be kAvailable before the pool lists the thread: the frame writer may take it at
  // once, and SetFrameBuffer() refuses in any other state.
  set_thread_state(kAvailable);
  pool_.MakeThreadAvailable(this, PrivatePoolAccess());
  image_quant_ = CreateImageQuantWrapper(size_, max_colors_);
  while (true) {
    if (thread_state() == kFrameReceived) {
      set_thread_state(kQuantizing);
      if (!QuantizeFrame()) {
        // The thread stays out of the available stack: one failed frame
        // fails the whole GIF.
        pool_.SetQuantizerFailed(PrivatePoolAccess());
        return;
      }
      set_thread_state(kAvailable);
      pool_.MakeThreadAvailable(this, PrivatePoolAccess());
    } else if (last_frame_processed()) {
      return;
    }
    // Also reached after a finished frame, so a frame handed over meanwhile waits for the next
    // poll.
    core::Sleep(kPollIntervalMs);
  }
}

bool GifFrameQuantizerThread::SetFrameBuffer(const void* data,
                                             int length,
                                             int frame_index) {
  if (thread_state() != kAvailable) {
    TSQ_LOG(ERROR) << "Could not quantize GIF frame: thread not available "
                      "whennew data was sent.";
    return false;
  }
  if (!data || length <= 0 || length != BgraFrameLength(size_)) {
    TSQ_LOG(ERROR) << "Could not quantize GIF frame: the length of the "
                      "framebuffer is different from the frame resolution.";
    return false;
  }
  // The thread only polls its state while available, so the buffer is ours
  // until the state changes below.
  std::memcpy(frame_buffer_.data(), data, static_cast<size_t>(length));
  frame_index_ = frame_index;
  // Set last: the state lock makes the copied pixels and frame_index_ visible to the thread that
  // then reads kFrameReceived.
  set_thread_state(kFrameReceived);
  return true;
}

void GifFrameQuantizerThread::NotifyLastFrameProcessed() {
  core::MutexLock hold(&last_frame_lock_);
  last_frame_processed_ = true;
}

bool GifFrameQuantizerThread::last_frame_processed() const {
  core::MutexLock hold(&last_frame_lock_);
  return last_frame_processed_;
}

void GifFrameQuantizerThread::set_thread_state(ThreadState state) {
  core::MutexLock hold(&thread_state_lock_);
  thread_state_ = state;
}

GifFrameQuantizerThread::ThreadState GifFrameQuantizerThread::thread_state()
    const {
  core::MutexLock hold(&thread_state_lock_);
  return thread_state_;
}

std::unique_ptr<ImageQuantWrapper>
GifFrameQuantizerThread::CreateImageQuantWrapper(const geometry::Size& size,
                                                 int max_colors) {
  // The wrapper is given a raw pointer, so frame_buffer_ must not be resized while it lives.
  return std::make_unique<ImageQuantWrapper>(frame_buffer_.data(), size,
                                             max_colors);
}

// The swap is done in place, so this must run once per copied frame: bytes 10, 20, 30, 255 become
// 30, 20, 10, 255, and a second run would turn them back.
bool GifFrameQuantizerThread::QuantizeFrame() {
  // Frames arrive as BGRA; libimagequant reads RGBA.
  for (size_t i = 0; i + 3 < frame_buffer_.size(); i += 4)
    std::swap(frame_buffer_[i], frame_buffer_[i + 2]);

  if (!image_quant_ || !image_quant_->QuantizeImage()) {
    TSQ_LOG(ERROR) << "ImageQuant Error: Could not quantize image.";
    return false;
  }
  // libimagequant keeps the dithering level with the quantization result, so it is set after
  // quantizing and before remapping.
  if (!image_quant_->SetDitheringLevel(dithering_level_)) {
    TSQ_LOG(ERROR) << "ImageQuant Error: Could not set dithering level.";
    return false;
  }
  if (!image_quant_->WriteRemappedImage()) {
    TSQ_LOG(ERROR) << "ImageQuant Error: Could not write remapped image.";
    return false;
  }
  // Read after remapping, which can still refine libimagequant's palette; earlier colours might
  // not match the indices.
  const std::vector<GifColorType> palette =
      image_quant_->GetPaletteAsGifColorType();
  if (palette.empty()) {
    TSQ_LOG(ERROR) << "ImageQuant Error: Could not get color palette.";
    return false;
  }
  return pool_.WriteQuantizedFrame(frame_index_, palette,
                                   image_quant_->remapped_pixels(),
                                   PrivatePoolAccess());
}

}  // namespace tsq_shell::audio_video
