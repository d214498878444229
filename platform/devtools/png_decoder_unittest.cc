/*
 * Tests the PNG decoders on images built in memory: by libpng's simplified writer, by its full
 * writer where filters, chunks and IDAT sizes matter, and chunk by chunk where the file must be
 * broken in a chosen place. The first tests compare `DecodePng` with known pixels. The later ones
 * take `DecodePngWithLibpng` as the reference and also call `DecodeBrowserPng` directly, because
 * `DecodePng` falls back to libpng and would hide a fast path that declined. Pixels come from
 * formulas or fixed seeds, so a failure repeats.
 */
#include "platform/devtools/png_decoder.h"

#include <libdeflate.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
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
  // The simplified API needs a zeroed struct with `version` set before its first call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // This is a macro that takes `image` and `size` by name, hence no `&`. It runs the writer
  // without an output buffer, so `size` comes back as the number of bytes to allocate. The row
  // stride of 0 means rows packed without padding.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0,
                                              nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0,
                                        pixels.data(), 0, nullptr));
  // The second call sets `size` to the bytes really written, and anything past them is cut off.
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
      // Pixel (0, 0) is 0, 255, 1 with alpha 0 and must come out as 1, 255, 0, 0. Premultiplying
      // would turn its colour to black, so even a fully transparent pixel checks that colours are
      // kept.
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
      // Rows are packed at four bytes a pixel, so (2, 1) starts at (1 * 7 + 2) * 4 = 36.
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
  // The image needs 5 * 4 * 4 = 80 bytes. Holding 80 or 92, the vector is resized within its
  // capacity and keeps its memory; holding 8, it has to grow, so no address is expected to
  // survive.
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
  // Decoded into an empty bitmap, this is the reference for the cases below: whatever a bitmap
  // held before, its bytes must equal these.
  ASSERT_TRUE(DecodePng(png, &fresh, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    // A wrong width and a filler byte make leftovers visible: a size not written or a pixel
    // skipped would differ from `fresh`.
    bitmap.width = 99;
    bitmap.bgra.assign(c.held, 0x5A);
    // Taken before decoding, since a reallocation would change it. It is compared just for the
    // cases that expect reuse.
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
  // The fast path stops at the signature and leaves the bitmap alone. It is the libpng fallback
  // that moves the storage out and resets the bitmap before it reads anything.
  EXPECT_FALSE(DecodePng("not a png", &bitmap, &error));
  EXPECT_TRUE(bitmap.bgra.empty());
  EXPECT_EQ(0, bitmap.width);
}

TEST(PngDecoderTest, OpaqueFormatsGetFullAlpha) {
  std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60};
  // Grey is not a colour type the fast path takes, so this case goes through libpng, which copies
  // the one sample to all three colours: 200 becomes 200, 200, 200, 255.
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
  // Flips four bits of the middle byte and leaves the length alone, so this case differs from the
  // truncated ones.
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
    // A width left at 5 after the failure would show that the bitmap was not reset.
    bitmap.width = 5;
    std::string error;
    EXPECT_FALSE(DecodePng(cases[i], &bitmap, &error)) << "case " << i;
    EXPECT_FALSE(error.empty()) << "case " << i;
    EXPECT_EQ(bitmap.width, 0) << "case " << i;
    EXPECT_TRUE(bitmap.bgra.empty()) << "case " << i;
  }
}

// --- The browser's kind of PNG, decoded without libpng ---

// A PNG written through libpng's full writer, with every row filtered by
// `filters` (PNG_FILTER_*; several let libpng choose per row) and IDATs of
// at most `idat_bytes` each.
struct Written {
  // The tests fill these fields by position, as in {9, 4, PNG_COLOR_TYPE_RGB, 16}, so a new field
  // belongs at the end; one put in the middle would shift the values after it.
  int width;
  int height;
  int colour;  // PNG_COLOR_TYPE_*
  int depth = 8;
  int filters = PNG_ALL_FILTERS;
  bool interlaced = false;
  size_t idat_bytes = 8192;
  double gamma = 0;          // a gAMA chunk, when not 0
  bool transparent = false;  // a tRNS chunk (a colour key)
  bool srgb = false;         // an sRGB chunk
};

std::string WritePng(const Written& w, const std::vector<uint8_t>& pixels) {
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's full writer reports an error by jumping back here, where `setjmp` then returns
  // nonzero. The fixture comes back empty and the test is marked as failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return std::string();
  }
  // Output is appended to `out`, which libpng hands back through `png_get_io_ptr`. The flush
  // callback has nothing to do for memory.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w.width, w.height, w.depth, w.colour,
               w.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, w.filters);
  // libpng emits an IDAT when its compression buffer fills, so this size decides how the stream is
  // split: 64 gives a larger image many IDATs.
  png_set_compression_buffer_size(png, w.idat_bytes);
  if (w.gamma)
    png_set_gAMA(png, info, w.gamma);
  if (w.srgb)
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // The fields are palette index, red, green, blue and grey, so the key is the RGB colour 10, 20,
  // 30. The test for a transparent colour gives its first pixel that same colour.
  png_color_16 key = {0, 10, 20, 30, 0};
  if (w.transparent)
    png_set_tRNS(png, info, nullptr, 0, &key);
  if (w.colour == PNG_COLOR_TYPE_PALETTE) {
    // A palette image must have a PLTE. With 256 entries, any byte from `TestPixels` is a valid
    // index. The colours differ per entry, with blue wrapping: entry 100 is 100, 155, 44.
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) {
      palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                    static_cast<png_byte>(i * 3)};
    }
    png_set_PLTE(png, info, palette.data(), 256);
  }
  // The text is set before `png_write_info`, so each fixture has a tEXt chunk ahead of its IDATs.
  // The fast path must step over it rather than decline the image.
  const char text_key[] = "Comment";
  char text_value[] = "frame";
  png_text text = {};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>(text_key);
  text.text = text_value;
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first. With the swap, the writer reads the given bytes as
  // low byte first.
  if (w.depth == 16)
    png_set_swap(png);
  // The row length follows from the data, so `pixels` must hold exactly `height` packed rows: 9x4
  // at 6 bytes a pixel is 216 bytes, or 54 a row.
  const size_t row = pixels.size() / w.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < w.height; ++y)
    rows.push_back(const_cast<png_bytep>(pixels.data() + y * row));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Pixels with smooth stretches and noise, so that every filter has work.
std::vector<uint8_t> TestPixels(int width,
                                int height,
                                int channels,
                                uint32_t seed) {
  // The standard fixes this generator's output for a given seed, so the pixels are the same on
  // every platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    // Here `x` counts bytes, not pixels. Every fifth byte is noise and the others rise by 1 along
    // the row and by 3 from row to row, wrapping at 256.
    for (int x = 0; x < width * channels; ++x) {
      pixels.push_back(x % 5 == 0 ? static_cast<uint8_t>(random())
                                  : static_cast<uint8_t>(x + 3 * y));
    }
  }
  return pixels;
}

TEST(PngDecoderTest, TheBrowsersKindDecodesAsLibpngDecodesIt) {
  struct Case {
    const char* name;
    int filters;
  };
  const Case filters[] = {
      {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
      {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
      {"paeth", PNG_FILTER_PAETH}, {"chosen per row", PNG_ALL_FILTERS},
  };
  // At 1x1 a row is a single pixel with no left neighbour, so the filter loops that look back do
  // not run. The odd widths give row lengths that are no multiple of a convenient block.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {37, 19}, {300, 7}};
  for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    for (const Case& filter : filters) {
      for (const auto& [width, height] : sizes) {
        // An IDAT limit of 1 MiB keeps these images in one chunk, which is inflated where it lies.
        // A limit of 64 splits the larger ones, whose pieces must first be joined in scratch
        // memory.
        for (const size_t idat : {size_t{64}, size_t{1} << 20}) {
          SCOPED_TRACE(std::string(filter.name) + " " + std::to_string(width) +
                       "x" + std::to_string(height) + " colour " +
                       std::to_string(colour) + " IDAT " +
                       std::to_string(idat));
          Written w{width, height, colour};
          w.filters = filter.filters;
          w.idat_bytes = idat;
          // One size in four carries the sRGB mark, which the fast path must accept without any
          // change to the values.
          w.srgb = width == 37;
          const std::string png =
              WritePng(w, TestPixels(width, height,
                                     colour == PNG_COLOR_TYPE_RGBA ? 4 : 3,
                                     width * 131 + height));
          Bitmap expected;
          std::string error;
          ASSERT_TRUE(DecodePngWithLibpng(png, &expected, &error)) << error;
          Bitmap fast;
          // Asserted on its own: if the fast path declined, `DecodePng` below would still give the
          // right pixels through libpng and the test would prove nothing about it.
          ASSERT_TRUE(DecodeBrowserPng(png, &fast));
          EXPECT_EQ(fast.width, width);
          EXPECT_EQ(fast.height, height);
          EXPECT_EQ(fast.bgra, expected.bgra);
          Bitmap either;
          ASSERT_TRUE(DecodePng(png, &either, &error)) << error;
          EXPECT_EQ(either.bgra, expected.bgra);
        }
      }
    }
  }
}

// What libpng would decode differently from the stored values, or which
// the fast path does not read, is left to libpng, with libpng's result.
TEST(PngDecoderTest, OtherKindsAreLeftToLibpng) {
  struct Case {
    const char* name;
    Written w;
    // Bytes per pixel rather than colour channels: 16-bit RGB has three channels but counts 6.
    int channels;
  };
  const Case cases[] = {
      {"grey", {9, 4, PNG_COLOR_TYPE_GRAY}, 1},
      {"grey and alpha", {9, 4, PNG_COLOR_TYPE_GRAY_ALPHA}, 2},
      {"palette", {9, 4, PNG_COLOR_TYPE_PALETTE}, 1},
      {"16 bits", {9, 4, PNG_COLOR_TYPE_RGB, 16}, 6},
      {"interlaced", {9, 4, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true}, 3},
      {"gamma",
       {9, 4, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, 8192, 1.0},
       3},
      {"a transparent colour",
       {9, 4, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, 8192, 0, true},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels = TestPixels(9, 4, c.channels, 7);
    // Gives the first pixel the colour of the tRNS key, so that the transparent case really has a
    // pixel that matches. Random data would probably have none.
    if (c.w.colour == PNG_COLOR_TYPE_RGB && c.w.depth == 8)
      std::copy_n(std::begin({10, 20, 30}), 3, pixels.begin());
    const std::string png = WritePng(c.w, pixels);
    Bitmap fast;
    // A declined image must leave the bitmap's size as it was, and 3 is not the width of any image
    // here.
    fast.width = 3;
    EXPECT_FALSE(DecodeBrowserPng(png, &fast));
    EXPECT_EQ(fast.width, 3);
    Bitmap expected;
    std::string error;
    ASSERT_TRUE(DecodePngWithLibpng(png, &expected, &error)) << error;
    Bitmap decoded;
    ASSERT_TRUE(DecodePng(png, &decoded, &error)) << error;
    EXPECT_EQ(decoded.bgra, expected.bgra);
  }
}

// A PNG put together chunk by chunk, each with its right CRC: the
// browser's kind, 2x2 RGB, with the rows' filtered bytes as given.
std::string Chunk(const char* type, const std::string& data) {
  // The layout is a four-byte length, high byte first, then the type, the data and the CRC. An
  // empty IEND is therefore 12 bytes long.
  std::string chunk;
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<char>(length >> shift));
  chunk += type;
  chunk += data;
  // The CRC covers the type and the data but not the length, hence the start at byte 4 and the
  // size of the data plus 4.
  const uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, data.size() + 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<char>(crc >> shift));
  return chunk;
}

std::string Deflated(const std::string& raw) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The buffer is sized for the worst case, so compression cannot run out of room, and is then cut
  // to the size returned.
  std::string out(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
  out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(),
                                      out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

std::string Header(int width, int height) {
  std::string ihdr;
  for (const int value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<char>(value >> shift));
  }
  // Depth 8, colour type 2 (RGB), then zeros for compression, filter method and no interlacing,
  // which with the two sides makes the 13 bytes of an IHDR. The explicit length is needed because
  // the zeros would otherwise end the string.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr);
}

// Broken in ways the fast path must notice: each is declined, and the
// whole decode then fails or succeeds exactly as libpng alone would.
TEST(PngDecoderTest, BrokenBrowserKindIsLeftToLibpng) {
  // Two rows of two pixels, filter "up" on the second.
  const std::string rows = std::string("\0\1\2\3\4\5\6\2\1\1\1\1\1\1", 14);
  const std::string good =
      Header(2, 2) + Chunk("IDAT", Deflated(rows)) + Chunk("IEND", "");
  Bitmap fine;
  // Proves that the hand-built file is accepted before it is broken. The second row adds the row
  // above to its ones, so 1 to 6 becomes 2 to 7, and each pixel then has red and blue swapped.
  ASSERT_TRUE(DecodeBrowserPng(good, &fine));
  EXPECT_EQ(fine.bgra, std::vector<uint8_t>({3, 2, 1, 255, 6, 5, 4, 255, 4, 3,
                                             2, 255, 7, 6, 5, 255}));
  std::string bad_crc = good;
  // IEND takes the last 12 bytes and the CRC the four before them, so 14 from the end is the third
  // byte of that CRC.
  bad_crc[bad_crc.size() - 14] ^= 1;  // the IDAT's CRC
  std::string bad_filter = rows;
  // A row is one filter byte and 2 * 3 colour bytes, so index 7 is the second row's filter. PNG
  // defines filters 0 to 4, which makes 5 unknown.
  bad_filter[7] = 5;
  const std::string compressed = Deflated(rows);
  struct Case {
    const char* name;
    std::string png;
  };
  // Several cases aim at one check each. Ten bytes of rows inflate without error but fall short of
  // the 14 needed, while 21 do not fit. Sides of -10 and -6 are stored as values near 2^32, whose
  // product would overflow 64 bits if the sides were not limited first. A 4000x4000 image needs
  // 48,004,000 bytes of rows, which at 1032 to one calls for over 46,000 bytes of compressed data,
  // far more than is there.
  const Case cases[] = {
      {"a bad CRC", bad_crc},
      {"an unknown filter",
       Header(2, 2) + Chunk("IDAT", Deflated(bad_filter)) + Chunk("IEND", "")},
      {"rows cut short", Header(2, 2) +
                             Chunk("IDAT", Deflated(rows.substr(0, 10))) +
                             Chunk("IEND", "")},
      {"rows to spare",
       Header(2, 2) + Chunk("IDAT", Deflated(rows + std::string(7, '\0'))) +
           Chunk("IEND", "")},
      {"a broken stream", Header(2, 2) +
                              Chunk("IDAT", compressed.substr(0, 5) + "xxxx") +
                              Chunk("IEND", "")},
      {"IDATs apart", Header(2, 2) + Chunk("IDAT", compressed.substr(0, 4)) +
                          Chunk("tEXt", std::string("a\0b", 3)) +
                          Chunk("IDAT", compressed.substr(4)) +
                          Chunk("IEND", "")},
      {"no IDAT", Header(2, 2) + Chunk("IEND", "")},
      {"no IEND", Header(2, 2) + Chunk("IDAT", compressed)},
      {"an unknown critical chunk", Header(2, 2) + Chunk("IDAT", compressed) +
                                        Chunk("ABCD", "") + Chunk("IEND", "")},
      {"a chunk longer than the file",
       Header(2, 2) + Chunk("IDAT", compressed).substr(0, 10)},
      {"no pixels",
       Header(0, 2) + Chunk("IDAT", compressed) + Chunk("IEND", "")},
      {"sides past the format's limit",
       Header(-10, -6) + Chunk("IDAT", compressed) + Chunk("IEND", "")},
      {"a picture too large for its data",
       Header(4000, 4000) + Chunk("IDAT", compressed) + Chunk("IEND", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap fast;
    EXPECT_FALSE(DecodeBrowserPng(c.png, &fast));
    Bitmap alone;
    Bitmap decoded;
    std::string alone_error;
    std::string error;
    // What libpng makes of these files is not written into the cases, since it may accept some
    // that the fast path declines. Success, message and pixels are all compared with libpng run
    // alone, so a trace of the declined attempt in any of them would fail the test.
    const bool alone_ok = DecodePngWithLibpng(c.png, &alone, &alone_error);
    EXPECT_EQ(DecodePng(c.png, &decoded, &error), alone_ok);
    EXPECT_EQ(error, alone_error);
    EXPECT_EQ(decoded.bgra, alone.bgra);
  }
}

}  // namespace
}  // namespace tsq_platform::devtools
