// A decoded frame: 4 bytes a pixel in B, G, R, A order, rows top to bottom
// with no padding (stride = width * 4). A plain value.
#ifndef TSQ_PLATFORM_DEVTOOLS_BITMAP_H_
#define TSQ_PLATFORM_DEVTOOLS_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsq_platform::devtools {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;

  size_t stride() const { return static_cast<size_t>(width) * 4; }
  const uint8_t* Pixel(int x, int y) const {
    return bgra.data() + static_cast<size_t>(y) * stride() +
           static_cast<size_t>(x) * 4;
  }
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BITMAP_H_
