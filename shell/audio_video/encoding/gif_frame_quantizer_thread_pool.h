// The threads that reduce a GIF capture's frames to palettes in parallel.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_POOL_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_POOL_H_

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/audio_video/encoding/gif_frame_quantizer_thread.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

// A token only a quantizer thread can make: the pool's operations that take
// it are meant for the pool's own threads.
class PrivatePoolAccess {
 private:
  friend class GifFrameQuantizerThread;
  PrivatePoolAccess() = default;
};

// A fixed set of quantizer threads over one GIF being built. The encoder's
// frame writer takes an available thread, appends the frame's slot to the
// GIF's saved-image table and hands the thread the frame; the thread writes
// the palette and indices into that slot when done, so frames finish in any
// order and still land in frame order. One failed frame fails the whole GIF:
// the failure flag is set for good, no thread is handed out any more and
// FinishAllQuantization() reports it.
//
// Ownership: one per GIF encoder, which owns it; the GIF is the encoder's
// and must outlive the pool. Threads: GetAvailableThread(), MakeSavedImage()
// and Failed() on the encoder's frame-writer thread; CreateAndStartThreads(),
// FinishAllQuantization() and destruction on the encoder's owner thread; the
// token-guarded operations on the quantizer threads.
//
// Locks: pool_lock_ guards the thread list and the available stack and is
// taken before failure_lock_ (GetAvailableThread() reads the flag under
// it). saved_images_lock_ guards the GIF's saved-image table: its growth,
// which may move it, and the quantizer threads' writes into their slots. The
// frame writer alone grows the table and fills a new slot's descriptor and
// extensions before the slot's frame is handed out.
class GifFrameQuantizerThreadPool {
 public:
  explicit GifFrameQuantizerThreadPool(GifFileType& gif_file);
  GifFrameQuantizerThreadPool(const GifFrameQuantizerThreadPool&) = delete;
  GifFrameQuantizerThreadPool& operator=(const GifFrameQuantizerThreadPool&) =
      delete;
  // Finishes every thread, as FinishAllQuantization().
  virtual ~GifFrameQuantizerThreadPool();

  // Makes count threads for frames of the size, then starts them. False,
  // with an error line, for a count below 1, an empty size or a frame of
  // more than INT_MAX bytes, a dither level outside 0 to 100, a pool whose
  // threads exist already, or a thread that cannot be made or started (the
  // threads already started are then stopped and joined again).
  bool CreateAndStartThreads(int count,
                             const geometry::Size& size,
                             int max_colors,
                             int dither_level);

  // A waiting thread, the one freed last; null when none waits or the pool
  // has failed. The caller must hand it a frame with SetFrameBuffer().
  virtual GifFrameQuantizerThread* GetAvailableThread();

  // Lets every thread finish the frame it holds, joins and deletes them all.
  // True when no quantization failed. Blocks; later calls only report.
  virtual bool FinishAllQuantization();

  // Whether any quantization has failed.
  virtual bool Failed();

  // Appends an empty slot to the GIF's saved-image table; null when giflib
  // cannot. The pointer is valid until the next call.
  virtual SavedImage* MakeSavedImage();

  // Whether slot frame_index has its colour table and raster: its frame is
  // quantized, and no quantizer thread touches the slot again.
  virtual bool FrameIsQuantized(int frame_index);

  // ---- For the pool's own threads. ----
  // Puts a thread of this pool back on the available stack; a thread of
  // another pool or one already there is refused with an error line.
  virtual void MakeThreadAvailable(GifFrameQuantizerThread* thread,
                                   const PrivatePoolAccess&);
  // Gives slot frame_index its colour table (a copy of palette, whose size
  // must be a power of two) and its raster (a copy of pixels). False for an
  // index without a slot (silently) or a table giflib refuses.
  bool WriteQuantizedFrame(int frame_index,
                           const std::vector<GifColorType>& palette,
                           const std::vector<uint8_t>& pixels,
                           const PrivatePoolAccess&);
  void SetQuantizerFailed(const PrivatePoolAccess&);

 protected:
  // A new giflib colour map of the palette; null when giflib refuses it.
  virtual ColorMapObject* MakeMapObject(
      const std::vector<GifColorType>& palette);
  // Seams for tests: the threads the pool makes and their start.
  virtual std::unique_ptr<GifFrameQuantizerThread> CreateFrameQuantizer(
      const geometry::Size& size,
      int max_colors,
      int dither_level);
  virtual bool StartQuantizerThread(GifFrameQuantizerThread* thread);

 private:
  // Tells the first `started` threads to end, joins them and deletes every
  // thread. Called on the owner thread.
  void StopThreads(size_t started);

  // Changed only by CreateAndStartThreads() and StopThreads(), and complete
  // before any thread starts.
  std::vector<std::unique_ptr<GifFrameQuantizerThread>> threads_;

  core::Mutex pool_lock_;
  // Used as a stack. Guarded by pool_lock_.
  std::vector<GifFrameQuantizerThread*> available_threads_;

  core::Mutex failure_lock_;
  bool quantizer_failed_ = false;  // Guarded by failure_lock_.

  GifFileType& gif_file_;
  core::Mutex saved_images_lock_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_POOL_H_
