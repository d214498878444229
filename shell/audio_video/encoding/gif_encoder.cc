#include "shell/audio_video/encoding/gif_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

// giflib's write function: appends to the string the GIF's user data points
// at.
int GifBufOutputFunc(GifFileType* gif, const GifByteType* bytes, int length) {
  if (!gif || !gif->UserData)
    return 0;
  if (length > 0) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(bytes),
                 static_cast<size_t>(length));
  }
  return length;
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

  int error = E_GIF_ERR_OPEN_FAILED;
  gif_file_ = OpenGifFile(&error);
  if (!gif_file_) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "Create a GifFileType failed : "
                   << DecodeGiflibError(error);
    return false;
  }
  gif_file_->SWidth = options->size.width;
  gif_file_->SHeight = options->size.height;
  gif_file_->SColorResolution =
      static_cast<int>(std::lround(std::log2(options->max_colors)));
  gif_file_->SBackGroundColor = 0;
  gif_file_->SColorMap = nullptr;

  quantizer_pool_ = CreateGifFrameQuantizerThreadPool();
  if (!quantizer_pool_ || !quantizer_pool_->CreateAndStartThreads(
                              quantizer_thread_count_, options->size,
                              options->max_colors, options->dither_level)) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "Create a quantizer thread failed.";
    // No finish follows a failed start, so the GIF is closed here.
    quantizer_pool_.reset();
    ReleaseGif();
    return false;
  }
  return true;
}

bool GifEncoder::WriteFrame(const void* data, int length) {
  if (!data || length <= 0 || !quantizer_pool_ || !gif_file_)
    return false;
  const int n = total_frames_written();

  GifFrameQuantizerThread* thread = nullptr;
  for (int waited = 0; waited < quantizer_wait_timeout_ms_;
       waited += kQuantizerPollMs) {
    if (quantizer_pool_->Failed()) {
      TSQ_LOG(ERROR) << GetErrorLogPreamble()
                     << "A quantization failed before frame " << n;
      return false;
    }
    thread = quantizer_pool_->GetAvailableThread();
    if (thread)
      break;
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
    if (SpewGif() == GIF_ERROR) {
      TSQ_LOG(ERROR) << "EGifSpew() failed - "
                     << DecodeGiflibError(gif_file_->Error);
      result = false;
    } else {
      gif_file_ = nullptr;
      result = WriteGifFile(gif_options().output_path, gif_data_.data(),
                            gif_data_.size());
    }
  }

  FreeSavedImages(images, image_count);
  if (gif_file_) {
    gif_file_->SavedImages = nullptr;
    gif_file_->ImageCount = 0;
    if (!ReleaseGif())
      result = false;
  }
  std::string().swap(gif_data_);
  return result;
}

std::unique_ptr<GifFrameQuantizerThreadPool>
GifEncoder::CreateGifFrameQuantizerThreadPool() {
  return std::make_unique<GifFrameQuantizerThreadPool>(*gif_file_);
}

GifFileType* GifEncoder::OpenGifFile(int* error) {
  return EGifOpen(&gif_data_, GifBufOutputFunc, error);
}

int GifEncoder::SpewGif() {
  return EGifSpew(gif_file_);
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

bool GifEncoder::WriteGifFile(const std::string& path,
                              const char* bytes,
                              size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "the GIF of " << size
                   << " bytes is too large to write.";
    return false;
  }
  const auto& files = file_io_manager();
  const auto length = static_cast<uint32_t>(size);
  const bool written = files->FileExists(path.c_str())
                           ? files->SaveFile(path.c_str(), bytes, length)
                           : files->CreateNewFile(path.c_str(), bytes, length);
  if (!written)
    TSQ_LOG(ERROR) << GetErrorLogPreamble() << "the file could not be written.";
  return written;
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
