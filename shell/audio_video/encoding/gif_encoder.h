// The encoder of a GIF capture's frames into one animated GIF file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_

#include <gif_lib.h>

#include <cstddef>
#include <memory>
#include <string>

#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"
#include "shell/audio_video/encoding/video_encoder_base.h"

namespace tsq_shell::audio_video {

// Builds a GIF89a in memory with giflib and writes it to the options' output
// path through the file service when the capture finishes complete. The
// frames (BGRA pictures of the options' size) are not quantized here: each
// goes to a free thread of the quantizer pool, which writes its palette and
// indices into the frame's slot of the GIF, so quantization runs in parallel
// while the frame writer keeps handing frames over. Every frame gets a local
// colour table of the options' palette size and the same delay, from the
// frame rate; the first frame carries the loop and comment extensions.
//
// Nothing of a failed, stopped or cancelled GIF reaches the disk, and an
// existing file at the path is replaced only by a complete GIF. A capture
// that finishes complete without any frame writes no file and still counts
// as a success.
//
// Ownership: constructed by the capture process, one per GIF output path;
// owns its quantizer pool and the GIF being built. Threads as the base:
// InitializeInternal() and FinishInternal() on the threads that start and
// finish the capture, WriteFrame() on the base's frame-writer thread. The
// GIF's saved-image table is shared with the quantizer threads under the
// pool's saved-image lock; FinishInternal() touches it only after every
// quantizer thread has been joined.
class GifEncoder : public VideoEncoderBase {
 public:
  GifEncoder(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
             EncodingFrameQueue* queue,
             int video_id);
  // Cancels a still-running frame writer, then finishes the pool's threads
  // and releases whatever of the GIF is left.
  ~GifEncoder() override;

  // "Failed writing GIF to <output path>: ".
  std::string GetErrorLogPreamble() const;
  // giflib's text for an error code, or "Unknown GIFLIB code error".
  static const char* DecodeGiflibError(int code);

 protected:
  bool InitializeInternal() override;
  bool FinishInternal(FinishType type) override;
  bool WriteFrame(const void* data, int length) override;

  // ---- Seams that a test may replace. ----
  // A new pool over the GIF being built.
  virtual std::unique_ptr<GifFrameQuantizerThreadPool>
  CreateGifFrameQuantizerThreadPool();
  // Opens the in-memory GIF; null with giflib's code in *error.
  virtual GifFileType* OpenGifFile(int* error);
  // Writes the whole GIF into memory and, on success, closes it. giflib's
  // GIF_OK or GIF_ERROR.
  virtual int SpewGif();

  // The first frame's extension blocks: the endless or counted looping
  // block, and the metadata as one comment extension.
  bool EncodeAnimationLoop(SavedImage* image);
  bool EncodeMetadata(SavedImage* image);

  // Writes size bytes to path through the file service: replaces a file
  // there, else creates one. A GIF larger than the file service can take in
  // one call is refused rather than cut short.
  bool WriteGifFile(const std::string& path, const char* bytes, size_t size);

  GifFileType* gif_file() { return gif_file_; }
  GifFrameQuantizerThreadPool* quantizer_pool() {
    return quantizer_pool_.get();
  }
  void set_quantizer_wait_timeout_ms(int ms) {
    quantizer_wait_timeout_ms_ = ms;
  }
  void set_quantizer_thread_count(int count) {
    quantizer_thread_count_ = count;
  }

 private:
  const GifEncoderOptions& gif_options() const;
  // Frees every slot's colour map, raster and extensions and the table
  // itself (giflib's close leaves them), then closes the GIF when it is
  // still open. False when the close fails.
  bool ReleaseGif();

  // From a successful InitializeInternal() until FinishInternal() (or the
  // spew, which closes it).
  GifFileType* gif_file_ = nullptr;
  int loop_count_ = -1;
  std::string metadata_;
  // How long WriteFrame() waits for a free quantizer thread.
  int quantizer_wait_timeout_ms_ = 5000;
  std::unique_ptr<GifFrameQuantizerThreadPool> quantizer_pool_;
  int quantizer_thread_count_ = 10;
  // The bytes giflib writes; the GIF's user data points here.
  std::string gif_data_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_
