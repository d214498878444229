/*
 * Starts the quantizer threads, hands out idle ones and collects their results in the GIF's
 * saved-image table. For each frame the caller takes a thread with GetAvailableThread(), adds a
 * slot with MakeSavedImage() and passes the slot's index along with the frame; the thread then
 * calls WriteQuantizedFrame() and lists itself again through MakeThreadAvailable(). A failure flag
 * set by a thread stops the hand-out, and StopThreads() ends and deletes them all.
 */
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

GifFrameQuantizerThreadPool::GifFrameQuantizerThreadPool(GifFileType& gif_file)
    : gif_file_(gif_file) {}

GifFrameQuantizerThreadPool::~GifFrameQuantizerThreadPool() {
  // The qualified name makes plain that no override runs from a destructor. After an earlier
  // finish the thread list is empty, so nothing is left to stop.
  GifFrameQuantizerThreadPool::FinishAllQuantization();
}

bool GifFrameQuantizerThreadPool::CreateAndStartThreads(
    int count,
    const geometry::Size& size,
    int max_colors,
    int dither_level) {
  if (count < 1) {
    TSQ_LOG(ERROR)
        << "Could not create quantizer threads: invalid number of threads "
        << count;
    return false;
  }
  if (size.width < 1 || size.height < 1 || BgraFrameLength(size) <= 0) {
    TSQ_LOG(ERROR) << "Could not create quantizer threads: invalid GIF size "
                   << "width: " << size.width << "height: " << size.height;
    return false;
  }
  // A negative level becomes a huge unsigned value, -1 for instance 4294967295, so one comparison
  // refuses both ends.
  if (static_cast<unsigned>(dither_level) > 100) {
    TSQ_LOG(ERROR)
        << "Could not create quantizer threads: invalid dither level "
        << dither_level;
    return false;
  }
  if (!threads_.empty()) {
    TSQ_LOG(ERROR) << "Could not create quantizer threads: threads have been "
                      "allocated.";
    return false;
  }

  // Every thread exists and is listed before the first one starts: a started
  // thread looks itself up in the list.
  std::vector<std::unique_ptr<GifFrameQuantizerThread>> threads;
  // The list is local until complete, so a thread that cannot be made leaves the pool empty and
  // destroys those already made.
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<GifFrameQuantizerThread> thread =
        CreateFrameQuantizer(size, max_colors, dither_level);
    if (!thread) {
      TSQ_LOG(ERROR) << "Could not create quantizer threads: thread " << i
                     << " could not be made.";
      return false;
    }
    threads.push_back(std::move(thread));
  }
  {
    core::MutexLock hold(&pool_lock_);
    threads_ = std::move(threads);
  }
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (!StartQuantizerThread(threads_[i].get())) {
      TSQ_LOG(ERROR) << "Could not create quantizer threads: thread " << i
                     << " could not be started.";
      // If thread 2 of 4 does not start, i is 2: threads 0 and 1 are told to end and joined, then
      // all four are deleted, which leaves the list empty for another attempt.
      StopThreads(i);
      return false;
    }
  }
  return true;
}

GifFrameQuantizerThread* GifFrameQuantizerThreadPool::GetAvailableThread() {
  core::MutexLock hold(&pool_lock_);
  if (Failed() || available_threads_.empty())
    return nullptr;
  GifFrameQuantizerThread* thread = available_threads_.back();
  // Popping under the lock keeps a thread from being handed out twice; it comes back only through
  // MakeThreadAvailable().
  available_threads_.pop_back();
  return thread;
}

bool GifFrameQuantizerThreadPool::FinishAllQuantization() {
  StopThreads(threads_.size());
  return !Failed();
}

bool GifFrameQuantizerThreadPool::Failed() {
  core::MutexLock hold(&failure_lock_);
  return quantizer_failed_;
}

SavedImage* GifFrameQuantizerThreadPool::MakeSavedImage() {
  // Appending may move the table, so it must not overlap a quantizer thread's write into a slot.
  core::MutexLock hold(&saved_images_lock_);
  return GifMakeSavedImage(&gif_file_, nullptr);
}

bool GifFrameQuantizerThreadPool::FrameIsQuantized(int frame_index) {
  core::MutexLock hold(&saved_images_lock_);
  if (frame_index < 0 || frame_index >= gif_file_.ImageCount ||
      !gif_file_.SavedImages) {
    return false;
  }
  const SavedImage& slot = gif_file_.SavedImages[frame_index];
  // Both pointers are set in one locked section of WriteQuantizedFrame(), after both allocations
  // succeed, so a half-written slot is not seen here.
  return slot.RasterBits && slot.ImageDesc.ColorMap;
}

void GifFrameQuantizerThreadPool::MakeThreadAvailable(
    GifFrameQuantizerThread* thread,
    const PrivatePoolAccess&) {
  core::MutexLock hold(&pool_lock_);
  const bool in_pool =
      std::any_of(threads_.begin(), threads_.end(),
                  [thread](const auto& own) { return own.get() == thread; });
  if (!in_pool) {
    TSQ_LOG(ERROR) << "Could not make thread available: the given thread does "
                      "not exist in the pool.";
    return;
  }
  if (std::find(available_threads_.begin(), available_threads_.end(), thread) !=
      available_threads_.end()) {
    TSQ_LOG(ERROR) << "Could not make thread available: the given thread has "
                      "already marked available";
    return;
  }
  available_threads_.push_back(thread);
}

bool GifFrameQuantizerThreadPool::WriteQuantizedFrame(
    int frame_index,
    const std::vector<GifColorType>& palette,
    const std::vector<uint8_t>& pixels,
    const PrivatePoolAccess&) {
  // Held to the end, because the slot is found by index in a table that MakeSavedImage() can move.
  // A false return makes the calling thread mark the pool failed.
  core::MutexLock hold(&saved_images_lock_);
  if (frame_index < 0 || frame_index >= gif_file_.ImageCount ||
      !gif_file_.SavedImages) {
    return false;
  }
  ColorMapObject* color_map = MakeMapObject(palette);
  if (!color_map) {
    TSQ_LOG(ERROR) << "Could not generate GIF Color map.";
    return false;
  }
  // giflib frees the raster with free(), so it comes from malloc().
  void* raster = std::malloc(std::max<size_t>(pixels.size(), 1));
  if (!raster) {
    TSQ_LOG(ERROR) << "Could not copy the quantized GIF frame.";
    GifFreeMapObject(color_map);
    return false;
  }
  if (!pixels.empty())
    std::memcpy(raster, pixels.data(), pixels.size());
  SavedImage& slot = gif_file_.SavedImages[frame_index];
  slot.RasterBits = static_cast<GifByteType*>(raster);
  slot.ImageDesc.ColorMap = color_map;
  return true;
}

void GifFrameQuantizerThreadPool::SetQuantizerFailed(const PrivatePoolAccess&) {
  core::MutexLock hold(&failure_lock_);
  quantizer_failed_ = true;
}

ColorMapObject* GifFrameQuantizerThreadPool::MakeMapObject(
    const std::vector<GifColorType>& palette) {
  // giflib copies the colours and accepts only a power of two as the count: 256 works, 200 gives
  // null.
  return GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
}

std::unique_ptr<GifFrameQuantizerThread>
GifFrameQuantizerThreadPool::CreateFrameQuantizer(const geometry::Size& size,
                                                  int max_colors,
                                                  int dither_level) {
  return std::make_unique<GifFrameQuantizerThread>(*this, size, max_colors,
                                                   dither_level);
}

bool GifFrameQuantizerThreadPool::StartQuantizerThread(
    GifFrameQuantizerThread* thread) {
  return thread->Start();
}

void GifFrameQuantizerThreadPool::StopThreads(size_t started) {
  // In creation order: each thread finishes the frame it holds first.
  for (size_t i = 0; i < started && i < threads_.size(); ++i) {
    threads_[i]->NotifyLastFrameProcessed();
    threads_[i]->Join();
  }
  // Taken only after the joins: a thread still running may need pool_lock_ in
  // MakeThreadAvailable(), and holding it across Join() would deadlock.
  core::MutexLock hold(&pool_lock_);
  // These are plain pointers to objects that threads_ owns, so they go before the threads are
  // deleted.
  available_threads_.clear();
  while (!threads_.empty())
    threads_.pop_back();
}

}  // namespace tsq_shell::audio_video
