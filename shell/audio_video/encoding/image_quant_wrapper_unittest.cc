#include "shell/audio_video/encoding/image_quant_wrapper.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/synthetic_video.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

constexpr geometry::Size kSize = {8, 4};

// An RGBA picture of one colour: the test picture helper writes its three
// values in the order given, so red goes first.
std::vector<uint8_t> Solid(uint8_t red, uint8_t green, uint8_t blue) {
  return tsq_platform::media::test::MakeSolidFrame(kSize.width, kSize.height,
                                                   red, green, blue);
}

// Stands for attributes libimagequant could not allocate.
class WrapperWithoutAttributes : public ImageQuantWrapper {
 public:
  explicit WrapperWithoutAttributes(const uint8_t* pixels)
      : ImageQuantWrapper(nullptr, pixels, kSize, 16) {}
};

TEST(ImageQuantWrapperTest, MissingAttributesFailEveryStep) {
  const std::vector<uint8_t> pixels = Solid(10, 20, 30);
  core::test::LogCapture log;
  WrapperWithoutAttributes wrapper(pixels.data());
  EXPECT_NE(log.Text().find("ImageQuant Error: Could not create the "
                            "quantization attributes."),
            std::string::npos);
  EXPECT_FALSE(wrapper.QuantizeImage());
  EXPECT_FALSE(wrapper.SetDitheringLevel(1.0f));
  EXPECT_FALSE(wrapper.WriteRemappedImage());
  EXPECT_TRUE(wrapper.GetPaletteAsGifColorType().empty());
}

TEST(ImageQuantWrapperTest, StepsBeforeAQuantizationFail) {
  const std::vector<uint8_t> pixels = Solid(10, 20, 30);
  ImageQuantWrapper wrapper(pixels.data(), kSize, 16);
  EXPECT_FALSE(wrapper.SetDitheringLevel(0.5f));
  EXPECT_FALSE(wrapper.WriteRemappedImage());
  EXPECT_TRUE(wrapper.GetPaletteAsGifColorType().empty());
}

TEST(ImageQuantWrapperTest, AnImageTheLibraryRefusesFailsItsQuantization) {
  // libimagequant makes no image this wide.
  const geometry::Size wide = {8388608, 1};
  std::vector<uint8_t> pixels(size_t{8388608} * 4, 0x80);
  ImageQuantWrapper wrapper(pixels.data(), wide, 16);
  EXPECT_FALSE(wrapper.QuantizeImage());
  EXPECT_FALSE(wrapper.SetDitheringLevel(1.0f));
  EXPECT_FALSE(wrapper.WriteRemappedImage());
  EXPECT_TRUE(wrapper.GetPaletteAsGifColorType().empty());
}

// The library's own allocator, which grants its float copy of the picture.
class WrapperWithTheLibrarysAllocator : public ImageQuantWrapper {
 public:
  WrapperWithTheLibrarysAllocator(const uint8_t* pixels,
                                  const geometry::Size& size)
      : ImageQuantWrapper(liq_attr_create(), pixels, size, 256) {}
};

// Quantizes and remaps; the palette's bytes followed by the indices, or
// empty when a step failed.
std::vector<uint8_t> Quantized(ImageQuantWrapper& wrapper, float dithering) {
  if (!wrapper.QuantizeImage() || !wrapper.SetDitheringLevel(dithering) ||
      !wrapper.WriteRemappedImage()) {
    return {};
  }
  std::vector<uint8_t> out;
  for (const GifColorType& colour : wrapper.GetPaletteAsGifColorType()) {
    out.insert(out.end(), {colour.Red, colour.Green, colour.Blue});
  }
  out.insert(out.end(), wrapper.remapped_pixels().begin(),
             wrapper.remapped_pixels().end());
  return out;
}

// Without the float copy of the whole picture the library converts it row
// by row: for pictures whose copy would be refused (full HD, 720p) and one
// whose copy is granted (360p), with and without dithering, the palette and
// every index are those the library makes with its own allocator.
TEST(ImageQuantWrapperTest, RowByRowRemappingGivesTheLibrarysOwnResult) {
  for (const geometry::Size size :
       {geometry::Size{1920, 1080}, geometry::Size{1280, 720},
        geometry::Size{640, 360}}) {
    for (const float dithering : {0.0f, 1.0f}) {
      SCOPED_TRACE(std::to_string(size.width) + " dithering " +
                   std::to_string(dithering));
      std::vector<uint8_t> pixels =
          tsq_platform::media::test::MakeSyntheticFrame(size.width, size.height,
                                                        7);
      ImageQuantWrapper ours(pixels.data(), size, 256);
      WrapperWithTheLibrarysAllocator theirs(pixels.data(), size);
      const std::vector<uint8_t> expected = Quantized(theirs, dithering);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(Quantized(ours, dithering) == expected);
    }
  }
}

TEST(ImageQuantWrapperTest, QuantizesThePictureAgainAfterARefill) {
  // Channel values the fastest speed keeps exactly (see the GIF encoder's
  // colour tests).
  std::vector<uint8_t> pixels = Solid(0, 201, 0);
  ImageQuantWrapper wrapper(pixels.data(), kSize, 4);
  for (const auto& color :
       {std::vector<uint8_t>{0, 201, 0}, std::vector<uint8_t>{201, 0, 98}}) {
    SCOPED_TRACE(static_cast<int>(color[0]));
    // Refilled in place: the wrapper reads the caller's buffer.
    const std::vector<uint8_t> refill = Solid(color[0], color[1], color[2]);
    std::copy(refill.begin(), refill.end(), pixels.begin());
    ASSERT_TRUE(wrapper.QuantizeImage());
    ASSERT_TRUE(wrapper.SetDitheringLevel(1.0f));
    ASSERT_TRUE(wrapper.WriteRemappedImage());
    const std::vector<GifColorType> palette =
        wrapper.GetPaletteAsGifColorType();
    ASSERT_EQ(palette.size(), 4u);
    ASSERT_EQ(wrapper.remapped_pixels().size(),
              static_cast<size_t>(kSize.width * kSize.height));
    for (uint8_t index : wrapper.remapped_pixels()) {
      ASSERT_LT(index, palette.size());
      EXPECT_EQ(palette[index].Red, color[0]);
      EXPECT_EQ(palette[index].Green, color[1]);
      EXPECT_EQ(palette[index].Blue, color[2]);
    }
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
