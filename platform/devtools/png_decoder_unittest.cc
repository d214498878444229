#include "platform/devtools/png_decoder.h"

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

// Encodes `pixels` (in `format`) with libpng's writer.
std::string EncodePng(int width,
                      int height,
                      png_uint_32 format,
                      const std::vector<uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0,
                                              nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0,
                                        pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(PngDecoderTest, RgbaComesOutAsExactBgra) {
  const int kWidth = 7;
  const int kHeight = 3;
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Every value distinct, including partly transparent ones, which must
      // not be premultiplied or gamma-corrected.
      rgba.push_back(static_cast<uint8_t>(x * 31 + y));
      rgba.push_back(static_cast<uint8_t>(255 - x * 17 - y));
      rgba.push_back(static_cast<uint8_t>(x * y * 11 + 1));
      rgba.push_back(static_cast<uint8_t>(x * 36 + y * 3));
    }
  }
  Bitmap bitmap;
  std::string error;
  ASSERT_TRUE(DecodePng(EncodePng(kWidth, kHeight, PNG_FORMAT_RGBA, rgba),
                        &bitmap, &error))
      << error;
  ASSERT_EQ(bitmap.width, kWidth);
  ASSERT_EQ(bitmap.height, kHeight);
  ASSERT_EQ(bitmap.bgra.size(), rgba.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* source = &rgba[(y * kWidth + x) * 4];
      const uint8_t* pixel = bitmap.Pixel(x, y);
      EXPECT_EQ(pixel[0], source[2]) << x << "," << y;
      EXPECT_EQ(pixel[1], source[1]) << x << "," << y;
      EXPECT_EQ(pixel[2], source[0]) << x << "," << y;
      EXPECT_EQ(pixel[3], source[3]) << x << "," << y;
    }
  }
}

// A bitmap's storage is decoded into: of the image's size it is reused as
// it is, of another size it is resized, and whatever it held before never
// shows through.
TEST(PngDecoderTest, StorageTheBitmapHoldsIsDecodedInto) {
  struct Case {
    const char* name;
    size_t held;  // bytes the bitmap holds before; 0: none
    bool reused;  // the same memory comes back
  };
  constexpr int kWidth = 5;
  constexpr int kHeight = 4;
  const Case cases[] = {
      {"none", 0, false},
      {"the image's size", kWidth * kHeight * 4, true},
      {"more than the image's size", kWidth * kHeight * 4 + 12, true},
      {"less than the image's size", 8, false},
  };
  std::vector<uint8_t> rgb;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    rgb.push_back(static_cast<uint8_t>(i * 7));
    rgb.push_back(static_cast<uint8_t>(200 - i));
    rgb.push_back(static_cast<uint8_t>(i * 13 + 5));
  }
  const std::string png = EncodePng(kWidth, kHeight, PNG_FORMAT_RGB, rgb);
  Bitmap fresh;
  std::string error;
  ASSERT_TRUE(DecodePng(png, &fresh, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    bitmap.width = 99;
    bitmap.bgra.assign(c.held, 0x5A);
    const uint8_t* memory = bitmap.bgra.data();
    ASSERT_TRUE(DecodePng(png, &bitmap, &error)) << error;
    EXPECT_EQ(kWidth, bitmap.width);
    EXPECT_EQ(kHeight, bitmap.height);
    EXPECT_EQ(fresh.bgra, bitmap.bgra);
    if (c.reused) {
      EXPECT_EQ(memory, bitmap.bgra.data());
    }
  }
  // A failed decode leaves the bitmap empty, whatever it held.
  Bitmap bitmap;
  bitmap.bgra.assign(64, 1);
  EXPECT_FALSE(DecodePng("not a png", &bitmap, &error));
  EXPECT_TRUE(bitmap.bgra.empty());
  EXPECT_EQ(0, bitmap.width);
}

TEST(PngDecoderTest, OpaqueFormatsGetFullAlpha) {
  std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60};
  std::vector<uint8_t> gray = {0, 200};
  struct Case {
    png_uint_32 format;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> bgra;
  } cases[] = {
      {PNG_FORMAT_RGB, rgb, {30, 20, 10, 255, 60, 50, 40, 255}},
      {PNG_FORMAT_GRAY, gray, {0, 0, 0, 255, 200, 200, 200, 255}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(DecodePng(EncodePng(2, 1, cases[i].format, cases[i].pixels),
                          &bitmap, &error))
        << error;
    EXPECT_EQ(bitmap.bgra, cases[i].bgra) << "case " << i;
  }
}

TEST(PngDecoderTest, BrokenDataIsAnErrorNotACrash) {
  std::vector<uint8_t> rgb(3 * 16 * 16, 128);
  std::string good = EncodePng(16, 16, PNG_FORMAT_RGB, rgb);
  std::string corrupted = good;
  corrupted[corrupted.size() / 2] ^= 0x55;
  const std::string cases[] = {
      "",
      "not a png at all",
      good.substr(0, 8),
      good.substr(0, good.size() / 2),
      corrupted,
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Bitmap bitmap;
    bitmap.width = 5;
    std::string error;
    EXPECT_FALSE(DecodePng(cases[i], &bitmap, &error)) << "case " << i;
    EXPECT_FALSE(error.empty()) << "case " << i;
    EXPECT_EQ(bitmap.width, 0) << "case " << i;
    EXPECT_TRUE(bitmap.bgra.empty()) << "case " << i;
  }
}

}  // namespace
}  // namespace tsq_platform::devtools
