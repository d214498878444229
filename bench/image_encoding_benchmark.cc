// Speed of turning one captured 1920x1080 frame into a PNG or JPEG file, in
// megapixels per second, for comparison with the libraries' own tools.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/core/image_utils.h"

namespace {

// Builds one synthetic frame before the timed loop, then encodes that same frame into memory once
// per iteration, so the figures leave out pixel generation. After a full run the iteration count
// and the last output's size become counters; a failed encode returns before that.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Something like a screen: flat areas, gradients and a noisy photo-like
// block, so neither encoder sees only its best or worst case.
std::vector<unsigned char> MakeFrame(int bytes_per_pixel) {
  std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight *
                                   bytes_per_pixel);
  // A fixed nonzero seed gives the same noise in every run; this xorshift would stay at zero if it
  // started there.
  uint32_t state = 2463534242u;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p =
          &frame[(static_cast<size_t>(y) * kWidth + x) * bytes_per_pixel];
      if (x > kWidth / 2 && y > kHeight / 3) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The cast wraps sums above 255: at x = 1919, 239 plus a grain of 31 is 270, stored as 14.
        p[0] = static_cast<unsigned char>(x / 8 + (state & 0x1F));
        p[1] = static_cast<unsigned char>(y / 5 + ((state >> 8) & 0x1F));
        p[2] =
            static_cast<unsigned char>((x + y) / 12 + ((state >> 16) & 0x1F));
      } else if (y < 80) {
        p[0] = p[1] = p[2] = 0xF0;
      } else {
        p[0] = static_cast<unsigned char>(x * 255 / kWidth);
        p[1] = static_cast<unsigned char>(y * 255 / kHeight);
        p[2] = 0x80;
      }
      if (bytes_per_pixel == 4) {
        p[3] = 0xFF;
      }
    }
  }
  return frame;
}

void SetMegapixelRate(benchmark::State& state, size_t bytes) {
  // One iteration is 2.0736 megapixels, so 100 iterations pass 207.36, which kIsRate divides by
  // the measured time.
  state.counters["megapixels_per_second"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6,
      benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_PngEncodeBgra8(benchmark::State& state) {
  const std::vector<unsigned char> frame = MakeFrame(4);
  std::string png;
  for (auto _ : state) {
    // The row stride is 7680 bytes, matching MakeFrame's rows, which have no padding.
    bool ok = tsq_shell::core::ConvertBGRAImageToPng(
        frame.data(), kWidth, kHeight, 8, kWidth * 4, "Tessary", &png);
    if (!ok) {
      state.SkipWithError("PNG encoding failed");
      return;
    }
    benchmark::DoNotOptimize(png.data());
  }
  SetMegapixelRate(state, png.size());
}
BENCHMARK(BM_PngEncodeBgra8)->Unit(benchmark::kMillisecond);

// Arguments: colour mode, quality.
void BM_JpegEncode(benchmark::State& state) {
  const auto mode = static_cast<tsq_shell::core::ColorMode>(state.range(0));
  const int quality = static_cast<int>(state.range(1));
  // The pixel size must match the mode, as the encoder gets no stride. BGRA and RGBA get identical
  // bytes, so only their reading differs.
  const std::vector<unsigned char> frame =
      MakeFrame(mode == tsq_shell::core::kColorModeRGB ? 3 : 4);
  std::string jpeg;
  for (auto _ : state) {
    bool ok = tsq_shell::core::ConvertRawImageToJpeg(
        frame.data(), kWidth, kHeight, mode, quality, "Tessary", jpeg);
    if (!ok) {
      state.SkipWithError("JPEG encoding failed");
      return;
    }
    benchmark::DoNotOptimize(jpeg.data());
  }
  SetMegapixelRate(state, jpeg.size());
}
// The two BGRA cases differ only in quality, while the three cases at 75 differ only in pixel
// layout.
BENCHMARK(BM_JpegEncode)
    ->ArgNames({"mode", "quality"})
    ->Args({tsq_shell::core::kColorModeBGRA, 75})
    ->Args({tsq_shell::core::kColorModeBGRA, 95})
    ->Args({tsq_shell::core::kColorModeRGBA, 75})
    ->Args({tsq_shell::core::kColorModeRGB, 75})
    ->Unit(benchmark::kMillisecond);

}  // namespace
