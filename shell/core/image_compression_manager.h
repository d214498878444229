// Turns PNG files into JPEG files of a chosen quality, keeping the last
// decoded image so that the web app can try several qualities on one source
// without decoding it again.
#ifndef TSQ_SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_
#define TSQ_SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/core/image_utils.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

// ImageCompressionManager decodes 8- and 16-bit RGB and RGBA PNG files (not
// interlaced) into raw pixels, caches the last decoded image with its source
// path, and encodes the cached pixels as a baseline JPEG. The destination is
// written only after the JPEG has been encoded in memory, and replaced in one
// rename, so a failed conversion leaves an existing file whole.
//
// Ownership: reference counted. The CEF client makes one on first use and
// drops its reference at each main-frame load start; every image-compression
// request holds a reference for as long as its work runs, so a reload never
// frees a manager that a request is still using.
//
// Threads: any thread; request workers convert at the same time. The cache
// is guarded by cache_lock_, which is never held while a file is read or
// written or an image is coded: the cached image is immutable and shared by
// reference, so a conversion encodes its own snapshot of it.
class ImageCompressionManager
    : public base::RefCountedThreadSafe<ImageCompressionManager> {
 public:
  // The largest decoded image the manager allocates, in bytes. A PNG header
  // that asks for more is refused before any pixel memory is taken.
  static constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

  // A new manager with nothing cached.
  static scoped_refptr<ImageCompressionManager> Create();

  ImageCompressionManager(const ImageCompressionManager&) = delete;
  ImageCompressionManager& operator=(const ImageCompressionManager&) = delete;

  // Writes the PNG at `source` as a JPEG of `quality` (0 to 100) to
  // `destination`. Unless `overwrite_cache` is set, a source whose path
  // equals the cached one (byte for byte) is taken from the cache even if
  // the file changed since. True when the JPEG was written. Blocks on the
  // disk. Null paths count as empty.
  virtual bool ConvertPngToJpeg(const char* source,
                                const char* destination,
                                int quality,
                                bool overwrite_cache);
  // Empties the cache.
  virtual void CleanStoredRgbaImage();
  // Decodes the PNG at `path` into the cache, replacing what was there. On
  // failure the cache is left empty. Blocks on the disk.
  virtual bool ConvertPngToCachedRgbaImage(const char* path);
  // Encodes the cached image as a JPEG of `quality` and writes it to
  // `destination`. False when nothing is cached, the quality is out of
  // range, or the file cannot be written; the destination is then untouched.
  bool GenerateJpegWithStoredRgbaImage(const char* destination, int quality);

  // The cached image's facts; 0, 0 and "" when nothing is cached. For
  // tests and logging.
  void GetCachedImageInfo(uint32_t* width, uint32_t* height, std::string* path);

 protected:
  ImageCompressionManager();
  virtual ~ImageCompressionManager();

 private:
  friend class base::RefCountedThreadSafe<ImageCompressionManager>;

  // Keeps a file open for the length of a scope.
  class FileAccess {
   public:
    FileAccess(const char* path, const char* mode);
    FileAccess(const FileAccess&) = delete;
    FileAccess& operator=(const FileAccess&) = delete;
    ~FileAccess();

    FILE* file() const { return file_; }

   private:
    FILE* file_;
  };

  // Keeps libpng's read and info structures for the length of a scope.
  class PngStructAccess;

  // One decoded image; never changed once made, so readers share it.
  struct Image {
    std::unique_ptr<uint8_t[]> pixels;  // rows top first, no padding
    uint32_t width = 0;
    uint32_t height = 0;
    core::ColorMode mode = core::kColorModeBGRA;
    std::string path;
  };

  // Decodes the PNG at `path`; null on failure, after logging why. Blocks on
  // the disk; takes no lock.
  static std::shared_ptr<const Image> DecodePng(const char* path);
  // Encodes `image` and writes the result to `destination`.
  static bool WriteJpeg(const Image* image,
                        const char* destination,
                        int quality);

  std::shared_ptr<const Image> CachedImage();

  core::Mutex cache_lock_;
  std::shared_ptr<const Image> cache_;  // guarded by cache_lock_
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_
