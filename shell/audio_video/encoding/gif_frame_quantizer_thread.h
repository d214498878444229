// One worker of the GIF frame quantizer pool.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/audio_video/encoding/image_quant_wrapper.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

class GifFrameQuantizerThreadPool;

// Waits for a frame, reduces it to a palette with libimagequant and writes
// palette and indices into the frame's slot of the GIF being built, then
// waits for the next. Hand-over is by polling: the thread looks at its state
// every 10 ms. A thread that holds a frame always finishes it before it
// looks at the last-frame flag, so every frame handed over before
// NotifyLastFrameProcessed() is quantized. A failed quantization marks the
// pool failed and ends the thread.
//
// Ownership: created, started, joined and deleted by the pool. Threads:
// SetFrameBuffer() on the encoder's frame-writer thread, and only while the
// thread is available (the pool hands each available thread out once);
// NotifyLastFrameProcessed() on the thread that finishes the pool; Run() on
// the thread itself. The state and the last-frame flag have locks of their
// own; the frame buffer is written only while the state says the thread is
// not reading it, so it needs none.
class GifFrameQuantizerThread : public core::Thread {
 public:
  enum ThreadState : int {
    kNotStarted = 0,
    kAvailable = 1,      // waiting for a frame, on the pool's available stack
    kFrameReceived = 2,  // a frame has been copied in
    kQuantizing = 3,
  };

  // pool must outlive the thread. dither_level is in per cent (0 to 100).
  GifFrameQuantizerThread(GifFrameQuantizerThreadPool& pool,
                          const geometry::Size& size,
                          int max_colors,
                          int dither_level);
  ~GifFrameQuantizerThread() override;

  void Run() override;

  // Copies a BGRA frame of the pool's size in for quantization as frame
  // frame_index of the GIF. False, with an error line, when the thread is
  // not available or length is not width x height x 4.
  bool SetFrameBuffer(const void* data, int length, int frame_index);

  // Under their own locks; any thread.
  void NotifyLastFrameProcessed();
  bool last_frame_processed() const;
  void set_thread_state(ThreadState state);
  ThreadState thread_state() const;

 protected:
  // Seams for tests. The wrapper reads frame_buffer() in place.
  virtual std::unique_ptr<ImageQuantWrapper> CreateImageQuantWrapper(
      const geometry::Size& size,
      int max_colors);
  // Quantizes the frame held and writes it into its slot; on the thread.
  virtual bool QuantizeFrame();

  const uint8_t* frame_buffer() const { return frame_buffer_.data(); }
  int frame_index() const { return frame_index_; }
  // The dither level as a fraction, 0.0 to 1.0.
  float dithering_level() const { return dithering_level_; }

 private:
  GifFrameQuantizerThreadPool& pool_;
  const geometry::Size size_;
  // The thread's copy of the frame it works on, BGRA as received and RGBA
  // once quantization has begun.
  std::vector<uint8_t> frame_buffer_;
  int frame_index_ = -1;
  const int max_colors_;
  const float dithering_level_;
  // Made on the thread when it starts; used by it only.
  std::unique_ptr<ImageQuantWrapper> image_quant_;

  mutable core::Mutex last_frame_lock_;
  bool last_frame_processed_ = false;  // Guarded by last_frame_lock_.

  mutable core::Mutex thread_state_lock_;
  ThreadState thread_state_ = kNotStarted;  // Guarded by thread_state_lock_.
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_FRAME_QUANTIZER_THREAD_H_
