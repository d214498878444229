/*
 * Checks the PNG and JPEG converters by turning made-up pixels into files held in strings and
 * reading those files back with libpng and libjpeg. PNG is lossless, so its samples must match
 * exactly once channel order and the alpha rule are applied, while JPEG pixels need only come back
 * within a tolerance. Layout tests bypass the decoders and look at chunk types, segment lengths
 * and offsets in the file bytes. Refusal tests expect both a false return and the matching log
 * line, which HasLogLine finds in the text of a LogCapture made before the call. The decoding
 * helpers report a broken file by returning false, so tests wrap them in assertions before they
 * look at the decoded fields.
 */
#include "shell/core/image_utils.h"

#include <png.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::core {
namespace {

// ------------------------------------------------------------ decoding ---

// A PNG file read back with libpng, without any transformation.
struct DecodedPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  // No padding between rows; a 16-bit sample takes two bytes, most significant first, as PNG
  // stores it.
  std::vector<unsigned char> pixels;  // rows as stored, top first
  // Runs parallel to text_values: entry i of both vectors comes from the same text chunk.
  std::vector<std::string> text_keys;
  std::vector<std::string> text_values;
};

// Read position over a string that the caller owns and must keep alive while libpng reads.
// `offset` counts the bytes already handed out.
struct PngSource {
  const std::string* data;
  size_t offset;
};

// libpng calls this whenever it wants more input and expects exactly `length` bytes, as the
// callback has no way to report a short read.
void ReadFromString(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->offset + length > source->data->size()) {
    // png_error does not return: it jumps to the setjmp in DecodePng, so a truncated file never
    // reaches the copy below.
    png_error(png, "read past the end of the file");
  }
  memcpy(out, source->data->data() + source->offset, length);
  source->offset += length;
}

// Objects with destructors are made before setjmp, so a long jump back here
// leaves them whole.
bool DecodePng(const std::string& file, DecodedPng* decoded) {
  PngSource source = {&file, 0};
  std::vector<png_bytep> row_pointers;
  // With no error callbacks given, libpng prints its message and jumps through png_jmpbuf, which
  // is why the setjmp below has to come before the first read.
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Any failure in the calls below lands here and becomes a false return. `decoded` may be partly
  // filled by then, so its content counts only after true.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadFromString);
  png_read_info(png, info);
  png_get_IHDR(png, info, &decoded->width, &decoded->height,
               &decoded->bit_depth, &decoded->color_type, &decoded->interlace,
               nullptr, nullptr);
  // As no transformation is requested, this is the stored row size: width times channels times
  // bytes a sample, for example 13 * 4 * 1 = 52 for a 13 pixel wide RGBA row at depth 8.
  size_t row_bytes = png_get_rowbytes(png, info);
  decoded->pixels.resize(row_bytes * decoded->height);
  row_pointers.resize(decoded->height);
  for (png_uint_32 y = 0; y < decoded->height; ++y) {
    // These pointers lead straight into `pixels`, so the vector must not be resized again before
    // the image has been read.
    row_pointers[y] = decoded->pixels.data() + y * row_bytes;
  }
  png_read_image(png, row_pointers.data());
  // Reads on to IEND, so text chunks placed after the image data would be collected as well.
  png_read_end(png, info);
  png_textp text = nullptr;
  // The text array belongs to `info`, so the strings are copied out before the structures are
  // destroyed.
  int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) {
    decoded->text_keys.push_back(text[i].key);
    decoded->text_values.push_back(text[i].text);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The chunk types of a PNG file, in file order.
std::vector<std::string> PngChunkTypes(const std::string& file) {
  std::vector<std::string> types;
  // Skips the 8-byte PNG signature.
  size_t offset = 8;
  // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of checksum. Fewer bytes left at
  // the end stop the walk.
  while (offset + 12 <= file.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    uint32_t length = (uint32_t{p[offset]} << 24) |
                      (uint32_t{p[offset + 1]} << 16) |
                      (uint32_t{p[offset + 2]} << 8) | p[offset + 3];
    types.push_back(file.substr(offset + 4, 4));
    // The length field counts the data alone. IHDR at offset 8 has 13 data bytes, so the next
    // chunk starts at 8 + 12 + 13 = 33.
    offset += 12 + length;
  }
  return types;
}

// A JPEG file read back with libjpeg as RGB, with its APP1 segments kept.
struct DecodedJpeg {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;
  std::vector<std::string> app1_segments;  // contents after the length
};

// libjpeg hands its callbacks only a pointer to the error manager. `manager` must stay the first
// member, since DecodeErrorExit casts that pointer back to the whole struct to reach `jump`.
struct JpegDecodeError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lets DecodeJpeg return false, so one bad file fails one test instead of stopping the run.
void DecodeErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegDecodeError*>(cinfo->err)->jump, 1);
}

// Replaces the default that prints library messages to stderr.
void SilenceMessage(j_common_ptr) {}

bool DecodeJpeg(const std::string& file, DecodedJpeg* decoded) {
  jpeg_decompress_struct cinfo;
  JpegDecodeError error;
  // The error manager and the jump target are set up before jpeg_create_decompress, because
  // creating the decoder can already raise an error.
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = DecodeErrorExit;
  error.manager.output_message = SilenceMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The decoder reads straight from the string's memory, so `file` must stay unchanged until
  // decoding ends.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()),
               file.size());
  // libjpeg drops APP1 segments unless told to keep them, and this must be asked before the header
  // is read. The limit of 0xFFFF exceeds the 65533 bytes a segment can hold, so none is cut.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  // Goes between these two calls: jpeg_read_header sets a default output colour space, and
  // jpeg_start_decompress fixes the output format from the value it finds.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  decoded->width = cinfo.output_width;
  decoded->height = cinfo.output_height;
  decoded->rgb.resize(static_cast<size_t>(cinfo.output_width) *
                      cinfo.output_height * 3);
  // jpeg_read_scanlines advances output_scanline itself, so the target row is worked out anew on
  // each pass and the loop needs no counter.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        decoded->rgb.data() +
        static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // The saved markers live in the decoder's memory and are released by jpeg_finish_decompress, so
  // they are copied first.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    decoded->app1_segments.emplace_back(reinterpret_cast<const char*>(m->data),
                                        m->data_length);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Whether the log holds a line of the severity (its first letter) from
// shell/core/image_utils.cc whose text is `message`.
bool HasLogLine(const std::string& log,
                char severity,
                const std::string& message) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // The size test comes before the compare because the start position is an unsigned subtraction
    // that would wrap on a line shorter than the message plus "] ". Anchoring the match at the
    // line's end means extra text after the message makes it fail.
    if (!line.empty() && line[0] == severity &&
        line.find(" shell/core/image_utils.cc:") != std::string::npos &&
        line.size() >= message.size() + 2 &&
        line.compare(line.size() - message.size() - 2, std::string::npos,
                     "] " + message) == 0) {
      return true;
    }
  }
  return false;
}

unsigned ByteAt(const std::string& s, size_t i) {
  // The cast keeps bytes of 0x80 and above from turning negative where char is signed; 0xFF must
  // read as 255.
  return static_cast<unsigned char>(s[i]);
}

unsigned BigEndian16At(const std::string& s, size_t i) {
  return (ByteAt(s, i) << 8) | ByteAt(s, i + 1);
}

// ------------------------------------------------------------- sources ---

// A BGRA frame at depth 8 whose every channel differs from the others, so a
// swapped or shifted channel shows. `padding` bytes end each row.
std::vector<unsigned char> MakeBgra8(int width,
                                     int height,
                                     int padding,
                                     unsigned char first_alpha) {
  // Padding keeps the 0xEE fill, so a converter that stepped by width instead of stride would pick
  // up bytes that belong to no pixel.
  const int stride = width * 4 + padding;
  std::vector<unsigned char> pixels(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel (2,1) gets blue 10 + 14 + 1 = 25, green 60 + 2 + 5 = 67, red 200 - 6 - 2 = 192 and
      // alpha 62 + 17 = 79. In larger frames the sums leave the byte range and the casts wrap them
      // modulo 256.
      unsigned char* p = &pixels[static_cast<size_t>(y) * stride + x * 4];
      p[0] = static_cast<unsigned char>(10 + x * 7 + y);       // blue
      p[1] = static_cast<unsigned char>(60 + x + y * 5);       // green
      p[2] = static_cast<unsigned char>(200 - x * 3 - y * 2);  // red
      p[3] = static_cast<unsigned char>(x * 31 + y * 17);      // alpha
    }
  }
  // Overrides the pattern, which gives pixel (0,0) alpha 0 and would turn on inversion in every
  // test using this frame. The frame must hold at least one pixel.
  pixels[3] = first_alpha;
  return pixels;
}

// ---------------------------------------------------------------- PNG ----

struct PngRoundTripCase {
  const char* name;
  int width;
  int height;
  int bit_depth;
  int padding;  // extra bytes at the end of each row
  // A whole sample at the case's depth; 0 selects the inverted-alpha expectation.
  unsigned first_alpha;
};

class PngRoundTripTest : public ::testing::TestWithParam<PngRoundTripCase> {};

// Every pixel comes back as RGBA with the same samples; alpha follows the
// first-pixel rule.
TEST_P(PngRoundTripTest, PixelsComeBackAsRgba) {
  const PngRoundTripCase& c = GetParam();
  const int bytes_per_sample = c.bit_depth / 8;
  const int pixel_bytes = 4 * bytes_per_sample;
  const int stride = c.width * pixel_bytes + c.padding;
  std::vector<unsigned char> pixels(static_cast<size_t>(stride) * c.height,
                                    0xEE);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      for (int s = 0; s < 4; ++s) {
        // The multipliers make the two bytes of a 16-bit sample differ in general, so a byte swap
        // shows. For x = 1, y = 1, s = 1 the value is 4099 + 131 + 7919 = 12149, or 0x2F75: depth
        // 16 stores 0x2F then 0x75, depth 8 only 0x75.
        unsigned value = (x * 4099u + y * 131u + s * 7919u) & 0xFFFF;
        if (s == 3 && x == 0 && y == 0) {
          value = c.first_alpha;
        }
        unsigned char* p = &pixels[static_cast<size_t>(y) * stride +
                                   static_cast<size_t>(x) * pixel_bytes +
                                   s * bytes_per_sample];
        if (bytes_per_sample == 1) {
          p[0] = static_cast<unsigned char>(value);
        } else {
          p[0] = static_cast<unsigned char>(value >> 8);
          p[1] = static_cast<unsigned char>(value);
        }
      }
    }
  }
  std::string file;
  ASSERT_TRUE(ConvertBGRAImageToPng(pixels.data(), c.width, c.height,
                                    c.bit_depth, stride, nullptr, &file));
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(file, &decoded));
  EXPECT_EQ(decoded.width, static_cast<png_uint_32>(c.width));
  EXPECT_EQ(decoded.height, static_cast<png_uint_32>(c.height));
  EXPECT_EQ(decoded.bit_depth, c.bit_depth);
  EXPECT_EQ(decoded.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE);

  // Worked out from the full sample, not from one of its bytes: 0x0001 at depth 16 has a clear
  // high byte but must not cause inversion.
  const bool invert = c.first_alpha == 0;
  const unsigned max_sample = c.bit_depth == 8 ? 0xFF : 0xFFFF;
  // Reads a sample at either depth, most significant byte first, from source and decoded pixels
  // alike.
  auto sample = [&](const unsigned char* p) {
    return bytes_per_sample == 1 ? unsigned{p[0]}
                                 : (unsigned{p[0]} << 8) | p[1];
  };
  // BGRA in, RGBA out.
  const int order[4] = {2, 1, 0, 3};
  int mismatches = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const unsigned char* in = &pixels[static_cast<size_t>(y) * stride +
                                        static_cast<size_t>(x) * pixel_bytes];
      // Decoded rows are tight, so this index uses the width where the source index uses the
      // stride.
      const unsigned char* out =
          &decoded.pixels[(static_cast<size_t>(y) * c.width + x) * pixel_bytes];
      for (int s = 0; s < 4; ++s) {
        unsigned expected = sample(in + order[s] * bytes_per_sample);
        if (s == 3 && invert) {
          // Inverts over the range of the depth: 0x75 becomes 0x8A at depth 8, and a clear 16-bit
          // alpha becomes 0xFFFF.
          expected = max_sample - expected;
        }
        unsigned actual = sample(out + s * bytes_per_sample);
        // Counts every mismatch but prints only the first five, so a wrong channel order does not
        // flood the log with a line for each sample.
        if (actual != expected && ++mismatches <= 5) {
          ADD_FAILURE() << c.name << ": pixel (" << x << "," << y << ") sample "
                        << s << " is " << actual << ", expected " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << c.name;
}

// Between them the cases cover tight and padded rows at both depths, and clear and non-clear first
// alphas at both depths. The low-byte-only case catches a converter that tests just the first byte
// of a 16-bit alpha.
INSTANTIATE_TEST_SUITE_P(
    Layouts,
    PngRoundTripTest,
    ::testing::Values(
        PngRoundTripCase{"depth8_tight", 37, 11, 8, 0, 255},
        PngRoundTripCase{"depth8_padded_rows", 13, 9, 8, 12, 128},
        PngRoundTripCase{"depth8_first_alpha_clear", 16, 5, 8, 0, 0},
        PngRoundTripCase{"depth16_tight", 9, 7, 16, 0, 0xABCD},
        PngRoundTripCase{"depth16_padded_first_alpha_clear", 6, 4, 16, 6, 0},
        PngRoundTripCase{"depth16_first_alpha_low_byte_only", 3, 3, 16, 0,
                         0x0001},
        PngRoundTripCase{"one_pixel", 1, 1, 8, 0, 77}),
    [](const ::testing::TestParamInfo<PngRoundTripCase>& info) {
      // Becomes part of the test's name, so case names must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

TEST(PngAlphaRuleTest, SinglePixelWithClearAlphaIsWrittenOpaque) {
  const unsigned char pixel[4] = {1, 2, 3, 0};
  std::string file;
  ASSERT_TRUE(ConvertBGRAImageToPng(pixel, 1, 1, 8, 4, nullptr, &file));
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(file, &decoded));
  ASSERT_EQ(decoded.pixels.size(), 4u);
  // The source bytes are blue 1, green 2, red 3, so RGBA output starts 3, 2, 1, and the clear
  // alpha turns into 255 - 0 = 255.
  EXPECT_EQ(decoded.pixels[0], 3);
  EXPECT_EQ(decoded.pixels[1], 2);
  EXPECT_EQ(decoded.pixels[2], 1);
  EXPECT_EQ(decoded.pixels[3], 255);
}

// Only the first pixel decides: an opaque frame with a clear first pixel
// comes out clear everywhere but there, and a clear pixel elsewhere stays.
TEST(PngAlphaRuleTest, FirstPixelAloneDecidesInversion) {
  // Opaque everywhere but pixel 0, whose clear alpha makes the converter invert the whole frame.
  std::vector<unsigned char> flipped(4 * 4 * 4, 255);
  flipped[3] = 0;
  std::string file;
  ASSERT_TRUE(
      ConvertBGRAImageToPng(flipped.data(), 4, 4, 8, 16, nullptr, &file));
  DecodedPng decoded;
  ASSERT_TRUE(DecodePng(file, &decoded));
  EXPECT_EQ(decoded.pixels[3], 255);
  // Byte 7 is the alpha of the second pixel, and each step of 4 reaches the next one. All held
  // 255, so inversion leaves 255 - 255 = 0.
  for (size_t i = 7; i < decoded.pixels.size(); i += 4) {
    EXPECT_EQ(decoded.pixels[i], 0) << "alpha of pixel " << i / 4;
  }

  std::vector<unsigned char> kept(4 * 4 * 4, 255);
  kept[7] = 0;  // second pixel clear, first opaque
  ASSERT_TRUE(ConvertBGRAImageToPng(kept.data(), 4, 4, 8, 16, nullptr, &file));
  // DecodePng appends to the text vectors, so a reused result is reset first.
  decoded = DecodedPng();
  ASSERT_TRUE(DecodePng(file, &decoded));
  EXPECT_EQ(decoded.pixels[3], 255);
  EXPECT_EQ(decoded.pixels[7], 0);
  EXPECT_EQ(decoded.pixels[11], 255);
}

// Null and empty software text must behave alike. The non-empty one has to appear as a tEXt chunk
// at index 1, between IHDR and the image data.
TEST(PngSoftwareTextTest, TextChunkFollowsHeaderOnlyWhenGiven) {
  std::vector<unsigned char> pixels = MakeBgra8(5, 3, 0, 255);
  struct {
    const char* software;
    bool expect_text;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {"Tessary 1.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.software ? c.software : "(null)");
    // Old content in the output shows that the converter replaces it: anything left in front would
    // spoil the signature check below.
    std::string file = "old content";
    ASSERT_TRUE(
        ConvertBGRAImageToPng(pixels.data(), 5, 3, 8, 20, c.software, &file));
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::vector<std::string> chunks = PngChunkTypes(file);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    DecodedPng decoded;
    ASSERT_TRUE(DecodePng(file, &decoded));
    if (c.expect_text) {
      EXPECT_EQ(chunks[1], "tEXt");
      ASSERT_EQ(decoded.text_keys.size(), 1u);
      EXPECT_EQ(decoded.text_keys[0], "Software");
      EXPECT_EQ(decoded.text_values[0], c.software);
    } else {
      EXPECT_EQ(chunks[1], "IDAT");
      EXPECT_TRUE(decoded.text_keys.empty());
    }
    // Leaves out the first and last chunks, already checked as IHDR and IEND. Image data may span
    // several IDAT chunks, but any type other than IDAT or tEXt fails.
    for (size_t i = 1; i + 1 < chunks.size(); ++i) {
      if (chunks[i] != "tEXt") {
        EXPECT_EQ(chunks[i], "IDAT");
      }
    }
  }
}

TEST(PngArgumentsTest, BadArgumentsAreRefused) {
  // Sized for the largest row any case claims, so that a check that let a
  // case through would still not read outside the buffer.
  std::vector<unsigned char> pixels(8 * 8 * 8, 0x40);
  std::string file;
  // A 4 pixel row needs 16 bytes at depth 8 and 32 at depth 16, which sets the short-stride cases.
  // In the overflow case a row needs 0x40000000 * 8 bytes, whose low 32 bits are 0, so a 32-bit
  // product would seem to fit any stride.
  struct {
    const char* name;
    const void* pixels;
    int width;
    int height;
    int bit_depth;
    int stride;
    std::string* out;
  } cases[] = {
      {"null pixels", nullptr, 4, 4, 8, 16, &file},
      {"null output", pixels.data(), 4, 4, 8, 16, nullptr},
      {"zero width", pixels.data(), 0, 4, 8, 16, &file},
      {"zero height", pixels.data(), 4, 0, 8, 16, &file},
      {"negative width", pixels.data(), -4, 4, 8, 16, &file},
      {"negative height", pixels.data(), 4, -1, 8, 16, &file},
      {"depth 12", pixels.data(), 4, 4, 12, 16, &file},
      {"depth 1", pixels.data(), 4, 4, 1, 16, &file},
      {"zero stride", pixels.data(), 4, 4, 8, 0, &file},
      {"negative stride", pixels.data(), 4, 4, 8, -16, &file},
      {"stride one byte short", pixels.data(), 4, 4, 8, 15, &file},
      {"stride of a depth-8 row at depth 16", pixels.data(), 4, 4, 16, 16,
       &file},
      {"stride overflowing int arithmetic", pixels.data(), 0x40000000, 1, 16,
       0x7FFFFFFF, &file},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    EXPECT_FALSE(ConvertBGRAImageToPng(c.pixels, c.width, c.height, c.bit_depth,
                                       c.stride, nullptr, c.out))
        << c.name;
    EXPECT_TRUE(HasLogLine(
        log.Text(), 'E', "Invalid parameters passed to ConvertBGRAImageToPng"))
        << c.name;
  }
}

// libpng refuses widths over its default limit; the failure comes back as
// false through libpng's error return, not as a crash.
TEST(PngLibraryErrorTest, LibraryFailureIsReportedAsFalse) {
  // One above libpng's default width limit of 1000000. The stride of 4000004 covers the row, so
  // the arguments themselves are valid and the refusal comes from the library.
  const int width = 1000001;
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4, 0x80);
  std::string file;
  test::LogCapture log;
  EXPECT_FALSE(
      ConvertBGRAImageToPng(row.data(), width, 1, 8, width * 4, "x", &file));
  const std::string text = log.Text();
  // Two lines are expected: the library's own message, passed on by the converter's error handler,
  // and the converter's report that the conversion failed.
  EXPECT_TRUE(HasLogLine(text, 'E', "LIBPNG error: Invalid IHDR data")) << text;
  EXPECT_TRUE(HasLogLine(
      text, 'E', "Failed to create structures for image conversion to PNG"))
      << text;
}

TEST(PngConcurrencyTest, ParallelConversionsGiveIdenticalFiles) {
  std::vector<unsigned char> pixels = MakeBgra8(64, 48, 0, 200);
  std::string expected;
  ASSERT_TRUE(
      ConvertBGRAImageToPng(pixels.data(), 64, 48, 8, 256, "t", &expected));
  constexpr int kThreads = 4;
  // Sized before any thread starts, so no slot moves while threads write. Each thread touches only
  // its own element of `results` and `ok` and just reads the shared pixels, so no lock is needed.
  std::vector<std::string> results(kThreads);
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        ok[t] += ConvertBGRAImageToPng(pixels.data(), 64, 48, 8, 256, "t",
                                       &results[t]);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    // Each successful call adds 1, so 5 means that none of the thread's conversions failed.
    EXPECT_EQ(ok[t], 5);
    EXPECT_EQ(results[t], expected);
  }
}

// --------------------------------------------------------------- JPEG ----

struct JpegRoundTripCase {
  const char* name;
  ColorMode mode;
  // Must match `mode`: it sizes the source buffer and decides whether a fourth byte is filled.
  int bytes_per_pixel;
  int red_offset;  // where red, green and blue sit in a source pixel
  int green_offset;
  int blue_offset;
};

class JpegRoundTripTest : public ::testing::TestWithParam<JpegRoundTripCase> {};

// Smooth gradients with a different slope per channel: compression error is
// small, while a swapped or misread channel differs by far more than it.
TEST_P(JpegRoundTripTest, PixelsComeBackWithinTolerance) {
  const JpegRoundTripCase& c = GetParam();
  const unsigned width = 64;
  const unsigned height = 40;
  std::vector<unsigned char> pixels(width * height * c.bytes_per_pixel);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(y * width + x) * c.bytes_per_pixel];
      // None of the gradients wraps within 64 by 40 pixels: red runs from 30 to 219, green from
      // 220 down to 64 and blue from 100 to 151. A wrap would form a sharp edge, and compression
      // error there could pass the tolerance.
      p[c.red_offset] = static_cast<unsigned char>(30 + x * 3);
      p[c.green_offset] = static_cast<unsigned char>(220 - y * 4);
      p[c.blue_offset] = static_cast<unsigned char>(100 + (x + y) / 2);
      if (c.bytes_per_pixel == 4) {
        // A steep pattern in the spare byte, so a converter that read it as colour would miss the
        // tolerance by far.
        p[3] = static_cast<unsigned char>(x * 37 + y * 11);  // not used
      }
    }
  }
  std::string file;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), width, height, c.mode, 95,
                                    nullptr, file));
  DecodedJpeg decoded;
  ASSERT_TRUE(DecodeJpeg(file, &decoded));
  ASSERT_EQ(decoded.width, width);
  ASSERT_EQ(decoded.height, height);
  int worst = 0;
  double total = 0;
  for (unsigned i = 0; i < width * height; ++i) {
    const unsigned char* in = &pixels[i * c.bytes_per_pixel];
    const int expected[3] = {in[c.red_offset], in[c.green_offset],
                             in[c.blue_offset]};
    for (int s = 0; s < 3; ++s) {
      int diff = std::abs(decoded.rgb[i * 3 + s] - expected[s]);
      worst = std::max(worst, diff);
      total += diff;
    }
  }
  // The first bound catches single bad samples, the second a small shift over the whole frame.
  // With 64 * 40 * 3 = 7680 samples, an average of 2.0 allows a summed error of 15360.
  EXPECT_LE(worst, 12) << c.name;
  EXPECT_LE(total / (width * height * 3), 2.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    ColorModes,
    JpegRoundTripTest,
    ::testing::Values(JpegRoundTripCase{"bgra", kColorModeBGRA, 4, 2, 1, 0},
                      JpegRoundTripCase{"rgba", kColorModeRGBA, 4, 0, 1, 2},
                      JpegRoundTripCase{"rgb", kColorModeRGB, 3, 0, 1, 2}),
    [](const ::testing::TestParamInfo<JpegRoundTripCase>& info) {
      return std::string(info.param.name);
    });

TEST(JpegFormatTest, FourthByteIsNotUsed) {
  std::vector<unsigned char> a = MakeBgra8(16, 16, 0, 255);
  std::vector<unsigned char> b = a;
  for (size_t i = 3; i < b.size(); i += 4) {
    // Gives the copy different fourth bytes, 3, 7, 11 and so on, wrapping at 256, while the colour
    // bytes stay equal. The two files must then match byte for byte.
    b[i] = static_cast<unsigned char>(i);
  }
  std::string file_a;
  std::string file_b;
  ASSERT_TRUE(
      ConvertRawImageToJpeg(a.data(), 16, 16, kColorModeBGRA, 80, "", file_a));
  ASSERT_TRUE(
      ConvertRawImageToJpeg(b.data(), 16, 16, kColorModeBGRA, 80, "", file_b));
  EXPECT_EQ(file_a, file_b);
}

TEST(JpegFormatTest, BaselineFileWithJfifHeader) {
  std::vector<unsigned char> pixels = MakeBgra8(32, 8, 0, 255);
  std::string file;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 32, 8, kColorModeBGRA, 75,
                                    nullptr, file));
  ASSERT_GT(file.size(), 24u);
  EXPECT_EQ(file.substr(0, 4), "\xFF\xD8\xFF\xE0");
  // The name follows the 2-byte start marker, the 2-byte APP0 marker and the 2-byte length. The
  // explicit size of 5 keeps the closing NUL, which a plain literal would lose.
  EXPECT_EQ(file.substr(6, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(file.substr(file.size() - 2), "\xFF\xD9");
  // Walk the segments up to the scan: the frame must be baseline (SOF0) and
  // no APP1 may appear without a text.
  size_t offset = 2;
  bool baseline = false;
  // Stops at the start-of-scan marker 0xDA, because compressed data follows it and can no longer
  // be walked by length fields.
  while (offset + 4 <= file.size() && ByteAt(file, offset) == 0xFF &&
         ByteAt(file, offset + 1) != 0xDA) {
    unsigned marker = ByteAt(file, offset + 1);
    EXPECT_NE(marker, 0xE1u);
    // 0xC1 and 0xC2 start extended sequential and progressive frames; 0xC0 is the baseline one
    // looked for below.
    EXPECT_TRUE(marker != 0xC1 && marker != 0xC2) << "not baseline";
    baseline |= marker == 0xC0;
    // A segment's length counts its own two bytes but not the marker, hence the extra 2. A JFIF
    // header of length 16 moves the offset from 2 to 20.
    offset += 2 + BigEndian16At(file, offset + 2);
  }
  EXPECT_TRUE(baseline);
}

struct ExifCase {
  std::string text;
  // Segment size without the 2 marker bytes. The fixed part is 2 marker, 2 length, 6 "Exif", 8
  // TIFF header, 2 entry count, 12 entry and 4 next-directory bytes, 36 in all. Text beyond 3
  // bytes adds itself and a NUL: "abcd" gives 36 + 5 = 41, with 39 in the length field.
  unsigned length_field;
  unsigned segment_size;
};

// The Exif segment sits at byte 20, right after the JFIF header, and holds
// the text inline up to 3 bytes and at offset 26 beyond that.
TEST(JpegExifTest, SoftwareSegmentLayout) {
  std::vector<unsigned char> pixels = MakeBgra8(8, 8, 0, 255);
  // "abc" and "abcd" lie on either side of the inline limit, as the value field has 4 bytes and
  // one is taken by the NUL. The longest text gives 65500 + 35 = 65535, the largest value a 16-bit
  // length can hold.
  const ExifCase cases[] = {
      {"a", 34, 36},
      {"abc", 34, 36},
      {"abcd", 39, 41},
      {"Tessary capture", 50, 52},
      {std::string(kMaxJpegSoftwareTextLength, 'x'), 65535, 65537},
  };
  for (const ExifCase& c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string plain;
    std::string file;
    ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 8, 8, kColorModeBGRA, 90,
                                      nullptr, plain));
    ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 8, 8, kColorModeBGRA, 90,
                                      c.text.c_str(), file));
    // Together with the comparisons below this shows that the label is a pure insertion at byte
    // 20: everything before and after equals the unlabelled file.
    ASSERT_EQ(file.size(), plain.size() + c.segment_size);
    EXPECT_EQ(file.substr(0, 4), "\xFF\xD8\xFF\xE0");
    EXPECT_EQ(file.substr(0, 20), plain.substr(0, 20));
    EXPECT_EQ(file.substr(20 + c.segment_size), plain.substr(20));

    const std::string seg = file.substr(20, c.segment_size);
    EXPECT_EQ(seg.substr(0, 2), "\xFF\xE1");
    EXPECT_EQ(BigEndian16At(seg, 2), c.length_field);
    EXPECT_EQ(seg.substr(4, 6), std::string("Exif\0\0", 6));
    // "MM" marks big-endian order, 0x2A is the TIFF check number, and 8 is the offset of the
    // directory counted from this header, so the directory starts at segment byte 18.
    EXPECT_EQ(seg.substr(10, 8), std::string("MM\0\x2A\0\0\0\x08", 8));
    // One directory entry, tag 0x0131 (Software), type 2 (ASCII).
    EXPECT_EQ(seg.substr(18, 6), std::string("\0\x01\x01\x31\0\x02", 6));
    const size_t n = c.text.size();
    // The 32-bit count includes the closing NUL, so "abc" is recorded as 4.
    EXPECT_EQ(BigEndian16At(seg, 24) << 16 | BigEndian16At(seg, 26), n + 1);
    if (n <= 3) {
      // Pads the 4-byte value field with NULs: "a" gets three, "abc" gets one that also ends the
      // string.
      std::string inline_value = c.text + std::string(4 - n, '\0');
      EXPECT_EQ(seg.substr(28, 4), inline_value);
      EXPECT_EQ(seg.substr(32, 4), std::string(4, '\0'));
    } else {
      // 0x1A is 26, counted from the TIFF header at segment byte 10, so the text starts at byte
      // 36, right after the next-directory field.
      EXPECT_EQ(seg.substr(28, 4), std::string("\0\0\0\x1A", 4));
      EXPECT_EQ(seg.substr(32, 4), std::string(4, '\0'));
      EXPECT_EQ(seg.substr(36), c.text + std::string(1, '\0'));
    }

    // A standard reader skips the segment and finds it whole.
    DecodedJpeg decoded;
    ASSERT_TRUE(DecodeJpeg(file, &decoded));
    EXPECT_EQ(decoded.width, 8u);
    ASSERT_EQ(decoded.app1_segments.size(), 1u);
    // libjpeg returns a segment's data without the marker and length, so the first 4 bytes are
    // dropped before comparing.
    EXPECT_EQ(decoded.app1_segments[0], seg.substr(4));
  }
}

// A text the length field cannot hold is left out; the file stays readable.
TEST(JpegExifTest, OverlongSoftwareTextIsLeftOut) {
  std::vector<unsigned char> pixels = MakeBgra8(8, 8, 0, 255);
  // One byte past the limit would need a length of 65536, which does not fit in 16 bits.
  std::string text(kMaxJpegSoftwareTextLength + 1, 'y');
  std::string plain;
  std::string file;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 8, 8, kColorModeBGRA, 90,
                                    nullptr, plain));
  test::LogCapture log;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 8, 8, kColorModeBGRA, 90,
                                    text.c_str(), file));
  EXPECT_EQ(file, plain);
  EXPECT_TRUE(HasLogLine(log.Text(), 'W',
                         "Software text too long for a JPEG Exif segment; "
                         "written without it"))
      << log.Text();
  DecodedJpeg decoded;
  ASSERT_TRUE(DecodeJpeg(file, &decoded));
  EXPECT_TRUE(decoded.app1_segments.empty());
}

TEST(JpegArgumentsTest, BadArgumentsAreRefusedAndOutputKept) {
  std::vector<unsigned char> pixels(4 * 4 * 4, 0x30);
  // `mode` is a plain int so that the table can hold values outside the enum, such as 3, the first
  // after kColorModeRGB. There is no null output case because the converter takes its output by
  // reference.
  struct {
    const char* name;
    const void* pixels;
    unsigned width;
    unsigned height;
    int mode;
    int quality;
  } cases[] = {
      {"null pixels", nullptr, 4, 4, 0, 50},
      {"zero width", pixels.data(), 0, 4, 0, 50},
      {"zero height", pixels.data(), 4, 0, 0, 50},
      {"mode 3", pixels.data(), 4, 4, 3, 50},
      {"negative mode", pixels.data(), 4, 4, -1, 50},
      {"quality 101", pixels.data(), 4, 4, 0, 101},
      {"negative quality", pixels.data(), 4, 4, 0, -1},
  };
  for (const auto& c : cases) {
    std::string file = "untouched";
    test::LogCapture log;
    EXPECT_FALSE(ConvertRawImageToJpeg(c.pixels, c.width, c.height,
                                       static_cast<ColorMode>(c.mode),
                                       c.quality, "t", file))
        << c.name;
    // Checks the promise that a refused call leaves the output string as it was.
    EXPECT_EQ(file, "untouched") << c.name;
    EXPECT_TRUE(HasLogLine(
        log.Text(), 'E', "Invalid parameters passed to ConvertRawImageToJpeg"))
        << c.name;
  }
}

TEST(JpegQualityTest, BoundsAreAcceptedAndOrderSizes) {
  // Noise compresses badly, so quality shows in the size.
  std::vector<unsigned char> pixels(32 * 32 * 3);
  unsigned state = 12345;
  for (unsigned char& b : pixels) {
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The byte is
    // taken from higher bits, as the lowest bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  std::string lowest;
  std::string highest;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 32, 32, kColorModeRGB, 0,
                                    nullptr, lowest));
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 32, 32, kColorModeRGB, 100,
                                    nullptr, highest));
  EXPECT_LT(lowest.size(), highest.size());
  DecodedJpeg decoded;
  // Quality 0 must still yield a readable file, not merely a small one.
  EXPECT_TRUE(DecodeJpeg(lowest, &decoded));
}

// The library refuses dimensions over its limit through its error exit; the
// converter turns that into false and leaves the output alone.
TEST(JpegLibraryErrorTest, LibraryFailureIsReportedAsFalse) {
  // One row of 70000 RGB pixels, wider than the library's limit of 65500. The arguments pass the
  // converter's own checks, so the failure arises inside libjpeg.
  std::vector<unsigned char> row(70000 * 3, 0x10);
  std::string file = "untouched";
  test::LogCapture log;
  EXPECT_FALSE(ConvertRawImageToJpeg(row.data(), 70000, 1, kColorModeRGB, 50,
                                     "t", file));
  EXPECT_EQ(file, "untouched");
  const std::string text = log.Text();
  EXPECT_TRUE(HasLogLine(text, 'E',
                         "libjpeg_turbo error: Maximum supported image "
                         "dimension is 65500 pixels"))
      << text;
  EXPECT_TRUE(
      HasLogLine(text, 'E', "Fatal error occurred when using libjpeg_turbo"))
      << text;
}

// Large frames take many rounds of output-buffer growth.
TEST(JpegOutputTest, LargeNoisyFrameDecodesWhole) {
  const unsigned width = 640;
  const unsigned height = 480;
  // The frame takes 640 * 480 * 4 = 1228800 bytes. Noise at quality 100 hardly compresses, which
  // keeps the output above the 256 KiB checked below.
  std::vector<unsigned char> pixels(width * height * 4);
  unsigned state = 99;
  for (unsigned char& b : pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }
  std::string file;
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), width, height,
                                    kColorModeRGBA, 100, "big", file));
  EXPECT_GT(file.size(), 256u * 1024u);
  DecodedJpeg decoded;
  ASSERT_TRUE(DecodeJpeg(file, &decoded));
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
}

}  // namespace
}  // namespace tsq_shell::core
