// Test support: a GIF being built in memory, as the GIF encoder holds it
// while its quantizer pool fills the slots.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_GIF_UNDER_CONSTRUCTION_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_GIF_UNDER_CONSTRUCTION_H_

#include <gif_lib.h>

#include <string>

#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"
#include "shell/core/geometry.h"

namespace tsq_shell::audio_video::test {

// Opened at construction; every slot is freed and the GIF closed at the end,
// so the pool using it must be gone first.
class GifUnderConstruction {
 public:
  GifUnderConstruction() {
    int error = 0;
    gif_ = EGifOpen(&bytes_, &GifUnderConstruction::Append, &error);
  }
  GifUnderConstruction(const GifUnderConstruction&) = delete;
  GifUnderConstruction& operator=(const GifUnderConstruction&) = delete;
  ~GifUnderConstruction() {
    if (!gif_)
      return;
    GifFreeSavedImages(gif_);
    int error = 0;
    EGifCloseFile(gif_, &error);
  }

  bool valid() const { return gif_ != nullptr; }
  GifFileType& file() { return *gif_; }
  const SavedImage& slot(int i) const { return gif_->SavedImages[i]; }

  // Appends a slot through the pool and describes it as the encoder's frame
  // writer does: the whole picture, no colour table yet.
  bool AddSlot(GifFrameQuantizerThreadPool& pool, const geometry::Size& size) {
    SavedImage* image = pool.MakeSavedImage();
    if (!image)
      return false;
    image->ImageDesc.Width = size.width;
    image->ImageDesc.Height = size.height;
    return true;
  }

 private:
  static int Append(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(bytes), length);
    return length;
  }

  std::string bytes_;
  GifFileType* gif_ = nullptr;
};

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_GIF_UNDER_CONSTRUCTION_H_
