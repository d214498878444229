#include "shell/core/image_utils.h"

#include <png.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "shell/core/logging.h"

namespace tsq_shell::core {

namespace {

// ---------------------------------------------------------------- PNG ----

constexpr char kPngSoftwareKey[] = "Software";

// What the write callback appends to. Plain data: it lives across libpng's
// long jump.
struct PngSink {
  std::string* out;
  bool out_of_memory;
};

void PngWriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // The long jump must not leave a catch block, so it happens out here.
  if (failed) {
    sink->out_of_memory = true;
    png_error(png, "out of memory while writing PNG data");
  }
}

void PngFlushCallback(png_structp) {}

[[noreturn]] void PngErrorCallback(png_structp png, png_const_charp message) {
  TSQ_LOG(ERROR) << "LIBPNG error: " << (message ? message : "");
  // Back to the converter's return point, never into the library.
  png_longjmp(png, 1);
}

void PngWarningCallback(png_structp, png_const_charp message) {
  TSQ_LOG(WARNING) << "LIBPNG warning: " << (message ? message : "");
}

struct PngJob {
  const unsigned char* pixels;
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  size_t row_stride;
  const char* software;
};

// Everything between arming libpng's return point and the end of the file.
// Holds no object with a destructor, since libpng may long-jump out of any
// call made here. Returns false when libpng reported an error.
bool WritePngImage(png_structp png, png_infop info, const PngJob& job) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_bgr(png);
  png_set_IHDR(png, info, job.width, job.height, job.bit_depth,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (job.software != nullptr && job.software[0] != '\0') {
    png_text text;
    memset(&text, 0, sizeof(text));
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(kPngSoftwareKey);
    text.text = const_cast<char*>(job.software);
    text.text_length = strlen(job.software);
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);

  // Capture frames arrive with alpha cleared; writing them as given would
  // give a fully transparent image, so a cleared first pixel flips them all.
  const size_t alpha_offset = job.bit_depth == 8 ? 3 : 6;
  bool first_alpha_clear = job.pixels[alpha_offset] == 0 &&
                           (job.bit_depth == 8 || job.pixels[7] == 0);
  if (first_alpha_clear) {
    png_set_invert_alpha(png);
  }
  for (png_uint_32 y = 0; y < job.height; ++y) {
    png_write_row(png, job.pixels + static_cast<size_t>(y) * job.row_stride);
  }
  png_write_end(png, info);
  return true;
}

// ---------------------------------------------------------------- JPEG ---

constexpr char kJpegFatalError[] =
    "Fatal error occurred when using libjpeg_turbo";
constexpr size_t kJpegOutputChunk = 64 * 1024;
// Start-of-image marker and the JFIF APP0 segment the compressor writes
// first; the Exif segment goes right after them.
constexpr size_t kJpegHeaderLength = 20;

void JpegOutputMessage(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, message);
  TSQ_LOG(ERROR) << "libjpeg_turbo error: " << message;
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  cinfo->err->output_message(cinfo);
  throw std::runtime_error(kJpegFatalError);
}

// A destination that grows a string, so that every byte has one owner and an
// abandoned conversion frees everything with the string.
struct JpegStringDestination {
  jpeg_destination_mgr manager;
  std::string* out;
};

void JpegInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStringDestination*>(cinfo->dest);
  dest->out->resize(kJpegOutputChunk);
  dest->manager.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data());
  dest->manager.free_in_buffer = dest->out->size();
}

boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStringDestination*>(cinfo->dest);
  // The library calls this only with the whole buffer full.
  size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->manager.next_output_byte =
      reinterpret_cast<JOCTET*>(dest->out->data()) + used;
  dest->manager.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegStringDestination*>(cinfo->dest);
  dest->out->resize(dest->out->size() - dest->manager.free_in_buffer);
}

void AppendBigEndian16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

void AppendBigEndian32(std::string* out, uint32_t value) {
  AppendBigEndian16(out, value >> 16);
  AppendBigEndian16(out, value & 0xFFFF);
}

// The Exif APP1 segment that carries `text` (1 to kMaxJpegSoftwareTextLength
// bytes) as the TIFF Software tag.
std::string BuildExifSoftwareSegment(const char* text, size_t length) {
  std::string segment;
  const bool text_inline = length <= 3;
  segment.append("\xFF\xE1", 2);
  AppendBigEndian16(&segment, text_inline ? 34 : length + 35);
  segment.append("Exif\0\0", 6);
  segment.append("MM\x00\x2A", 4);
  AppendBigEndian32(&segment, 8);       // offset of the first IFD
  AppendBigEndian16(&segment, 1);       // one entry
  AppendBigEndian16(&segment, 0x0131);  // Software
  AppendBigEndian16(&segment, 2);       // ASCII
  AppendBigEndian32(&segment, static_cast<uint32_t>(length + 1));
  if (text_inline) {
    segment.append(text, length);
    segment.append(4 - length, '\0');
  } else {
    AppendBigEndian32(&segment, 26);  // where the text starts
  }
  AppendBigEndian32(&segment, 0);  // no next IFD
  if (!text_inline) {
    segment.append(text, length);
    segment.push_back('\0');
  }
  return segment;
}

struct JpegLayout {
  J_COLOR_SPACE color_space;
  int components;
};

JpegLayout LayoutOf(ColorMode mode) {
  switch (mode) {
    case kColorModeBGRA:
      return {JCS_EXT_BGRA, 4};
    case kColorModeRGBA:
      return {JCS_EXT_RGBA, 4};
    case kColorModeRGB:
      break;
  }
  return {JCS_RGB, 3};
}

}  // namespace

bool ConvertBGRAImageToPng(const void* pixels,
                           int width,
                           int height,
                           int bit_depth,
                           int row_stride,
                           const char* software,
                           std::string* png) {
  // A stride shorter than a row would make the last rows read past the
  // buffer, so it is refused with the other bad arguments.
  const uint64_t row_bytes = static_cast<uint64_t>(width > 0 ? width : 0) * 4 *
                             static_cast<uint64_t>(bit_depth / 8);
  if (pixels == nullptr || png == nullptr || width < 1 || height < 1 ||
      (bit_depth != 8 && bit_depth != 16) || row_stride < 1 ||
      static_cast<uint64_t>(row_stride) < row_bytes) {
    TSQ_LOG(ERROR) << "Invalid parameters passed to ConvertBGRAImageToPng";
    return false;
  }
  png->clear();

  png_structp png_ptr = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, PngErrorCallback, PngWarningCallback);
  if (png_ptr == nullptr) {
    TSQ_LOG(ERROR) << "Failed to create PNG write structure";
    return false;
  }
  png_infop info_ptr = nullptr;
  if (setjmp(png_jmpbuf(png_ptr))) {
    png_destroy_write_struct(&png_ptr, nullptr);
    TSQ_LOG(ERROR) << "Failed to create png_info for image conversion to PNG";
    return false;
  }
  info_ptr = png_create_info_struct(png_ptr);
  if (info_ptr == nullptr) {
    png_destroy_write_struct(&png_ptr, nullptr);
    TSQ_LOG(ERROR) << "Failed to create png_info for image conversion to PNG";
    return false;
  }

  PngSink sink = {png, false};
  png_set_write_fn(png_ptr, &sink, PngWriteCallback, PngFlushCallback);
  PngJob job = {static_cast<const unsigned char*>(pixels),
                static_cast<png_uint_32>(width),
                static_cast<png_uint_32>(height),
                bit_depth,
                static_cast<size_t>(row_stride),
                software};
  bool written = WritePngImage(png_ptr, info_ptr, job);
  png_destroy_write_struct(&png_ptr, &info_ptr);
  if (!written) {
    TSQ_LOG(ERROR) << "Failed to create structures for image conversion to PNG";
    return false;
  }
  return true;
}

bool ConvertRawImageToJpeg(const void* pixels,
                           unsigned width,
                           unsigned height,
                           ColorMode mode,
                           int quality,
                           const char* text,
                           std::string& jpeg) {
  if (pixels == nullptr || width == 0 || height == 0 ||
      (mode != kColorModeBGRA && mode != kColorModeRGBA &&
       mode != kColorModeRGB) ||
      quality < 0 || quality > 100) {
    TSQ_LOG(ERROR) << "Invalid parameters passed to ConvertRawImageToJpeg";
    return false;
  }
  const JpegLayout layout = LayoutOf(mode);
  const size_t row_bytes = static_cast<size_t>(width) * layout.components;
  const auto* rows = static_cast<const unsigned char*>(pixels);

  std::string compressed;
  jpeg_compress_struct cinfo;
  memset(&cinfo, 0, sizeof(cinfo));
  jpeg_error_mgr error_manager;
  cinfo.err = jpeg_std_error(&error_manager);
  error_manager.error_exit = JpegErrorExit;
  error_manager.output_message = JpegOutputMessage;
  JpegStringDestination destination;
  memset(&destination, 0, sizeof(destination));
  destination.out = &compressed;
  destination.manager.init_destination = JpegInitDestination;
  destination.manager.empty_output_buffer = JpegEmptyOutputBuffer;
  destination.manager.term_destination = JpegTermDestination;

  bool short_write = false;
  try {
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.manager;
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.color_space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // The compressor only reads its input rows; the cast is for the C
      // interface, which predates const.
      JSAMPROW row = const_cast<JSAMPROW>(
          rows + static_cast<size_t>(cinfo.next_scanline) * row_bytes);
      if (jpeg_write_scanlines(&cinfo, &row, 1) < 1) {
        short_write = true;
        break;
      }
    }
    if (!short_write) {
      jpeg_finish_compress(&cinfo);
    }
  } catch (const std::exception& error) {
    TSQ_LOG(ERROR) << error.what();
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_destroy_compress(&cinfo);
  if (short_write) {
    TSQ_LOG(ERROR) << "Error occurred while writing to JPEG";
    return false;
  }

  const size_t text_length = text != nullptr ? strlen(text) : 0;
  if (text_length > kMaxJpegSoftwareTextLength) {
    // The segment's length field cannot hold it; a wrapped length would make
    // the file unreadable, so the label is dropped instead.
    TSQ_LOG(WARNING)
        << "Software text too long for a JPEG Exif segment; written without it";
  }
  if (text_length == 0 || text_length > kMaxJpegSoftwareTextLength ||
      compressed.size() < kJpegHeaderLength) {
    jpeg.swap(compressed);
    return true;
  }
  compressed.insert(kJpegHeaderLength,
                    BuildExifSoftwareSegment(text, text_length));
  jpeg.swap(compressed);
  return true;
}

}  // namespace tsq_shell::core
