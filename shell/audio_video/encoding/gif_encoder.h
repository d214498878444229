// The encoder of a GIF capture's frames into one animated GIF file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_
#define TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_

#include <gif_lib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/gif_frame_quantizer_thread_pool.h"
#include "shell/audio_video/encoding/video_encoder_base.h"

namespace tsq_shell::audio_video {

// Writes a GIF89a with giflib, frame by frame, into a temporary file beside
// the options' output path, claimed at InitializeInternal() (so an output
// that cannot be written fails the start), and renames it to the output
// path when the capture finishes complete. The frames (BGRA pictures of the
// options' size) are not quantized here: each goes to a free thread of the
// quantizer pool, which writes its palette and indices into the frame's slot
// of the GIF, so quantization runs in parallel while the frame writer keeps
// handing frames over. The frame writer writes the quantized frames to the
// file in frame order as they become ready and frees them; it hands out a
// frame only while fewer than two per quantizer thread wait to be written,
// so memory stays bounded however long the capture. The number of quantizer
// threads is what a memory budget holds for frames of the options' size
// (each thread holds a copy of its frame and its working set), so that a
// full-HD capture runs fewer threads than a small one. Every frame gets a
// local colour table of the options' palette size and the same delay, from
// the frame rate; the first frame carries the loop and comment extensions.
//
// Nothing of a failed, stopped or cancelled GIF stays on the disk, and an
// existing plain file at the path is replaced only by a complete GIF (a
// link or a folder there refuses the start). A capture that finishes
// complete without any frame writes no file and still counts as a success.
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

  // What the quantizer threads and the quantized frames waiting to be
  // written may take together, by default.
  // Full-HD frames get ten threads, 4K frames three.
  static constexpr size_t kQuantizerMemoryBudget = size_t{200} << 20;

  // What one quantizer thread takes for frames of `size`: its copy of the
  // frame, its working set and two frames' indices waiting to be written.
  static size_t QuantizerThreadBytes(const geometry::Size& size);
  // How many quantizer threads `budget` holds for frames of `size`: at
  // least one, at most `most` (which is returned when it is below one).
  static int QuantizerThreadsFor(const geometry::Size& size,
                                 int most,
                                 size_t budget);

  // The most frames handed to the quantizers and not yet written, once
  // initialized; and the most there have been at once. Any thread.
  int frames_in_flight_limit() const { return frames_in_flight_limit_; }
  int peak_frames_in_flight() const { return peak_frames_in_flight_; }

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
  // Opens the GIF over WriteBytes(); null with giflib's code in *error.
  virtual GifFileType* OpenGifFile(int* error);
  // Appends bytes to the temporary file; false when they could not all be
  // written. Called by giflib on the thread that writes the GIF.
  virtual bool WriteBytes(const GifByteType* bytes, int length);

  // The first frame's extension blocks: the endless or counted looping
  // block, and the metadata as one comment extension.
  bool EncodeAnimationLoop(SavedImage* image);
  bool EncodeMetadata(SavedImage* image);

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
  void set_quantizer_memory_budget(size_t bytes) {
    quantizer_memory_budget_ = bytes;
  }

 private:
  const GifEncoderOptions& gif_options() const;
  // Creates the temporary file beside output_path, refusing a link or a
  // folder at output_path. False, logged, when either fails.
  bool ClaimTemporaryFile(const std::string& output_path);
  // Closes and removes the temporary file, if there is one.
  void DiscardTemporaryFile();
  // Makes the closed GIF's file durable and moves it to the output path.
  bool CommitTemporaryFile();
  // Writes the quantized frames that are next in frame order and frees
  // them. False, logged, when the file cannot be written.
  bool WriteFinishedFrames();
  // Writes one slot: its extensions, descriptor, colour table and raster.
  bool PutImage(const SavedImage& image);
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
  // The most quantizer threads, and the budget that may allow fewer.
  int quantizer_thread_count_ = 10;
  size_t quantizer_memory_budget_ = kQuantizerMemoryBudget;
  // Set by InitializeInternal(), read by any thread.
  std::atomic<int> frames_in_flight_limit_{0};
  // Written by the frame writer, read by any thread.
  std::atomic<int> peak_frames_in_flight_{0};
  // The temporary file while it is open; -1 otherwise.
  int fd_ = -1;
  std::string temporary_path_;
  // Frames written to the file, all in frame order.
  int frames_written_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_ENCODING_GIF_ENCODER_H_
