// Test support: a GIF quantizer pool whose threads a test can hold back,
// make fail and watch, over the real libimagequant quantization.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_CONTROLLED_QUANTIZER_POOL_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_CONTROLLED_QUANTIZER_POOL_H_

#include <gif_lib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "shell/audio_video/encoding/gif_frame_quantizer_thread.h"
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"
#include "shell/audio_video/encoding/image_quant_wrapper.h"

namespace tsq_shell::audio_video::test {

// What the test tells the quantizer threads and what they report back.
// Shared by the test's thread and the quantizer threads; one lock guards it.
class QuantizerControls {
 public:
  // The quantization of a held frame waits, after it has begun, until the
  // frame is released.
  void Hold(int frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(frame);
  }
  void Release(int frame) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.erase(frame);
    }
    changed_.notify_all();
  }
  // libimagequant's quantization step reports failure for this frame.
  void FailFrame(int frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(frame);
  }
  // The pool's start of the thread with this creation index fails.
  void FailStartOfThread(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_start_ = index;
  }

  // Frames whose quantization has begun (and may wait at the hold).
  bool Began(int frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(began_.begin(), began_.end(), frame) > 0;
  }
  // Frames quantized successfully, in the order they finished.
  std::vector<int> Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::vector<float> DitherLevels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dither_levels_;
  }
  // Threads made, started, and whose body has ended.
  std::vector<GifFrameQuantizerThread*> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  int runs_started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_started_;
  }
  int runs_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_ended_;
  }

  // ---- Called by the controlled classes. ----
  void AddThread(GifFrameQuantizerThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(thread);
  }
  bool StartFails(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index == failing_start_;
  }
  void RunStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_started_;
  }
  void RunEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_ended_;
  }
  // Records the start and waits while the frame is held; whether it fails.
  bool BeginFrame(int frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    began_.push_back(frame);
    changed_.wait(lock, [&] { return held_.count(frame) == 0; });
    return failing_.count(frame) > 0;
  }
  void FrameDone(int frame, bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok)
      finished_.push_back(frame);
  }
  void RecordDither(float level) {
    std::lock_guard<std::mutex> lock(mutex_);
    dither_levels_.push_back(level);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_;
  std::set<int> failing_;
  int failing_start_ = -1;
  std::vector<int> began_;
  std::vector<int> finished_;
  std::vector<float> dither_levels_;
  std::vector<GifFrameQuantizerThread*> threads_;
  int runs_started_ = 0;
  int runs_ended_ = 0;
};

// The real wrapper, with a quantization step that can be made to fail and a
// record of the dither levels it is given.
class ControlledImageQuantWrapper : public ImageQuantWrapper {
 public:
  ControlledImageQuantWrapper(const uint8_t* pixels,
                              const geometry::Size& size,
                              int max_colors,
                              QuantizerControls* controls)
      : ImageQuantWrapper(pixels, size, max_colors), controls_(controls) {}

  void set_fail_next(bool fail) { fail_next_ = fail; }

  bool QuantizeImage() override {
    return !fail_next_ && ImageQuantWrapper::QuantizeImage();
  }
  bool SetDitheringLevel(float level) override {
    controls_->RecordDither(level);
    return ImageQuantWrapper::SetDitheringLevel(level);
  }

 private:
  QuantizerControls* const controls_;
  bool fail_next_ = false;
};

class ControlledQuantizerThread : public GifFrameQuantizerThread {
 public:
  ControlledQuantizerThread(GifFrameQuantizerThreadPool& pool,
                            const geometry::Size& size,
                            int max_colors,
                            int dither_level,
                            QuantizerControls* controls)
      : GifFrameQuantizerThread(pool, size, max_colors, dither_level),
        controls_(controls) {}

  void Run() override {
    controls_->RunStarted();
    GifFrameQuantizerThread::Run();
    controls_->RunEnded();
  }

 protected:
  std::unique_ptr<ImageQuantWrapper> CreateImageQuantWrapper(
      const geometry::Size& size,
      int max_colors) override {
    auto wrapper = std::make_unique<ControlledImageQuantWrapper>(
        frame_buffer(), size, max_colors, controls_);
    wrapper_ = wrapper.get();
    return wrapper;
  }
  bool QuantizeFrame() override {
    const int frame = frame_index();
    wrapper_->set_fail_next(controls_->BeginFrame(frame));
    const bool ok = GifFrameQuantizerThread::QuantizeFrame();
    controls_->FrameDone(frame, ok);
    return ok;
  }

 private:
  QuantizerControls* const controls_;
  ControlledImageQuantWrapper* wrapper_ = nullptr;  // Owned by the base.
};

class ControlledQuantizerPool : public GifFrameQuantizerThreadPool {
 public:
  // controls must outlive the pool.
  ControlledQuantizerPool(GifFileType& gif, QuantizerControls* controls)
      : GifFrameQuantizerThreadPool(gif), controls_(controls) {}

 protected:
  std::unique_ptr<GifFrameQuantizerThread> CreateFrameQuantizer(
      const geometry::Size& size,
      int max_colors,
      int dither_level) override {
    auto thread = std::make_unique<ControlledQuantizerThread>(
        *this, size, max_colors, dither_level, controls_);
    controls_->AddThread(thread.get());
    return thread;
  }
  bool StartQuantizerThread(GifFrameQuantizerThread* thread) override {
    return !controls_->StartFails(starts_++) &&
           GifFrameQuantizerThreadPool::StartQuantizerThread(thread);
  }

 private:
  QuantizerControls* const controls_;
  int starts_ = 0;
};

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_CONTROLLED_QUANTIZER_POOL_H_
