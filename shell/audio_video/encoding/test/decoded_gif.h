// Test support: a GIF read back from memory with giflib's DGifSlurp, and
// what the GIF encoder's tests and benchmark look at in it.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_DECODED_GIF_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_DECODED_GIF_H_

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tsq_shell::audio_video::test {

// One extension as the file holds it: the function code and its data
// sub-blocks in order.
struct GifExtension {
  int function = 0;
  std::vector<std::string> sub_blocks;
};

// Owns the decoded file; valid() is false when giflib could not read it.
class DecodedGif {
 public:
  explicit DecodedGif(const std::string& bytes) : bytes_(bytes) {
    int error = 0;
    gif_ = DGifOpen(this, &DecodedGif::Read, &error);
    if (gif_ && DGifSlurp(gif_) == GIF_OK)
      valid_ = true;
  }
  DecodedGif(const DecodedGif&) = delete;
  DecodedGif& operator=(const DecodedGif&) = delete;
  ~DecodedGif() {
    if (gif_) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
  }

  bool valid() const { return valid_; }
  const GifFileType& file() const { return *gif_; }
  int frame_count() const { return valid_ ? gif_->ImageCount : 0; }
  const SavedImage& frame(int i) const { return gif_->SavedImages[i]; }

  // The extensions before frame i, each with its sub-blocks gathered.
  std::vector<GifExtension> Extensions(int i) const {
    std::vector<GifExtension> extensions;
    const SavedImage& image = frame(i);
    for (int b = 0; b < image.ExtensionBlockCount; ++b) {
      const ExtensionBlock& block = image.ExtensionBlocks[b];
      std::string bytes(reinterpret_cast<const char*>(block.Bytes),
                        static_cast<size_t>(block.ByteCount));
      if (block.Function == CONTINUE_EXT_FUNC_CODE && !extensions.empty())
        extensions.back().sub_blocks.push_back(bytes);
      else
        extensions.push_back({block.Function, {bytes}});
    }
    return extensions;
  }

  // Frame i's graphic control block; the delay is -1 when it has none.
  GraphicsControlBlock Control(int i) const {
    GraphicsControlBlock control{};
    control.DelayTime = -1;
    DGifSavedExtensionToGCB(gif_, i, &control);
    return control;
  }

  // Frame i as RGB bytes through its own (or the global) colour table, the
  // frame's rectangle only.
  std::vector<uint8_t> FrameRgb(int i) const {
    const SavedImage& image = frame(i);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif_->SColorMap;
    const size_t pixels = static_cast<size_t>(image.ImageDesc.Width) *
                          static_cast<size_t>(image.ImageDesc.Height);
    std::vector<uint8_t> rgb(pixels * 3, 0);
    for (size_t p = 0; map && p < pixels; ++p) {
      const int index = image.RasterBits[p];
      if (index >= map->ColorCount)
        continue;
      rgb[p * 3] = map->Colors[index].Red;
      rgb[p * 3 + 1] = map->Colors[index].Green;
      rgb[p * 3 + 2] = map->Colors[index].Blue;
    }
    return rgb;
  }

 private:
  static int Read(GifFileType* gif, GifByteType* out, int length) {
    auto* self = static_cast<DecodedGif*>(gif->UserData);
    const size_t left = self->bytes_.size() - self->offset_;
    const size_t count = std::min(left, static_cast<size_t>(length));
    std::memcpy(out, self->bytes_.data() + self->offset_, count);
    self->offset_ += count;
    return static_cast<int>(count);
  }

  const std::string bytes_;
  size_t offset_ = 0;
  GifFileType* gif_ = nullptr;
  bool valid_ = false;
};

// The RGB bytes of a BGRA picture, for comparing with FrameRgb().
inline std::vector<uint8_t> BgraToRgb(const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> rgb(bgra.size() / 4 * 3);
  for (size_t p = 0; p < bgra.size() / 4; ++p) {
    rgb[p * 3] = bgra[p * 4 + 2];
    rgb[p * 3 + 1] = bgra[p * 4 + 1];
    rgb[p * 3 + 2] = bgra[p * 4];
  }
  return rgb;
}

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_TEST_DECODED_GIF_H_
