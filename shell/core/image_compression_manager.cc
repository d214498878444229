#include "shell/core/image_compression_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "shell/core/logging.h"
#include "shell/core/regular_file.h"

namespace tsq_shell {

namespace {

constexpr size_t kPngSignatureSize = 8;

// What libpng's error callback leaves for the decoder. Plain data, so it
// lives across the long jump.
struct PngErrorState {
  char message[512];
};

[[noreturn]] void PngErrorCallback(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  snprintf(state->message, sizeof(state->message), "%s",
           message ? message : "");
  // Back to the decoder's return point, never into the library.
  png_longjmp(png, 1);
}

void PngWarningCallback(png_structp, png_const_charp message) {
  TSQ_LOG(WARNING) << "LIBPNG warning: " << (message ? message : "");
}

enum DecodeResult {
  kDecoded,
  kHeaderUnreadable,
  kColorTypeRefused,
  kInterlaceRefused,
  kTooLarge,
  kOutOfMemory,
  kLibraryError,
};

// The decoder's results. Plain data written through a pointer, so the values
// are in memory when libpng jumps back.
struct DecodeState {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  int bytes_per_pixel = 0;
  uint64_t byte_count = 0;
  // new[] array; the caller takes it, whatever the result.
  uint8_t* pixels = nullptr;
};

// Reads the PNG whose 8 signature bytes `file` has already given. Holds no
// object with a destructor, so libpng's long jump back here skips nothing.
DecodeResult ReadPngPixels(png_structp png,
                           png_infop info,
                           FILE* file,
                           DecodeState* state) {
  if (setjmp(png_jmpbuf(png)))
    return kLibraryError;
  png_init_io(png, file);
  png_set_sig_bytes(png, static_cast<int>(kPngSignatureSize));
  png_read_info(png, info);
  if (!png_get_IHDR(png, info, &state->width, &state->height, &state->bit_depth,
                    &state->color_type, &state->interlace, nullptr, nullptr)) {
    return kHeaderUnreadable;
  }
  if (state->color_type == PNG_COLOR_TYPE_RGB_ALPHA)
    state->bytes_per_pixel = 4;
  else if (state->color_type == PNG_COLOR_TYPE_RGB)
    state->bytes_per_pixel = 3;
  else
    return kColorTypeRefused;
  if (state->interlace != PNG_INTERLACE_NONE)
    return kInterlaceRefused;
  if (state->bit_depth == 16)
    png_set_strip_16(png);
  // The header's sizes come from the file: multiply in 64 bits and cap the
  // total before anything is allocated.
  state->byte_count = uint64_t{state->width} * state->height *
                      static_cast<uint64_t>(state->bytes_per_pixel);
  if (state->width == 0 || state->height == 0 ||
      state->byte_count > ImageCompressionManager::kMaxDecodedBytes) {
    return kTooLarge;
  }
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != size_t{state->width} * state->bytes_per_pixel)
    return kHeaderUnreadable;
  state->pixels = new (std::nothrow) uint8_t[state->byte_count];
  if (!state->pixels)
    return kOutOfMemory;
  for (png_uint_32 y = 0; y < state->height; ++y)
    png_read_row(png, state->pixels + size_t{y} * row_bytes, nullptr);
  png_read_end(png, nullptr);
  return kDecoded;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writes `data` to a new file beside `destination` and renames it over the
// destination, so readers see the old file or the whole new one and a
// failure leaves the old file as it was. The new file gets the usual
// permissions of a created file (0666 less the umask).
bool WriteFileAtomically(const char* destination, const std::string& data) {
  static std::atomic<uint32_t> counter{0};
  const std::string folder = FolderOf(destination);
  std::string temp;
  int fd = -1;
  if (!*destination) {
    TSQ_LOG(ERROR) << "Failed to open the JPEG: file = " << destination;
    return false;
  }
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/.tsq-jpeg-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".part";
    fd = open(temp.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0) {
    TSQ_LOG(ERROR) << "Failed to open the JPEG: file = " << destination;
    return false;
  }
  bool ok = true;
  size_t written = 0;
  while (ok && written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), destination) == 0;
  if (!ok) {
    unlink(temp.c_str());
    TSQ_LOG(ERROR) << "Failed to write the JPEG: file = " << destination;
  }
  return ok;
}

}  // namespace

// libpng's read and info structures, with the manager's error and warning
// callbacks, released when the scope ends.
class ImageCompressionManager::PngStructAccess {
 public:
  explicit PngStructAccess(PngErrorState* errors)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING,
                                    errors,
                                    PngErrorCallback,
                                    PngWarningCallback)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  PngStructAccess(const PngStructAccess&) = delete;
  PngStructAccess& operator=(const PngStructAccess&) = delete;
  ~PngStructAccess() {
    if (png_)
      png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }

  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

ImageCompressionManager::FileAccess::FileAccess(const char* path,
                                                const char* mode)
    // "e": close-on-exec, so no program the shell starts inherits the file.
    // A file to read must be a regular one: a FIFO would stall the request's
    // worker for good.
    : file_(!path || !mode ? nullptr
            : std::string(mode) == "rb"
                ? core::OpenRegularFileStream(path, core::FinalLink::kFollow)
                : fopen(path, (std::string(mode) + "e").c_str())) {}

ImageCompressionManager::FileAccess::~FileAccess() {
  if (file_)
    fclose(file_);
}

scoped_refptr<ImageCompressionManager> ImageCompressionManager::Create() {
  return scoped_refptr<ImageCompressionManager>(new ImageCompressionManager());
}

ImageCompressionManager::ImageCompressionManager() = default;

ImageCompressionManager::~ImageCompressionManager() = default;

bool ImageCompressionManager::ConvertPngToJpeg(const char* source,
                                               const char* destination,
                                               int quality,
                                               bool overwrite_cache) {
  if (!source || !*source) {
    TSQ_LOG(ERROR) << "Empty source PNG path is given";
    return false;
  }
  std::shared_ptr<const Image> image;
  if (!overwrite_cache) {
    image = CachedImage();
    if (image && image->path != source)
      image.reset();
  }
  if (!image) {
    if (!ConvertPngToCachedRgbaImage(source))
      return false;
    image = CachedImage();
    if (!image || image->path != source) {
      // Another request replaced the cache in the meantime; this one still
      // converts its own source.
      image = DecodePng(source);
      if (!image)
        return false;
    }
  }
  return WriteJpeg(image.get(), destination, quality);
}

void ImageCompressionManager::CleanStoredRgbaImage() {
  std::shared_ptr<const Image> old;
  {
    core::MutexLock lock(&cache_lock_);
    old = std::move(cache_);
    cache_.reset();
  }
  // `old` frees the pixels here, outside the lock, unless a conversion
  // still encodes them.
}

bool ImageCompressionManager::ConvertPngToCachedRgbaImage(const char* path) {
  CleanStoredRgbaImage();
  std::shared_ptr<const Image> image = DecodePng(path);
  if (!image)
    return false;
  core::MutexLock lock(&cache_lock_);
  cache_ = std::move(image);
  return true;
}

bool ImageCompressionManager::GenerateJpegWithStoredRgbaImage(
    const char* destination,
    int quality) {
  return WriteJpeg(CachedImage().get(), destination, quality);
}

void ImageCompressionManager::GetCachedImageInfo(uint32_t* width,
                                                 uint32_t* height,
                                                 std::string* path) {
  std::shared_ptr<const Image> image = CachedImage();
  *width = image ? image->width : 0;
  *height = image ? image->height : 0;
  *path = image ? image->path : std::string();
}

std::shared_ptr<const ImageCompressionManager::Image>
ImageCompressionManager::CachedImage() {
  core::MutexLock lock(&cache_lock_);
  return cache_;
}

// static
std::shared_ptr<const ImageCompressionManager::Image>
ImageCompressionManager::DecodePng(const char* path) {
  FileAccess file(path, "rb");
  if (!file.file()) {
    TSQ_LOG(ERROR) << "Failed to open the PNG: file = " << (path ? path : "");
    return nullptr;
  }
  png_byte signature[kPngSignatureSize];
  if (fread(signature, 1, kPngSignatureSize, file.file()) !=
          kPngSignatureSize ||
      png_sig_cmp(signature, 0, kPngSignatureSize) != 0) {
    TSQ_LOG(ERROR) << "The PNG signature is not contained in the file: "
                   << path;
    return nullptr;
  }
  PngErrorState errors = {};
  PngStructAccess png(&errors);
  if (!png.ok()) {
    TSQ_LOG(ERROR) << "Failed to create the PNG read structs";
    return nullptr;
  }
  DecodeState state;
  const DecodeResult result =
      ReadPngPixels(png.png(), png.info(), file.file(), &state);
  std::unique_ptr<uint8_t[]> pixels(state.pixels);
  switch (result) {
    case kDecoded:
      break;
    case kHeaderUnreadable:
      TSQ_LOG(ERROR) << "Failed to read the PNG file header info";
      return nullptr;
    case kColorTypeRefused:
      TSQ_LOG(ERROR) << "PNG color type not supported: type="
                     << state.color_type;
      return nullptr;
    case kInterlaceRefused:
      TSQ_LOG(ERROR) << "PNG interlace type not supported: type ="
                     << state.interlace;
      return nullptr;
    case kTooLarge:
      TSQ_LOG(ERROR) << "PNG image too large to decode: " << state.width << "x"
                     << state.height << " in " << path;
      return nullptr;
    case kOutOfMemory:
      TSQ_LOG(ERROR) << "Out of memory decoding the PNG: " << state.width << "x"
                     << state.height << " in " << path;
      return nullptr;
    case kLibraryError:
      TSQ_LOG(ERROR) << "LIBPNG fatal error: " << errors.message;
      return nullptr;
  }
  auto image = std::make_shared<Image>();
  image->pixels = std::move(pixels);
  image->width = state.width;
  image->height = state.height;
  image->mode =
      state.bytes_per_pixel == 4 ? core::kColorModeRGBA : core::kColorModeRGB;
  image->path = path;
  return image;
}

// static
bool ImageCompressionManager::WriteJpeg(const Image* image,
                                        const char* destination,
                                        int quality) {
  if (!destination) {
    TSQ_LOG(ERROR)
        << "Null destination path passed to GenerateJpegWithStoredRgbaImage";
    return false;
  }
  if (!image) {
    TSQ_LOG(ERROR) << "No stored image to convert to JPEG: file = "
                   << destination;
    return false;
  }
  // Encode first: the destination is touched only once a whole JPEG exists.
  std::string jpeg;
  if (!core::ConvertRawImageToJpeg(image->pixels.get(), image->width,
                                   image->height, image->mode, quality, nullptr,
                                   jpeg) ||
      jpeg.empty()) {
    return false;
  }
  return WriteFileAtomically(destination, jpeg);
}

}  // namespace tsq_shell
