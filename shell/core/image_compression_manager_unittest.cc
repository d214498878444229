/*
 * Tests the PNG to JPEG conversion end to end with real files in a temporary folder. Source images
 * with a known gradient are written through libpng, or put together chunk by chunk when they must
 * be malformed; the manager converts them, and a small libjpeg reader decodes the result so that
 * its size and colours can be compared with the same gradient. The state that matters between
 * calls is the manager's single cached image, observed through a decode counter,
 * GetCachedImageInfo and the captured log. Steps within a test often rely on what the previous
 * conversion left in that cache, so their order matters.
 */
#include "shell/core/image_compression_manager.h"

#include <dirent.h>
#include <png.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"

namespace tsq_shell {
namespace {

// ---- Fixtures written with libpng -------------------------------------------

// How a fixture PNG is laid out.
struct PngLayout {
  int width;
  int height;
  int color_type;  // PNG_COLOR_TYPE_*
  int bit_depth;   // 8 or 16 for RGB(A); 8 for the others
  bool interlaced;
};

// The expected 8-bit red, green and blue of a fixture pixel: a smooth
// gradient, which survives JPEG coding with small errors.
void GradientColor(int x, int y, int width, int height, uint8_t rgb[3]) {
  // Dividing by width - 1 makes the last column reach exactly 255: at width 64, x = 1 gives 4 and
  // x = 63 gives 255. A single column would divide by zero, so it takes a fixed 200 instead.
  rgb[0] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 200);
  rgb[1] = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 100);
  // Blue is constant while red follows x and green follows y, so swapped channels show up as large
  // errors.
  rgb[2] = 96;
}

// Samples per pixel. Palette and plain grey share the default of 1, because a palette pixel is a
// single index.
int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    default:
      return 1;
  }
}

// The raw rows of a fixture. RGB(A) pixels follow the gradient; 16-bit
// samples carry a low byte of noise that must be stripped; alpha varies and
// must be ignored; palette and grey images hold small values.
std::vector<uint8_t> FixtureRows(const PngLayout& layout) {
  const int channels = Channels(layout.color_type);
  // 1 or 2, which holds only because the layouts use depths of 8 and 16; a depth below 8 would
  // give 0 here.
  const int sample_bytes = layout.bit_depth / 8;
  std::vector<uint8_t> rows;
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      uint8_t rgb[3];
      GradientColor(x, y, layout.width, layout.height, rgb);
      for (int c = 0; c < channels; ++c) {
        uint8_t value = 0;
        // An index has to stay below the number of palette entries. WritePngFile defines two, so
        // the pixels alternate between 0 and 1 like a chessboard.
        if (layout.color_type == PNG_COLOR_TYPE_PALETTE)
          value = static_cast<uint8_t>((x + y) % 2);
        else if (c < 3 && channels >= 3)
          value = rgb[c];
        else
          value = static_cast<uint8_t>(x * 3 + y);
        rows.push_back(value);
        // PNG stores 16-bit samples with the high byte first, so the gradient value already pushed
        // is the high byte and this noise is the low one. Dropping the low byte gives back the
        // 8-bit gradient exactly.
        if (sample_bytes == 2)
          rows.push_back(static_cast<uint8_t>((x * 31 + y * 17 + c) & 0xff));
      }
    }
  }
  return rows;
}

// Writes the fixture to path and returns false if the file can't be opened, libpng reports an
// error or the final close fails.
bool WritePngFile(const std::string& path, const PngLayout& layout) {
  std::vector<uint8_t> rows = FixtureRows(layout);
  // The multiplications come before the division: 40 RGBA pixels at 16 bits give 40 * 4 * 16 / 8 =
  // 320 bytes. This must agree with what FixtureRows pushes for a row, or the row pointers below
  // drift.
  const size_t row_bytes = static_cast<size_t>(layout.width) *
                           Channels(layout.color_type) * layout.bit_depth / 8;
  // These point into rows, which must therefore stay alive and keep its size until the image is
  // written.
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < layout.height; ++y)
    row_pointers.push_back(rows.data() + y * row_bytes);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given above, libpng's errors jump back here. Both vectors are built
  // before this point, so the jump skips no destructor and the plain return frees them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth,
               layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Two entries, matching the indexes 0 and 1 that FixtureRows writes.
  png_color palette[2] = {{10, 20, 30}, {200, 210, 220}};
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  if (layout.interlaced)
    png_set_interlace_handling(png);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result decides whether the fixture
  // is complete.
  return fclose(file) == 0;
}

using tsq_testing::ReadFile;
using tsq_testing::WriteFile;

// Appends one PNG chunk: big-endian data length, four-character type, data, checksum. The length
// counts the data alone while the checksum covers type and data. A 13-byte header thus takes 4 + 4
// + 13 + 4 = 25 bytes. type must hold at least four characters.
void AppendChunk(std::string* png, const char* type, const std::string& data) {
  auto put32 = [png](uint32_t v) {
    // Most significant byte first, as PNG requires: 65536 is written as 00 01 00 00.
    for (int shift = 24; shift >= 0; shift -= 8)
      png->push_back(static_cast<char>((v >> shift) & 0xff));
  };
  put32(static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  put32(static_cast<uint32_t>(crc32(0,
                                    reinterpret_cast<const Bytef*>(body.data()),
                                    static_cast<uInt>(body.size()))));
}

// A PNG that claims the given size in a well-formed header and then ends in
// its first data chunk: what a hostile file would give.
std::string PngWithHeaderOnly(uint32_t width, uint32_t height, int color_type) {
  // The eight signature bytes stand before the first chunk and belong to none.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  // Bit depth, colour type, compression, filter and interlace, which with the two sizes make up
  // the 13 bytes of the header. The braces build a string of these five characters; parentheses
  // would look for another constructor.
  ihdr += std::string{8, static_cast<char>(color_type), 0, 0, 0};
  AppendChunk(&png, "IHDR", ihdr);
  // The data chunk holds just the two-byte zlib header, and no end chunk follows. A reader that
  // accepts the size finds no pixels.
  AppendChunk(&png, "IDAT", std::string("\x78\x9c", 2));
  return png;
}

// ---- Reading the JPEG back
// ---------------------------------------------------

struct JpegErrors {
  // Must stay the first member: JpegErrorExit turns the library's pointer to the manager back into
  // a pointer to the whole struct.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the whole test process. The library requires
// that this function not return, so it jumps to the return point armed in DecodeJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// A decoded image with three bytes per pixel, rows from the top and no padding between them.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes a whole JPEG held in memory, returning false on empty data or on a fatal libjpeg error.
// The size is stored before the pixels are read, so out may be partly filled after a failure and
// counts only when the result is true.
bool DecodeJpeg(const std::string& data, DecodedJpeg* out) {
  if (data.empty())
    return false;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  // The error manager has to be in place before the decompressor is created, since creating it can
  // already report an error.
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrorExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               data.size());
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header picks a default output colour space, so the choice of RGB must come after
  // it, and before decompression starts, which fixes the output format.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->rgb.resize(size_t{cinfo.output_width} * cinfo.output_height * 3);
  // Each read advances output_scanline, which both ends the loop and selects the row of the buffer
  // to fill.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() +
                   size_t{cinfo.output_scanline} * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The largest and the mean difference of any channel from the gradient.
void CompareWithGradient(const DecodedJpeg& jpeg,
                         int* max_error,
                         double* mean_error) {
  long total = 0;
  *max_error = 0;
  // The gradient is recomputed from the JPEG's own size, so callers check that size against the
  // source separately. An image without pixels would make the mean divide by zero.
  for (int y = 0; y < jpeg.height; ++y) {
    for (int x = 0; x < jpeg.width; ++x) {
      uint8_t rgb[3];
      GradientColor(x, y, jpeg.width, jpeg.height, rgb);
      for (int c = 0; c < 3; ++c) {
        int got =
            jpeg.rgb[(size_t{static_cast<size_t>(y)} * jpeg.width + x) * 3 + c];
        // Both operands are widened to int, so a value below the expected one gives a negative
        // difference and not a wrapped byte.
        int error = abs(got - rgb[c]);
        total += error;
        *max_error = std::max(*max_error, error);
      }
    }
  }
  *mean_error = static_cast<double>(total) / (jpeg.width * jpeg.height * 3);
}

// ---- Fixture
// -----------------------------------------------------------------

// Counts the decodes the manager asks for.
class CountingManager : public ImageCompressionManager {
 public:
  // Counts before passing the call on, so a decode that fails is counted too. ConvertPngToJpeg
  // reaches this override when it can't use its cached image, which is how the tests tell a decode
  // from a cache hit.
  bool ConvertPngToCachedRgbaImage(const char* path) override {
    ++decodes;
    return ImageCompressionManager::ConvertPngToCachedRgbaImage(path);
  }
  // Atomic because the threads of the concurrency test share one manager.
  std::atomic<int> decodes{0};

 private:
  // Private, as the object is reference counted: it goes away when the last scoped_refptr lets go,
  // and a manager on the stack won't compile.
  ~CountingManager() override = default;
};

// Gives each test its own empty folder and a new manager, so the cache starts empty and the decode
// count at zero.
class ImageCompressionManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_imgcomp_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and folder_ may
    // be copied only afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    manager_ = new CountingManager();
  }

  void TearDown() override {
    manager_ = nullptr;
    RemoveTree(folder_);
  }

  // Deletes a folder and its contents, subfolders first, since rmdir accepts only an empty folder.
  // A folder that can't be opened is left alone.
  static void RemoveTree(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
      return;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Following these two entries would send the recursion back into this folder or up into its
      // parent.
      if (name == "." || name == "..")
        continue;
      std::string path = folder + "/" + name;
      struct stat info;
      // lstat looks at a link itself, so a symbolic link is unlinked and whatever it points to
      // stays untouched.
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        RemoveTree(path);
      else
        unlink(path.c_str());
    }
    closedir(dir);
    rmdir(folder.c_str());
  }

  std::string Path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  // The names in the test folder, to see that no partial file stays behind.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (!dir)
      return names;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, and the tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
  scoped_refptr<CountingManager> manager_;
};

// ---- Conversions
// --------------------------------------------------------------

TEST_F(ImageCompressionManagerTest, ConvertsEveryAcceptedLayout) {
  // Sizes such as 37 by 29 are not multiples of the JPEG block size, so the partly filled blocks
  // at the right and bottom edges are covered as well.
  struct Case {
    const char* name;
    PngLayout layout;
  } cases[] = {
      {"rgb8", {64, 48, PNG_COLOR_TYPE_RGB, 8, false}},
      {"rgba8", {64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}},
      {"rgb16", {40, 30, PNG_COLOR_TYPE_RGB, 16, false}},
      {"rgba16", {40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 16, false}},
      {"single_pixel", {1, 1, PNG_COLOR_TYPE_RGB, 8, false}},
      {"odd_sizes", {37, 29, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Path(std::string(c.name) + ".png");
    const std::string destination = Path(std::string(c.name) + ".jpg");
    ASSERT_TRUE(WritePngFile(source, c.layout));
    // Without overwrite the cache could answer, but every case has its own source path, so each
    // one is decoded.
    ASSERT_TRUE(manager_->ConvertPngToJpeg(source.c_str(), destination.c_str(),
                                           95, false));
    DecodedJpeg jpeg;
    ASSERT_TRUE(DecodeJpeg(ReadFile(destination), &jpeg));
    EXPECT_EQ(c.layout.width, jpeg.width);
    EXPECT_EQ(c.layout.height, jpeg.height);
    int max_error = 0;
    double mean_error = 0;
    CompareWithGradient(jpeg, &max_error, &mean_error);
    // A gradient at quality 95 comes back within a few levels; a wrong
    // channel order, a kept alpha byte or an unstripped 16-bit sample
    // would be off by far more.
    EXPECT_LT(mean_error, 3.0);
    EXPECT_LT(max_error, 24);
    uint32_t width = 0;
    uint32_t height = 0;
    std::string cached;
    // A successful conversion leaves its decoded image cached under the source path exactly as it
    // was passed in.
    manager_->GetCachedImageInfo(&width, &height, &cached);
    EXPECT_EQ(source, cached);
    EXPECT_EQ(static_cast<uint32_t>(c.layout.width), width);
  }
}

// Every case starts with a good image in the cache and an old file at the destination. The failed
// conversion must log its own message, leave the old file intact and empty the cache.
TEST_F(ImageCompressionManagerTest, RefusesBadSourcesAndKeepsTheDestination) {
  const std::string good = Path("good.png");
  ASSERT_TRUE(WritePngFile(good, {8, 8, PNG_COLOR_TYPE_RGB, 8, false}));
  const std::string valid_png = ReadFile(good);

  // make prepares the source and returns the path to convert; the "missing" case returns a path it
  // did not create. The lambdas capture nothing, so they convert to plain function pointers and
  // get the folder and the valid PNG's bytes as arguments.
  struct Case {
    const char* name;
    // Fills the source file; null leaves it missing.
    std::string (*make)(const std::string& folder, const std::string& good);
    const char* log;
  } cases[] = {
      {"palette",
       [](const std::string& f, const std::string&) {
         WritePngFile(f + "/in.png", {8, 8, PNG_COLOR_TYPE_PALETTE, 8, false});
         return f + "/in.png";
       },
       "PNG color type not supported: type=3"},
      {"grey",
       [](const std::string& f, const std::string&) {
         WritePngFile(f + "/in.png", {8, 8, PNG_COLOR_TYPE_GRAY, 8, false});
         return f + "/in.png";
       },
       "PNG color type not supported: type=0"},
      {"grey_alpha",
       [](const std::string& f, const std::string&) {
         WritePngFile(f + "/in.png",
                      {8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false});
         return f + "/in.png";
       },
       "PNG color type not supported: type=4"},
      {"interlaced",
       [](const std::string& f, const std::string&) {
         WritePngFile(f + "/in.png", {16, 16, PNG_COLOR_TYPE_RGB, 8, true});
         return f + "/in.png";
       },
       "PNG interlace type not supported: type =1"},
      {"truncated",
       [](const std::string& f, const std::string& png) {
         // The last 30 bytes are the 12-byte end chunk and 18 bytes of the data chunk before it.
         // The header still parses, so the failure comes while pixels are being read.
         WriteFile(f + "/in.png", png.substr(0, png.size() - 30));
         return f + "/in.png";
       },
       "LIBPNG fatal error: "},
      {"not_png",
       [](const std::string& f, const std::string&) {
         WriteFile(f + "/in.png", "GIF89a and more bytes");
         return f + "/in.png";
       },
       "The PNG signature is not contained in the file: "},
      {"short_file",
       [](const std::string& f, const std::string&) {
         // Three bytes that match the start of a signature but end before its eighth byte, so a
         // short read must count as a mismatch.
         WriteFile(f + "/in.png", "\x89PN");
         return f + "/in.png";
       },
       "The PNG signature is not contained in the file: "},
      {"missing",
       [](const std::string& f, const std::string&) {
         return f + "/nothing-here.png";
       },
       "Failed to open the PNG: file = "},
      // Not regular files: refused at once, never waited on.
      {"fifo",
       [](const std::string& f, const std::string&) {
         // Opening a pipe for reading normally blocks until a writer appears, and none ever does
         // here, so a plain open would hang the test.
         mkfifo((f + "/in.png").c_str(), 0600);
         return f + "/in.png";
       },
       "Failed to open the PNG: file = "},
      {"device_link",
       [](const std::string& f, const std::string&) {
         // The link leads to a device that supplies bytes without end.
         symlink("/dev/zero", (f + "/in.png").c_str());
         return f + "/in.png";
       },
       "Failed to open the PNG: file = "},
      // Sizes whose byte count wraps in 32 bits, or passes the cap, are
      // refused before anything is allocated.
      {"wraps_32_bits",
       [](const std::string& f, const std::string&) {
         // At 4 bytes a pixel this is 65536 * 65536 * 4 = 2^34 bytes, which becomes 0 in 32 bits
         // and would look like a tiny image.
         WriteFile(f + "/in.png", PngWithHeaderOnly(65536, 65536, 6));
         return f + "/in.png";
       },
       "PNG image too large to decode: 65536x65536"},
      {"over_the_cap",
       [](const std::string& f, const std::string&) {
         // At 3 or 4 bytes a pixel this is 1.8 or 2.4 billion bytes. Both fit in an unsigned
         // 32-bit value, so nothing wraps and the cap itself has to refuse it.
         WriteFile(f + "/in.png", PngWithHeaderOnly(30000, 20000, 2));
         return f + "/in.png";
       },
       "PNG image too large to decode: 30000x20000"},
      // libpng's own limit on a side.
      {"over_the_library_limit",
       [](const std::string& f, const std::string&) {
         // Needs only 3000000 * 2 * 4 = 24 million bytes, but the width is above libpng's default
         // limit of one million, so the library's own error is the one expected.
         WriteFile(f + "/in.png", PngWithHeaderOnly(3000000, 2, 6));
         return f + "/in.png";
       },
       "LIBPNG fatal error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cached image from before must not survive a failed decode.
    ASSERT_TRUE(manager_->ConvertPngToCachedRgbaImage(good.c_str()));
    const std::string source = c.make(folder_, valid_png);
    const std::string destination = Path("out.jpg");
    WriteFile(destination, "precious old contents");
    core::test::LogCapture log;
    EXPECT_FALSE(manager_->ConvertPngToJpeg(source.c_str(), destination.c_str(),
                                            80, true));
    EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
    EXPECT_EQ("precious old contents", ReadFile(destination));
    // Starting from values other than zero and empty shows that GetCachedImageInfo really wrote
    // its results.
    uint32_t width = 1;
    uint32_t height = 1;
    std::string cached = "x";
    manager_->GetCachedImageInfo(&width, &height, &cached);
    EXPECT_EQ(0u, width);
    EXPECT_EQ("", cached);
    // Most cases reuse the name in.png. A leftover pipe or link would make the next case write
    // into it, and mkfifo and symlink fail if the name is taken.
    unlink(source.c_str());
  }
  EXPECT_EQ((std::vector<std::string>{"good.png", "out.jpg"}), FolderNames());
}

// A damaged ancillary chunk is only a warning: the image converts and the
// warning reaches the log.
TEST_F(ImageCompressionManagerTest, LibraryWarningsAreLoggedAndTolerated) {
  const std::string good = Path("good.png");
  ASSERT_TRUE(WritePngFile(good, {12, 10, PNG_COLOR_TYPE_RGB, 8, false}));
  std::string png = ReadFile(good);
  // After the signature (8 bytes) and the header chunk (25 bytes).
  std::string text;
  // The length is given because the text contains a zero byte, which separates keyword and value:
  // 7 + 1 + 5 = 13. Without it the string would stop after "Comment".
  AppendChunk(&text, "tEXt", std::string("Comment\0hello", 13));
  // The last byte belongs to the checksum. The length field stays correct, so the reader can still
  // step over the chunk to the next one.
  text[text.size() - 1] ^= 0x55;  // break its checksum
  png.insert(33, text);
  const std::string source = Path("warned.png");
  WriteFile(source, png);
  core::test::LogCapture log;
  EXPECT_TRUE(manager_->ConvertPngToJpeg(source.c_str(),
                                         Path("out.jpg").c_str(), 80, false));
  EXPECT_NE(std::string::npos, log.Text().find("LIBPNG warning: "))
      << log.Text();
  DecodedJpeg jpeg;
  EXPECT_TRUE(DecodeJpeg(ReadFile(Path("out.jpg")), &jpeg));
  EXPECT_EQ(12, jpeg.width);
}

// The null destination is expected to give a message naming GenerateJpegWithStoredRgbaImage:
// ConvertPngToJpeg leaves that check to the encoding step, whereas a bad source path is refused up
// front.
TEST_F(ImageCompressionManagerTest, BadArgumentsAreRefusedWithTheirMessage) {
  const std::string source = Path("in.png");
  ASSERT_TRUE(WritePngFile(source, {8, 8, PNG_COLOR_TYPE_RGB, 8, false}));
  struct Case {
    const char* source;
    const char* destination;
    const char* log;
  } cases[] = {
      {nullptr, "x.jpg", "Empty source PNG path is given"},
      {"", "x.jpg", "Empty source PNG path is given"},
      {source.c_str(), nullptr,
       "Null destination path passed to GenerateJpegWithStoredRgbaImage"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Labelled by index because the paths of a case may be null.
    SCOPED_TRACE(testing::Message() << "case " << i);
    core::test::LogCapture log;
    EXPECT_FALSE(manager_->ConvertPngToJpeg(cases[i].source,
                                            cases[i].destination, 80, false));
    EXPECT_NE(std::string::npos, log.Text().find(cases[i].log)) << log.Text();
  }
}

TEST_F(ImageCompressionManagerTest, FailedEncodeKeepsDestinationAndCache) {
  const std::string source = Path("in.png");
  const std::string destination = Path("out.jpg");
  ASSERT_TRUE(WritePngFile(source, {32, 32, PNG_COLOR_TYPE_RGB, 8, false}));
  WriteFile(destination, "old");
  // Quality outside 0 to 100 fails after the decode; the old file stays
  // whole and no partial file is left beside it.
  for (int quality : {150, -1}) {
    SCOPED_TRACE(quality);
    EXPECT_FALSE(manager_->ConvertPngToJpeg(source.c_str(), destination.c_str(),
                                            quality, false));
    EXPECT_EQ("old", ReadFile(destination));
  }
  // Two failed conversions but one decode: the attempt with -1 used the image that the attempt
  // with 150 had cached.
  EXPECT_EQ(1, manager_->decodes);
  // The decoded image stayed cached, so a retry does not decode again.
  EXPECT_TRUE(manager_->ConvertPngToJpeg(source.c_str(), destination.c_str(),
                                         50, false));
  EXPECT_EQ(1, manager_->decodes);
  DecodedJpeg jpeg;
  EXPECT_TRUE(DecodeJpeg(ReadFile(destination), &jpeg));
  EXPECT_EQ((std::vector<std::string>{"in.png", "out.jpg"}), FolderNames());
}

TEST_F(ImageCompressionManagerTest, UnwritableDestinationsFailCleanly) {
  const std::string source = Path("in.png");
  ASSERT_TRUE(WritePngFile(source, {8, 8, PNG_COLOR_TYPE_RGB, 8, false}));
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0700));
  // The destination is a std::string because Path returns a temporary, and a pointer into it would
  // dangle once the table is built.
  struct Case {
    std::string destination;
    const char* log;
  } cases[] = {
      {Path("no/such/folder/out.jpg"), "Failed to open the JPEG: file = "},
      {Path("folder"), "Failed to write the JPEG: file = "},
      {"", "Failed to open the JPEG: file = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    core::test::LogCapture log;
    EXPECT_FALSE(manager_->ConvertPngToJpeg(source.c_str(),
                                            c.destination.c_str(), 80, false));
    EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
  }
  // The directory given as a destination must still be there, and the failed write to it must
  // leave nothing beside it.
  EXPECT_EQ((std::vector<std::string>{"folder", "in.png"}), FolderNames());
}

// ---- The cache
// ----------------------------------------------------------------

TEST_F(ImageCompressionManagerTest, CacheIsReusedOnlyForTheSamePath) {
  const std::string a = Path("a.png");
  const std::string b = Path("b.png");
  ASSERT_TRUE(WritePngFile(a, {16, 16, PNG_COLOR_TYPE_RGB, 8, false}));
  ASSERT_TRUE(WritePngFile(b, {24, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}));
  const std::string out = Path("out.jpg");
  // The steps run in order on one manager, and decodes_after is a running total, so inserting a
  // step shifts the counts after it. Returning to the first path decodes again because the cache
  // holds one image. The last step names the same file with a double slash and still decodes,
  // since paths are compared as text.
  struct Step {
    const char* what;
    std::string source;
    bool overwrite;
    bool clear_first;
    int decodes_after;
  } steps[] = {
      {"first use decodes", a, false, false, 1},
      {"same path, no overwrite: cached", a, false, false, 1},
      {"same path, overwrite: decodes", a, true, false, 2},
      {"other path decodes", b, false, false, 3},
      {"back to the first path decodes", a, false, false, 4},
      {"after clear-cache decodes", a, false, true, 5},
      {"same path written differently decodes", folder_ + "//a.png", false,
       false, 6},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.clear_first)
      manager_->CleanStoredRgbaImage();
    EXPECT_TRUE(manager_->ConvertPngToJpeg(step.source.c_str(), out.c_str(), 80,
                                           step.overwrite));
    EXPECT_EQ(step.decodes_after, manager_->decodes);
  }
}

// The cache goes by path and doesn't notice that the file was rewritten. The widths tell the
// images apart: 20 comes from the cached one, and 7 appears once overwrite forces a new decode.
TEST_F(ImageCompressionManagerTest, CachedImageIsUsedEvenAfterTheFileChanged) {
  const std::string source = Path("in.png");
  const std::string out = Path("out.jpg");
  ASSERT_TRUE(WritePngFile(source, {20, 10, PNG_COLOR_TYPE_RGB, 8, false}));
  ASSERT_TRUE(
      manager_->ConvertPngToJpeg(source.c_str(), out.c_str(), 80, false));
  ASSERT_TRUE(WritePngFile(source, {7, 5, PNG_COLOR_TYPE_RGB, 8, false}));
  ASSERT_TRUE(
      manager_->ConvertPngToJpeg(source.c_str(), out.c_str(), 80, false));
  DecodedJpeg jpeg;
  ASSERT_TRUE(DecodeJpeg(ReadFile(out), &jpeg));
  EXPECT_EQ(20, jpeg.width);
  ASSERT_TRUE(
      manager_->ConvertPngToJpeg(source.c_str(), out.c_str(), 80, true));
  ASSERT_TRUE(DecodeJpeg(ReadFile(out), &jpeg));
  EXPECT_EQ(7, jpeg.width);
}

// The manager is new and has decoded nothing, so encoding must fail with a message before it
// touches the existing destination.
TEST_F(ImageCompressionManagerTest, GenerateWithoutCachedImageFails) {
  const std::string out = Path("out.jpg");
  WriteFile(out, "old");
  core::test::LogCapture log;
  EXPECT_FALSE(manager_->GenerateJpegWithStoredRgbaImage(out.c_str(), 80));
  EXPECT_EQ("old", ReadFile(out));
  EXPECT_NE(std::string::npos, log.Text().find("No stored image"));
}

// Requests convert at the same time with one manager: each result must be
// its own source's image, never another request's cached one.
TEST_F(ImageCompressionManagerTest, ConcurrentConversionsKeepTheirOwnImages) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::vector<std::string> sources;
  for (int t = 0; t < kThreads; ++t) {
    // Each source has its own width, which the JPEG keeps exactly.
    sources.push_back(Path("in" + std::to_string(t) + ".png"));
    ASSERT_TRUE(WritePngFile(sources.back(),
                             {10 + t * 5, 6, PNG_COLOR_TYPE_RGB, 8, false}));
  }
  // The workers only count their failures, and the check is made once, after all of them have
  // finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. Everything else is
    // captured by reference and outlives them, thanks to the joins below.
    threads.emplace_back([&, t] {
      // Each thread writes its own output file, so the manager is the only thing they compete for.
      const std::string out = Path("out" + std::to_string(t) + ".jpg");
      for (int round = 0; round < kRounds; ++round) {
        // Rounds 0, 3, 6 and 9 force a decode, and rounds 4 and 9 clear the cache first, so forced
        // decodes, cache hits and clears from different threads overlap.
        const bool overwrite = round % 3 == 0;
        if (round % 5 == 4)
          manager_->CleanStoredRgbaImage();
        DecodedJpeg jpeg;
        // The tests run left to right, so the output is read only after a successful conversion
        // and the width is checked only after a successful decode. The expected widths are 10, 15,
        // 20 and 25; any other means that another thread's image was encoded.
        if (!manager_->ConvertPngToJpeg(sources[t].c_str(), out.c_str(),
                                        60 + round, overwrite) ||
            !DecodeJpeg(ReadFile(out), &jpeg) || jpeg.width != 10 + t * 5) {
          ++wrong;
        }
      }
    });
  }
  // Destroying a thread that was not joined ends the process, and the joins also make the final
  // count complete.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, wrong);
}

}  // namespace
}  // namespace tsq_shell
