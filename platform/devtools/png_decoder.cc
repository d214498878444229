#include "platform/devtools/png_decoder.h"

#include <libdeflate.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tsq_platform::devtools {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kColourRgba = 6;
// Scratch kept by a decoding thread between frames up to this size; a
// larger image's scratch goes with its decode.
constexpr size_t kKeptScratch = 64u << 20;

uint32_t ReadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool ChunkIs(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// Ancillary chunks that change none of the values the general reader gives:
// text, time, pixel size, and the sRGB mark (the values are taken as sRGB
// either way). Any other chunk, gamma or a colour profile or a transparent
// colour among them, leaves the image to the general reader.
bool ChangesNoValue(const uint8_t* type) {
  for (const char* name : {"tEXt", "zTXt", "iTXt", "tIME", "pHYs", "sRGB"}) {
    if (ChunkIs(type, name))
      return true;
  }
  return false;
}

struct Scratch {
  std::vector<uint8_t> compressed;
  std::vector<uint8_t> rows;
  std::unique_ptr<libdeflate_decompressor,
                  decltype(&libdeflate_free_decompressor)>
      inflater{nullptr, &libdeflate_free_decompressor};

  void Trim() {
    if (compressed.capacity() > kKeptScratch)
      std::vector<uint8_t>().swap(compressed);
    if (rows.capacity() > kKeptScratch)
      std::vector<uint8_t>().swap(rows);
  }
};

uint8_t Paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = estimate > left ? estimate - left : left - estimate;
  const int to_up = estimate > up ? estimate - up : up - estimate;
  const int to_up_left =
      estimate > up_left ? estimate - up_left : up_left - estimate;
  if (to_left <= to_up && to_left <= to_up_left)
    return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(to_up <= to_up_left ? up : up_left);
}

// Undoes one row's filter in place. `prior` is the row above, already
// undone, or all zeros for the first row. False for an unknown filter.
template <int kBytes>
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t n) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = kBytes; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - kBytes]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < kBytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = kBytes; i < n; ++i) {
        row[i] = static_cast<uint8_t>(
            row[i] + ((unsigned{row[i - kBytes]} + prior[i]) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < kBytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = kBytes; i < n; ++i) {
        row[i] = static_cast<uint8_t>(
            row[i] + Paeth(row[i - kBytes], prior[i], prior[i - kBytes]));
      }
      return true;
    default:
      return false;
  }
}

template <int kBytes>
bool UnfilterToBgra(uint8_t* rows, int width, int height, uint8_t* bgra) {
  const size_t n = static_cast<size_t>(width) * kBytes;
  const std::vector<uint8_t> zeros(n, 0);
  const uint8_t* prior = zeros.data();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * (n + 1);
    if (!Unfilter<kBytes>(row[0], row + 1, prior, n))
      return false;
    const uint8_t* in = row + 1;
    uint8_t* out = bgra + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += kBytes, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = kBytes == 4 ? in[3] : 255;
    }
    prior = row + 1;
  }
  return true;
}

}  // namespace

bool DecodeBrowserPng(std::string_view png, Bitmap* bitmap) {
  const auto* data = reinterpret_cast<const uint8_t*>(png.data());
  const size_t size = png.size();
  if (size < sizeof(kSignature) ||
      std::memcmp(data, kSignature, sizeof(kSignature)) != 0) {
    return false;
  }
  static thread_local Scratch scratch;
  struct Trimmer {
    ~Trimmer() { scratch.Trim(); }
  } trim;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colour = 0;
  // The first IDAT's data, and how many bytes all of them hold.
  const uint8_t* first_data = nullptr;
  size_t compressed_size = 0;
  int idat_count = 0;
  bool idat_ended = false;
  bool seen_end = false;
  scratch.compressed.clear();
  size_t at = sizeof(kSignature);
  for (int index = 0; !seen_end; ++index) {
    if (size - at < 12)
      return false;
    const uint32_t length = ReadBigEndian(data + at);
    if (length > 0x7fffffffu || size - at - 12 < length)
      return false;
    const uint8_t* type = data + at + 4;
    const uint8_t* body = type + 4;
    if (ReadBigEndian(body + length) !=
        libdeflate_crc32(0, type, size_t{length} + 4)) {
      return false;
    }
    at += size_t{length} + 12;
    if (index == 0) {
      if (!ChunkIs(type, "IHDR") || length != 13)
        return false;
      width = ReadBigEndian(body);
      height = ReadBigEndian(body + 4);
      colour = body[9];
      // Bit depth 8, deflate, the one filter method, no interlacing.
      if (body[8] != 8 || (colour != kColourRgb && colour != kColourRgba) ||
          body[10] != 0 || body[11] != 0 || body[12] != 0) {
        return false;
      }
      // Sides are at most 2^31 - 1, which keeps their product in 64 bits.
      if (width == 0 || height == 0 || width > 0x7fffffffu ||
          height > 0x7fffffffu ||
          static_cast<long long>(width) * height > kMaxDecodedPixels) {
        return false;
      }
      continue;
    }
    if (ChunkIs(type, "IDAT")) {
      if (idat_ended)
        return false;
      if (idat_count == 1) {
        scratch.compressed.assign(first_data, first_data + compressed_size);
      }
      if (idat_count >= 1)
        scratch.compressed.insert(scratch.compressed.end(), body,
                                  body + length);
      else
        first_data = body;
      compressed_size += length;
      ++idat_count;
      continue;
    }
    if (idat_count > 0)
      idat_ended = true;
    if (ChunkIs(type, "IEND"))
      seen_end = true;
    else if (!ChangesNoValue(type))
      return false;
  }
  if (idat_count == 0)
    return false;
  const uint8_t* compressed =
      idat_count == 1 ? first_data : scratch.compressed.data();

  const size_t bytes = colour == kColourRgba ? 4 : 3;
  const size_t row_size = size_t{width} * bytes + 1;
  const size_t rows_size = row_size * height;
  // Deflate makes at most about 1032 bytes of one; a small file claiming a
  // huge picture is broken, and is not worth the allocation.
  if (rows_size / 1032 > compressed_size + 64)
    return false;
  scratch.rows.resize(rows_size);
  if (!scratch.inflater)
    scratch.inflater.reset(libdeflate_alloc_decompressor());
  if (!scratch.inflater)
    return false;
  size_t inflated = 0;
  if (libdeflate_zlib_decompress(scratch.inflater.get(), compressed,
                                 compressed_size, scratch.rows.data(),
                                 rows_size, &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != rows_size) {
    return false;
  }
  std::vector<uint8_t>& storage = bitmap->bgra;
  storage.resize(size_t{width} * height * 4);
  const bool undone =
      bytes == 4
          ? UnfilterToBgra<4>(scratch.rows.data(), static_cast<int>(width),
                              static_cast<int>(height), storage.data())
          : UnfilterToBgra<3>(scratch.rows.data(), static_cast<int>(width),
                              static_cast<int>(height), storage.data());
  if (!undone)
    return false;
  bitmap->width = static_cast<int>(width);
  bitmap->height = static_cast<int>(height);
  return true;
}

bool DecodePng(std::string_view png, Bitmap* bitmap, std::string* error) {
  return DecodeBrowserPng(png, bitmap) ||
         DecodePngWithLibpng(png, bitmap, error);
}

bool DecodePngWithLibpng(std::string_view png,
                         Bitmap* bitmap,
                         std::string* error) {
  std::vector<uint8_t> storage = std::move(bitmap->bgra);
  *bitmap = Bitmap();
  // libpng's simplified reader reports errors by return value; the classic
  // interface would long-jump through this C++ frame.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    *error = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  if (static_cast<long long>(image.width) * image.height > kMaxDecodedPixels ||
      image.width == 0 || image.height == 0) {
    *error = "PNG size out of range";
    png_image_free(&image);
    return false;
  }
  // Colour values are taken as stored: no gamma or colour-space conversion.
  image.flags &= ~PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB;
  image.format = PNG_FORMAT_BGRA;
  Bitmap decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  // Storage of the right size is written over as it is: neither allocated
  // nor cleared first, which for a large frame costs about as much as the
  // decoding's own writing.
  decoded.bgra = std::move(storage);
  decoded.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.bgra.data(),
                             static_cast<png_int_32>(decoded.stride()),
                             nullptr)) {
    *error = std::string("PNG decoding failed: ") + image.message;
    png_image_free(&image);
    return false;
  }
  *bitmap = std::move(decoded);
  return true;
}

}  // namespace tsq_platform::devtools
