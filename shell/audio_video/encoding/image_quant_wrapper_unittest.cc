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
