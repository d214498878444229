#include "shell/audio_video/encoding/gif_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shell/core/check.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::audio_video {
namespace {

// How often WriteFrame() asks the pool for a free thread.
constexpr int kQuantizerPollMs = 5;
// A GIF data sub-block holds at most this many bytes.
constexpr int kMaxSubBlockLength = 255;
// A frame's delay is a 16-bit count of hundredths of a second.
constexpr long kMaxGifDelay = 65535;
// Frames handed to the quantizers but not yet written, per quantizer
// thread: enough to keep every thread busy while one frame is slow, few
// enough that a 1080p capture holds a few tens of megabytes.
constexpr int kReorderFramesPerThread = 2;
// A quantizer thread's bytes a pixel: its BGRA copy of the frame (4), the
// indices it makes (1), their copy in the frame's slot (1), the indices of
// a second frame waiting to be written (1) and the library's rows (1).
constexpr size_t kQuantizerBytesPerPixel = 8;
// The library's blocks that do not grow with the frame (its histogram).
constexpr size_t kQuantizerFixedBytes = size_t{3} << 20;

// Tells the temporary files of one process apart.
std::atomic<uint64_t> g_temporary_counter{0};

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Every frame shows for the frame rate's period, rounded to hundredths of a
// second; the rounding error is not carried to later frames.
int FrameDelay(const RationalNumber& frame_rate) {
  const double frame_ms = static_cast<double>(frame_rate.denominator()) /
                          static_cast<double>(frame_rate.numerator()) * 1000.0;
  // A slower rate than a GIF can show keeps the longest delay instead of
  // wrapping to a short one.
  return static_cast<int>(
      std::clamp(std::lround(frame_ms / 10.0), 0L, kMaxGifDelay));
}

// Frees what giflib's close leaves behind: each slot's colour map, raster
// and extension blocks, then the table. The GIF itself may be gone, so
// giflib's own release runs on a stand-in that holds only the table.
void FreeSavedImages(SavedImage* images, int count) {
  GifFileType holder{};
  holder.SavedImages = images;
  holder.ImageCount = count;
  GifFreeSavedImages(&holder);
}

}  // namespace

GifEncoder::GifEncoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    EncodingFrameQueue* queue,
    int video_id)
    : VideoEncoderBase(std::move(file_io_manager), queue, video_id) {}

GifEncoder::~GifEncoder() {
  CancelIfRunning();
  // The threads write into the GIF, so they end before it goes.
  quantizer_pool_.reset();
  ReleaseGif();
  DiscardTemporaryFile();
}

// static
size_t GifEncoder::QuantizerThreadBytes(const geometry::Size& size) {
  const size_t pixels =
      size.width > 0 && size.height > 0
          ? static_cast<size_t>(size.width) * static_cast<size_t>(size.height)
          : 0;
  return pixels * kQuantizerBytesPerPixel + kQuantizerFixedBytes;
}

// static
int GifEncoder::QuantizerThreadsFor(const geometry::Size& size,
                                    int most,
                                    size_t budget) {
  // A count below one is the pool's to refuse.
  if (most < 1)
    return most;
  const size_t fit = budget / QuantizerThreadBytes(size);
  return static_cast<int>(
      std::clamp<size_t>(fit, 1, static_cast<size_t>(most)));
}

std::string GifEncoder::GetErrorLogPreamble() const {
  return "Failed writing GIF to " +
         (options() ? options()->output_path : std::string()) + ": ";
}

// static
const char* GifEncoder::DecodeGiflibError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "Unknown GIFLIB code error";
}

bool GifEncoder::InitializeInternal() {
  const auto* options = dynamic_cast<const GifEncoderOptions*>(this->options());
  if (!options) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Failed to create encoder with null encoder options.";
    return false;
  }
  loop_count_ = options->loop_count;
  metadata_ = options->metadata;
  frames_written_ = 0;
  if (!ClaimTemporaryFile(options->output_path))
    return false;

  int error = E_GIF_ERR_OPEN_FAILED;
  gif_file_ = OpenGifFile(&error);
  if (!gif_file_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Create a GifFileType failed : "
                   << DecodeGiflibError(error);
    DiscardTemporaryFile();
    return false;
  }
  // No global colour table: every frame brings its own.
  EGifSetGifVersion(gif_file_, true);
  if (EGifPutScreenDesc(
          gif_file_, options->size.width, options->size.height,
          static_cast<int>(std::lround(std::log2(options->max_colors))), 0,
          nullptr) == GIF_ERROR) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Writing the screen descriptor failed : "
                   << DecodeGiflibError(gif_file_->Error);
    ReleaseGif();
    DiscardTemporaryFile();
    return false;
  }

  const int threads = QuantizerThreadsFor(
      options->size, quantizer_thread_count_, quantizer_memory_budget_);
  frames_in_flight_limit_ = kReorderFramesPerThread * threads;
  quantizer_pool_ = CreateGifFrameQuantizerThreadPool();
  if (!quantizer_pool_ ||
      !quantizer_pool_->CreateAndStartThreads(
          threads, options->size, options->max_colors, options->dither_level)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Create a quantizer thread failed.";
    // No finish follows a failed start, so the GIF is closed here.
    quantizer_pool_.reset();
    ReleaseGif();
    DiscardTemporaryFile();
    return false;
  }
  return true;
}

bool GifEncoder::WriteFrame(const void* data, int length) {
  if (!data || length <= 0 || !quantizer_pool_ || !gif_file_)
    return false;
  const int n = total_frames_written();

  // A frame is handed out only while the frames waiting to be written stay
  // within the window; a slow frame holds the later ones back instead of
  // letting them pile up in memory.
  const int window = frames_in_flight_limit_;
  GifFrameQuantizerThread* thread = nullptr;
  for (int waited = 0; waited < quantizer_wait_timeout_ms_;
       waited += kQuantizerPollMs) {
    if (quantizer_pool_->Failed()) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble()
                     << "A quantization failed before frame " << n;
      return false;
    }
    if (!WriteFinishedFrames())
      return false;
    if (n - frames_written_ < window) {
      thread = quantizer_pool_->GetAvailableThread();
      if (thread)
        break;
    }
    core::Sleep(kQuantizerPollMs);
  }
  if (!thread) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Unable to encode frame " << n
                   << " : Timed out waiting for quantizer threads to accept "
                      "new frame.";
    return false;
  }

  SavedImage* image = quantizer_pool_->MakeSavedImage();
  if (!image) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Adding an image data block failed.";
    return false;
  }
  // Only this thread grows the table, one slot per written frame.
  TSQ_DCHECK(gif_file_->ImageCount == n + 1);

  if (n == 0) {
    if (loop_count_ != 1 && !EncodeAnimationLoop(image)) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble()
                     << "Encoding animation loop count failed.";
      return false;
    }
    if (!EncodeMetadata(image)) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Encoding metadata failed.";
      return false;
    }
  }

  const GifEncoderOptions& options = gif_options();
  image->ImageDesc.Left = 0;
  image->ImageDesc.Top = 0;
  image->ImageDesc.Width = options.size.width;
  image->ImageDesc.Height = options.size.height;
  image->ImageDesc.Interlace = false;
  // The quantizer thread gives the slot its colour table.
  image->ImageDesc.ColorMap = nullptr;

  GraphicsControlBlock control;
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  control.DelayTime = FrameDelay(options.frame_rate);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  EGifGCBToSavedExtension(&control, gif_file_, n);

  if (!thread->SetFrameBuffer(data, length, n)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Quantizer thread failed to copy the given frame buffer.";
    return false;
  }
  peak_frames_in_flight_ =
      std::max(peak_frames_in_flight_.load(), n + 1 - frames_written_);
  return WriteFinishedFrames();
}

bool GifEncoder::WriteFinishedFrames() {
  // Only this thread grows the table, so the slots stay where they are
  // while they are written; a quantized slot is no quantizer's any more.
  while (frames_written_ < gif_file_->ImageCount &&
         quantizer_pool_->FrameIsQuantized(frames_written_)) {
    SavedImage& image = gif_file_->SavedImages[frames_written_];
    if (!PutImage(image)) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Writing frame "
                     << frames_written_
                     << " failed : " << DecodeGiflibError(gif_file_->Error);
      return false;
    }
    // The frame is in the file: its memory goes at once.
    GifFreeMapObject(image.ImageDesc.ColorMap);
    image.ImageDesc.ColorMap = nullptr;
    std::free(image.RasterBits);
    image.RasterBits = nullptr;
    GifFreeExtensions(&image.ExtensionBlockCount, &image.ExtensionBlocks);
    ++frames_written_;
  }
  return true;
}

bool GifEncoder::PutImage(const SavedImage& image) {
  // The extension blocks as giflib's own spew writes them: a block that
  // does not continue the one before opens an extension, and the last block
  // of an extension closes it.
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& block = image.ExtensionBlocks[i];
    if (block.Function != CONTINUE_EXT_FUNC_CODE &&
        EGifPutExtensionLeader(gif_file_, block.Function) == GIF_ERROR) {
      return false;
    }
    if (EGifPutExtensionBlock(gif_file_, block.ByteCount, block.Bytes) ==
        GIF_ERROR) {
      return false;
    }
    const bool last =
        i == image.ExtensionBlockCount - 1 ||
        image.ExtensionBlocks[i + 1].Function != CONTINUE_EXT_FUNC_CODE;
    if (last && EGifPutExtensionTrailer(gif_file_) == GIF_ERROR)
      return false;
  }
  const GifImageDesc& desc = image.ImageDesc;
  if (EGifPutImageDesc(gif_file_, desc.Left, desc.Top, desc.Width, desc.Height,
                       desc.Interlace, desc.ColorMap) == GIF_ERROR) {
    return false;
  }
  for (int row = 0; row < desc.Height; ++row) {
    GifByteType* line =
        image.RasterBits + static_cast<size_t>(row) * desc.Width;
    if (EGifPutLine(gif_file_, line, desc.Width) == GIF_ERROR)
      return false;
  }
  return true;
}

bool GifEncoder::FinishInternal(FinishType type) {
  // The spew closes the GIF but leaves the table, so it is taken first.
  SavedImage* const images = gif_file_ ? gif_file_->SavedImages : nullptr;
  const int image_count = gif_file_ ? gif_file_->ImageCount : 0;

  bool result = true;
  if (!quantizer_pool_ || !quantizer_pool_->FinishAllQuantization()) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Failed to finish frame quantization.";
    result = false;
  }

  if (result && gif_file_ && type == kFinishComplete && image_count >= 1 &&
      encoder_state() == kEncoderRunning) {
    // Every frame is quantized now; the last ones are written, then the
    // close writes the trailer.
    result = WriteFinishedFrames();
    if (result && frames_written_ != image_count) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Frame " << frames_written_
                     << " was never quantized.";
      result = false;
    }
    if (result) {
      gif_file_->SavedImages = nullptr;
      gif_file_->ImageCount = 0;
      int error = E_GIF_ERR_CLOSE_FAILED;
      result = EGifCloseFile(gif_file_, &error) != GIF_ERROR;
      // giflib frees the handle whether or not the close succeeds.
      gif_file_ = nullptr;
      if (!result) {
        TSQ_LOG(ERROR) << GetErrorLogPreamble()
                       << "Close the GifFileType failed : "
                       << DecodeGiflibError(error);
      } else {
        result = CommitTemporaryFile();
      }
    }
  }

  FreeSavedImages(images, image_count);
  if (gif_file_) {
    gif_file_->SavedImages = nullptr;
    gif_file_->ImageCount = 0;
    if (!ReleaseGif())
      result = false;
  }
  DiscardTemporaryFile();
  return result;
}

std::unique_ptr<GifFrameQuantizerThreadPool>
GifEncoder::CreateGifFrameQuantizerThreadPool() {
  return std::make_unique<GifFrameQuantizerThreadPool>(*gif_file_);
}

GifFileType* GifEncoder::OpenGifFile(int* error) {
  return EGifOpen(
      this,
      [](GifFileType* gif, const GifByteType* bytes, int length) {
        auto* encoder = static_cast<GifEncoder*>(gif->UserData);
        return encoder && encoder->WriteBytes(bytes, length) ? length : 0;
      },
      error);
}

bool GifEncoder::WriteBytes(const GifByteType* bytes, int length) {
  size_t left = length > 0 ? static_cast<size_t>(length) : 0;
  while (left > 0) {
    const ssize_t written = write(fd_, bytes, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

bool GifEncoder::ClaimTemporaryFile(const std::string& output_path) {
  // Only a plain file at the path is replaced; a link (or what it names) or
  // a folder is never touched.
  struct stat info;
  if (lstat(output_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "this file already exists and is not a plain file.";
    return false;
  }
  // Beside the output, so the finished GIF takes its name in one rename.
  const size_t slash = output_path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : output_path.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  // Named as the file service names its hidden temporaries,
  // ".NAME.tsq-PID-COUNTER-NANOSECONDS", so that a sweep can tell the
  // process that owns one; the name stays well below the 255-byte limit.
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  temporary_path_ = folder + "/." + name.substr(0, 120) + ".tsq-" +
                    std::to_string(getpid()) + "-" +
                    std::to_string(g_temporary_counter++) + "-" +
                    std::to_string(now.tv_nsec);
  fd_ = open(temporary_path_.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "the file could not be written: " << ErrnoText(errno);
    temporary_path_.clear();
    return false;
  }
  return true;
}

void GifEncoder::DiscardTemporaryFile() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    unlink(temporary_path_.c_str());
    temporary_path_.clear();
  }
}

bool GifEncoder::CommitTemporaryFile() {
  // The data reaches the disk before the file takes its name, so a crash
  // never leaves a GIF at the path that is shorter than it claims.
  const bool synced = fsync(fd_) == 0;
  const int sync_error = errno;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "the file could not be written: "
                   << ErrnoText(synced ? errno : sync_error);
    return false;
  }
  if (rename(temporary_path_.c_str(), gif_options().output_path.c_str()) != 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "the file could not be written: " << ErrnoText(errno);
    return false;
  }
  temporary_path_.clear();
  return true;
}

bool GifEncoder::EncodeAnimationLoop(SavedImage* image) {
  static constexpr char kApplication[] = "NETSCAPE2.0";
  unsigned char application[11];
  std::copy(kApplication, kApplication + sizeof(application), application);
  if (GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                           APPLICATION_EXT_FUNC_CODE, sizeof(application),
                           application) == GIF_ERROR) {
    return false;
  }
  // 0 repeats forever; n > 1 plays n times. Only 16 bits are stored.
  const int repeat = loop_count_ > 1 ? loop_count_ - 1 : 0;
  unsigned char loop[3] = {1, static_cast<unsigned char>(repeat & 0xFF),
                           static_cast<unsigned char>((repeat >> 8) & 0xFF)};
  return GifAddExtensionBlock(&image->ExtensionBlockCount,
                              &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                              sizeof(loop), loop) != GIF_ERROR;
}

bool GifEncoder::EncodeMetadata(SavedImage* image) {
  if (metadata_.empty()) {
    TSQ_LOG(WARNING) << "No metadata is embed for GIF file: "
                     << gif_options().output_path;
    return true;
  }
  char* utf8 = nullptr;
  const int length = core::TsqCharToUtf8(metadata_.c_str(), &utf8);
  if (!utf8 || length <= 0) {
    delete[] utf8;
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Failed to convert Gif metadata to UTF8";
    return false;
  }
  // One comment extension: the first sub-block opens it, the rest continue
  // it.
  bool added = true;
  for (int offset = 0; added && offset < length; offset += kMaxSubBlockLength) {
    const int chunk = std::min(kMaxSubBlockLength, length - offset);
    added = GifAddExtensionBlock(
                &image->ExtensionBlockCount, &image->ExtensionBlocks,
                offset == 0 ? COMMENT_EXT_FUNC_CODE : CONTINUE_EXT_FUNC_CODE,
                static_cast<unsigned int>(chunk),
                reinterpret_cast<unsigned char*>(utf8 + offset)) != GIF_ERROR;
  }
  delete[] utf8;
  return added;
}

const GifEncoderOptions& GifEncoder::gif_options() const {
  return static_cast<const GifEncoderOptions&>(*options());
}

bool GifEncoder::ReleaseGif() {
  if (!gif_file_)
    return true;
  FreeSavedImages(gif_file_->SavedImages, gif_file_->ImageCount);
  gif_file_->SavedImages = nullptr;
  gif_file_->ImageCount = 0;
  int error = E_GIF_ERR_CLOSE_FAILED;
  const bool closed = EGifCloseFile(gif_file_, &error) != GIF_ERROR;
  // giflib frees the handle whether or not the close succeeds.
  gif_file_ = nullptr;
  if (!closed) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Close the GifFileType failed : "
                   << DecodeGiflibError(error);
  }
  return closed;
}

}  // namespace tsq_shell::audio_video
