// Test support: BGRA pictures with enough structure to tell an encoder's
// faults apart: smooth gradients, a saturated block that moves from picture
// to picture and a fine checker pattern in one corner.
#ifndef TSQ_PLATFORM_MEDIA_TEST_SYNTHETIC_VIDEO_H_
#define TSQ_PLATFORM_MEDIA_TEST_SYNTHETIC_VIDEO_H_

#include <cstdint>
#include <vector>

namespace tsq_platform::media::test {

// Picture number index of a width x height animation, rows top first, each
// width * 4 bytes (B, G, R, A).
inline std::vector<uint8_t> MakeSyntheticFrame(int width,
                                               int height,
                                               int index) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // The block and the checker cells start on even pixels and span an even
  // number, so 4:2:0 colour keeps their edges and a faithful encoder scores
  // high.
  const int block = width / 4 / 2 * 2 > 0 ? width / 4 / 2 * 2 : 2;
  const int block_x = (index * 2) % (width > block ? width - block : 1);
  const int block_y = height / 3 / 2 * 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      pixel[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      pixel[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      pixel[2] = static_cast<uint8_t>(96 + (index * 5) % 64);
      pixel[3] = 255;
      if (x >= block_x && x < block_x + block && y >= block_y &&
          y < block_y + block) {
        pixel[0] = 30;  // a saturated red
        pixel[1] = 20;
        pixel[2] = 230;
      }
      if (x < width / 8 && y < height / 8 && ((x / 2 + y / 2) % 2) == 0) {
        pixel[0] = pixel[1] = pixel[2] = 250;
      }
    }
  }
  return pixels;
}

// A picture of one colour.
inline std::vector<uint8_t> MakeSolidFrame(int width,
                                           int height,
                                           uint8_t blue,
                                           uint8_t green,
                                           uint8_t red) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = blue;
    pixels[i + 1] = green;
    pixels[i + 2] = red;
    pixels[i + 3] = 255;
  }
  return pixels;
}

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_SYNTHETIC_VIDEO_H_
