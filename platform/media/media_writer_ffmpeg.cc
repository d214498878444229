// The media writer over FFmpeg's libraries: libavformat's "mov", "ipod" and
// "mp4" muxers, libx264 for H.264 and FFmpeg's own AAC encoder.
#include "platform/media/media_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "platform/media/ffmpeg_support.h"
#include "platform/temp_files/owned_temp_names.h"

namespace tsq_platform::media {
namespace {

// libx264's preset; media_writer.h gives the measurements behind it.
constexpr char kX264Preset[] = "veryfast";

// Bytes the file's I/O context gathers before each write to the disk.
constexpr int kFileBufferSize = 256 * 1024;

// The end of the hidden file a movie is written to before it is renamed into
// place.
constexpr char kTemporaryExtension[] = ".part";

// Gives the libavformat muxer name for a container. A value outside the enum passes through the
// switch and yields null, which CreateMediaWriter() turns into its "unknown container" error.
const char* ContainerName(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kQuickTimeMovie:
      return "mov";
    case ContainerFormat::kAppleM4A:
      return "ipod";
    case ContainerFormat::kMpeg4:
      return "mp4";
  }
  return nullptr;
}

// Gives the text that libx264's "profile" option takes. AddH264VideoInput() also uses the null
// result as its validity check, so a new enumerator without a case here is refused there instead
// of reaching av_opt_set().
const char* X264ProfileName(H264Profile profile) {
  switch (profile) {
    case H264Profile::kBaseline:
      return "baseline";
    case H264Profile::kMain:
      return "main";
    case H264Profile::kHigh:
      return "high";
  }
  return nullptr;
}

// Copies the text into a string at once, because a later strerror() call may overwrite the buffer
// it points to. Callers pass errno before another system call can change it.
std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The folder part of path ("." for a bare name) and the name part.
void SplitPath(const std::string& path,
               std::string* folder,
               std::string* name) {
  // The cut is at the last slash: "out/a.mov" gives "out" and "a.mov", "/a.mov" gives "/" and
  // "a.mov", and "a.mov" gives "." and "a.mov". The root needs its own case because cutting before
  // its slash would leave an empty folder.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// A BGRA picture in a buffer of the video input's pool.
class PooledPixelBuffer : public PixelBuffer {
 public:
  // Takes over the caller's reference to buffer; the destructor gives it back. The sizes are fixed
  // here and must describe the memory the pool handed out.
  PooledPixelBuffer(AVBufferRef* buffer,
                    int width,
                    int height,
                    int bytes_per_row)
      : buffer_(buffer),
        width_(width),
        height_(height),
        bytes_per_row_(bytes_per_row) {}
  // Dropping the reference returns the memory to the pool for a later CreatePixelBuffer(). A pool
  // that was already uninitialised is freed once its last buffer comes back, so a picture may
  // outlive its writer.
  ~PooledPixelBuffer() override { av_buffer_unref(&buffer_); }

  int Lock() override {
    // A pool buffer is normally held by this object alone; copy it otherwise
    // so the caller never writes into a picture the encoder still reads.
    return av_buffer_make_writable(&buffer_);
  }
  // Nothing needs handing back: the pixels are ordinary memory, and AppendPixelBuffer() reads them
  // through base_address().
  int Unlock() override { return 0; }
  // Ask for this after Lock(), not before: when Lock() has to copy, buffer_ refers to different
  // memory and an older pointer no longer belongs to this picture.
  uint8_t* base_address() override { return buffer_->data; }
  int bytes_per_row() const override { return bytes_per_row_; }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  AVBufferRef* buffer_;  // Owned reference.
  const int width_;
  const int height_;
  const int bytes_per_row_;
};

// av_buffer_pool_uninit() wants the address of a pointer so that it can null it; the by-value
// parameter serves for that. Buffers still handed out stay valid after this call.
struct BufferPoolDeleter {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// The kind decides which group of fields in Input is filled, which append methods accept the
// input, and what MarkAsFinished() has to flush.
enum class InputKind { kVideo, kAudio, kPassthrough };

// The working state of one track. The Add methods fill the fields of the input's own kind and
// leave the others empty, so code must check kind before it touches codec, scaler, fifo or the
// like.
struct Input {
  InputKind kind = InputKind::kVideo;
  AVStream* stream = nullptr;  // Owned by the format context.
  CodecContextPtr codec;       // Not for passthrough inputs.
  // Set once by MarkAsFinished() and not cleared again. From then on InputForData() refuses
  // appends, since an encoder that was told the stream has ended takes no more frames.
  bool finished = false;

  // Video: the pool of BGRA pictures, their conversion to Y'CbCr and the
  // picture handed to the encoder.
  std::unique_ptr<AVBufferPool, BufferPoolDeleter> pixel_pool;
  // The distance between rows in the pool's BGRA buffers, rounded up to 64 bytes, so it can exceed
  // width * 4.
  int bytes_per_row = 0;
  ScaleContextPtr scaler;
  FramePtr picture;
  // The time of the last picture in the encoder's time base. Starting at the lowest value lets the
  // first picture have a time of zero or below.
  int64_t last_time = INT64_MIN;

  // Audio: samples converted to the encoder's format wait in the FIFO until
  // a whole encoder frame is there.
  ResampleContextPtr resampler;
  // Evens out the sizes: callers append as many samples as they like, while the encoder wants
  // frames of a fixed length.
  std::unique_ptr<AVAudioFifo, AudioFifoDeleter> fifo;
  // The one frame that EncodeQueuedSound() fills again and again; its buffers have room for one
  // full encoder frame.
  FramePtr sound;
  // Scratch space for the resampler's output, left and right apart. It grows to the largest append
  // and is kept, so later appends of that size allocate nothing.
  std::vector<float> converted[2];
  // The time of the next encoder frame, counted in samples at the track's rate. It advances by
  // what was sent to the encoder, not by what the caller appended.
  int64_t next_sample_time = 0;

  // Passthrough: the unit of the source's times.
  AVRational source_time_base = {1, 1};
};

// Pictures go through swscale or a plane copy into Input::picture, sound goes through the
// resampler and the FIFO into Input::sound, and both reach Encode(); copied packets skip that
// step. The paths meet in WritePacket(), where libavformat interleaves the tracks and writes
// through WriteToFile() and SeekInFile() into the temporary file. Failures go through Fail(),
// which removes that file while status_ is writing, so code that gives up during writing should
// return through it.
class FFmpegMediaWriter : public MediaWriter {
 public:
  // Takes ownership of format_context. A failed packet allocation cannot be reported from here;
  // StartWriting() checks packet_ and fails then.
  FFmpegMediaWriter(std::string path,
                    AVFormatContext* format_context,
                    ExistingFile existing)
      : path_(std::move(path)),
        existing_(existing),
        format_context_(format_context),
        packet_(av_packet_alloc()) {}

  // The order matters. Cancelling closes the I/O context while format_context_ still exists,
  // because CloseFile() writes to it, and the inputs go before the context that owns the streams
  // they point to.
  ~FFmpegMediaWriter() override {
    CancelWriting();
    inputs_.clear();
    avformat_free_context(format_context_);
  }

  int AddH264VideoInput(const H264VideoSettings& settings) override;
  int AddAacAudioInput(const AacAudioSettings& settings) override;
  int AddPassthroughInput(const EncodedStreamFormat& format) override;
  void SetMetadataComment(const std::string& comment) override;
  bool StartWriting() override;
  bool ReadyForData(int input) override;
  int CreatePixelBuffer(int input,
                        std::unique_ptr<PixelBuffer>* buffer) override;
  bool AppendPixelBuffer(int input,
                         PixelBuffer* buffer,
                         MediaTime time) override;
  bool AppendBgraPicture(int input,
                         const uint8_t* bgra,
                         int stride,
                         int width,
                         int height,
                         MediaTime time) override;
  bool AppendYuv420Picture(int input,
                           const uint8_t* planes,
                           int width,
                           int height,
                           MediaTime time) override;
  bool AppendAudioSamples(int input,
                          const int16_t* samples,
                          int frames) override;
  bool AppendPacket(int input, const EncodedPacket& packet) override;
  bool MarkAsFinished(int input) override;
  bool FinishWriting() override;
  void CancelWriting() override;
  WriterStatus status() const override { return status_; }
  std::string error() const override { return error_; }

 private:
  // A context of the named encoder; null, with the failure recorded, when
  // the encoder is missing.
  CodecContextPtr NewEncoderContext(const char* name);
  // Refuses a call that needs the status unknown (adding inputs).
  bool CheckNotStarted(const char* what);
  // The input for an append: writing, a known number of the right kind, not
  // finished. Null (the writer failed) otherwise.
  Input* InputForData(int index, InputKind kind);
  // The input's picture, writable, for the picture shown at time, which
  // must follow the last one; null when the writer failed.
  AVFrame* NextPicture(Input* input, MediaTime time);
  // Encodes the input's picture, filled since NextPicture().
  bool EncodePicture(Input* input);
  // Gives the input its track, described by its encoder, and appends it to
  // the inputs. Its number, or -1.
  int AddEncodedInput(std::unique_ptr<Input> input);

  bool OpenTemporaryFile();
  bool MoveIntoPlace();
  // Frees the I/O context and closes the temporary file, leaving it in place.
  void CloseFile();
  // Closes and removes the temporary file.
  void DiscardFile();

  // Sends frame (null: the end) to the input's encoder and writes every
  // packet that comes out.
  bool Encode(Input* input, AVFrame* frame);
  // Encodes whole encoder frames from the FIFO; with flush also the rest.
  bool EncodeQueuedSound(Input* input, bool flush);
  bool WritePacket(AVPacket* packet);

  // Records the failure text. After the start it also ends the writer.
  bool Fail(const std::string& text);
  // Adds FFmpeg's text for code, a negative AVERROR value, and returns false as Fail() does, so a
  // bool method can return the call directly.
  bool FailWithCode(const std::string& text, int code) {
    return Fail(text + ": " + AvErrorToString(code));
  }

  // The two callbacks through which the I/O context reaches file_. FFmpeg calls them as plain C
  // functions, so the writer arrives in opaque.
  static int WriteToFile(void* opaque, uint8_t* data, int size);
  static int64_t SeekInFile(void* opaque, int64_t offset, int whence);

  const std::string path_;
  const ExistingFile existing_;
  AVFormatContext* const format_context_;  // Owned.
  // One packet shared by Encode() and AppendPacket(). This works because a writer is used by one
  // thread at a time and WritePacket() leaves the packet blank.
  PacketPtr packet_;
  // An input's position here is the number the caller holds, so entries must not be removed or
  // reordered. They are held by pointer, so an Input stays at its address when the vector grows.
  std::vector<std::unique_ptr<Input>> inputs_;
  WriterStatus status_ = kWriterStatusUnknown;
  std::string error_;

  // Set when the temporary file has been created and cleared when it was renamed or removed.
  // DiscardFile() unlinks whatever is named here, so a successful move must clear it.
  std::string temporary_path_;
  // The descriptor of the temporary file, -1 when none is open. The I/O callbacks use it, so it
  // must stay open until the I/O context has been flushed.
  int file_ = -1;
  AVIOContext* file_context_ = nullptr;  // Owned.
};

// The context comes back unopened: callers set its fields and options first and then call
// avcodec_open2(). A failed allocation is reported with the same text as an encoder that is not
// there.
CodecContextPtr FFmpegMediaWriter::NewEncoderContext(const char* name) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  CodecContextPtr codec(encoder ? avcodec_alloc_context3(encoder) : nullptr);
  if (!codec)
    Fail(std::string("the encoder ") + name + " is not available");
  return codec;
}

bool FFmpegMediaWriter::CheckNotStarted(const char* what) {
  if (status_ == kWriterStatusUnknown)
    return true;
  // Sets the text directly and does not go through Fail(): a late call is refused, but a file
  // being written carries on undisturbed.
  error_ = std::string("cannot add ") + what + " once writing has started";
  return false;
}

// Checks the settings, opens the encoder, prepares the conversion and the reusable picture, and
// adds the track last. Until then nothing has been added to the format context, so a refusal
// leaves the status unknown and the caller may try again with other settings.
int FFmpegMediaWriter::AddH264VideoInput(const H264VideoSettings& settings) {
  if (!CheckNotStarted("a video input"))
    return -1;
  if (settings.width <= 0 || settings.height <= 0 ||
      settings.frame_rate_numerator <= 0 ||
      settings.frame_rate_denominator <= 0 || settings.bit_rate <= 0 ||
      settings.encoder_threads < 0 ||
      !X264ProfileName(settings.profile)) {
    Fail("invalid H.264 settings");
    return -1;
  }
  std::string reason;
  if (!CheckH264PictureSize(settings.width, settings.height, &reason)) {
    Fail(reason);
    return -1;
  }
  // Within H.264's sizes a picture's rows stay far below INT_MAX bytes.
  const int64_t bytes_per_row = FFALIGN(int64_t{settings.width} * 4, 64);

  CodecContextPtr codec = NewEncoderContext("libx264");
  if (!codec)
    return -1;
  // Fields, flags and private options take effect when the encoder is opened, so they must all be
  // set before avcodec_open2().
  codec->width = settings.width;
  codec->height = settings.height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // Picture n of a rate num/den is shown at n * den / num seconds, so times
  // count in 1/num seconds.
  codec->time_base = AVRational{1, settings.frame_rate_numerator};
  // At 30000/1001 the time base is 1/30000 second, and successive pictures lie 1001 ticks apart.
  // Encode() uses this denominator as the duration of a packet that has none.
  codec->framerate = AVRational{settings.frame_rate_numerator,
                                settings.frame_rate_denominator};
  codec->bit_rate = settings.bit_rate;
  // These tags tell players how to turn Y'CbCr back into RGB. They must agree with the matrix set
  // on the scaler below, or the colours shift.
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_range = AVCOL_RANGE_MPEG;
  // Containers with this flag keep the encoder's parameter sets in the track's header instead of
  // in the stream. The encoder must know before it is opened, since it then puts them in the
  // extradata that AddEncodedInput() copies.
  if (format_context_->oformat->flags & AVFMT_GLOBALHEADER)
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  codec->thread_count = settings.encoder_threads;
  av_opt_set(codec->priv_data, "preset", kX264Preset, 0);
  av_opt_set(codec->priv_data, "profile", X264ProfileName(settings.profile), 0);
  int result = avcodec_open2(codec.get(), nullptr, nullptr);
  if (result < 0) {
    FailWithCode("could not open the H.264 encoder", result);
    return -1;
  }

  auto input = std::make_unique<Input>();
  input->bytes_per_row = static_cast<int>(bytes_per_row);
  // Rows are padded to 64 bytes: a width of 854 needs 3416 bytes and gets 3456. The pool allocates
  // buffers as they are asked for and reuses the ones returned.
  input->pixel_pool.reset(av_buffer_pool_init(
      static_cast<size_t>(bytes_per_row) * settings.height, av_buffer_alloc));
  // Source and target have the same size, so the scaler changes only the pixel format; the filter
  // concerns the chroma planes, which have half the width and height.
  input->scaler.reset(sws_getContext(settings.width, settings.height,
                                     AV_PIX_FMT_BGRA, settings.width,
                                     settings.height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr));
  input->picture.reset(av_frame_alloc());
  if (!input->pixel_pool || !input->scaler || !input->picture) {
    Fail("out of memory for the H.264 input");
    return -1;
  }
  // swscale converts with BT.601 coefficients unless told otherwise, which would not match the
  // BT.709 tags on the encoder and the picture.
  result = UseBt709Matrix(input->scaler.get(), /*to_yuv=*/true);
  if (result < 0) {
    FailWithCode("could not set the BT.709 colour conversion", result);
    return -1;
  }
  input->picture->format = AV_PIX_FMT_YUV420P;
  input->picture->width = settings.width;
  input->picture->height = settings.height;
  input->picture->color_primaries = AVCOL_PRI_BT709;
  input->picture->color_trc = AVCOL_TRC_BT709;
  input->picture->colorspace = AVCOL_SPC_BT709;
  input->picture->color_range = AVCOL_RANGE_MPEG;
  // Allocates the planes from the format and size set above, so those must come first.
  // NextPicture() hands this same frame out for each picture.
  result = av_frame_get_buffer(input->picture.get(), 0);
  if (result < 0) {
    FailWithCode("could not allocate the H.264 input", result);
    return -1;
  }
  input->codec = std::move(codec);
  input->kind = InputKind::kVideo;
  return AddEncodedInput(std::move(input));
}

// Follows the same plan as the video input: refuse bad settings, open the encoder, build the
// conversion, add the track last. The encoder has to be open before the FIFO and the frame are
// made, because opening it sets frame_size.
int FFmpegMediaWriter::AddAacAudioInput(const AacAudioSettings& settings) {
  if (!CheckNotStarted("an audio input"))
    return -1;
  if (settings.sample_rate <= 0 || settings.bit_rate <= 0) {
    Fail("invalid AAC settings");
    return -1;
  }
  CodecContextPtr codec = NewEncoderContext("aac");
  if (!codec)
    return -1;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&codec->ch_layout, &stereo);
  // FFmpeg's AAC encoder takes planar floats, one array per channel, while callers hand over
  // interleaved 16-bit samples; the resampler below bridges the two.
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = settings.sample_rate;
  // With one tick per sample, a frame's time is simply the number of samples before it.
  codec->time_base = AVRational{1, settings.sample_rate};
  codec->bit_rate = settings.bit_rate;
  if (format_context_->oformat->flags & AVFMT_GLOBALHEADER)
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(codec.get(), nullptr, nullptr);
  if (result < 0) {
    FailWithCode("could not open the AAC encoder", result);
    return -1;
  }

  auto input = std::make_unique<Input>();
  SwrContext* resampler = nullptr;
  // The output arguments come first, then the input. With a track rate of 48000 only the sample
  // format changes; with 44100, for instance, 48000 samples in become about 44100 out.
  result = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP,
                               settings.sample_rate, &stereo, AV_SAMPLE_FMT_S16,
                               48000, 0, nullptr);
  // Ownership is taken before the result is looked at, so a context that was allocated but fails
  // in swr_init() is freed on return.
  input->resampler.reset(resampler);
  if (result >= 0)
    result = swr_init(resampler);
  if (result < 0) {
    FailWithCode("could not set up the sound conversion", result);
    return -1;
  }
  // Four encoder frames are just the starting size; av_audio_fifo_write() enlarges the FIFO when
  // an append brings more.
  input->fifo.reset(
      av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, codec->frame_size * 4));
  input->sound.reset(av_frame_alloc());
  if (!input->fifo || !input->sound) {
    Fail("out of memory for the AAC input");
    return -1;
  }
  input->sound->format = AV_SAMPLE_FMT_FLTP;
  input->sound->nb_samples = codec->frame_size;
  input->sound->sample_rate = settings.sample_rate;
  av_channel_layout_copy(&input->sound->ch_layout, &stereo);
  result = av_frame_get_buffer(input->sound.get(), 0);
  if (result < 0) {
    FailWithCode("could not allocate the AAC input", result);
    return -1;
  }
  input->codec = std::move(codec);
  input->kind = InputKind::kAudio;
  return AddEncodedInput(std::move(input));
}

// The encoder must be open by now, since the parameters copied here include the extradata it made
// on opening.
int FFmpegMediaWriter::AddEncodedInput(std::unique_ptr<Input> input) {
  AVStream* stream = avformat_new_stream(format_context_, nullptr);
  const int result = stream ? avcodec_parameters_from_context(
                                  stream->codecpar, input->codec.get())
                            : AVERROR(ENOMEM);
  // A stream cannot be taken back out of the format context. If one was made and could not be
  // described, the status is set to failed by hand, because Fail() changes it only while writing.
  if (result < 0) {
    // A track without its input would spoil the file: this writer is done.
    if (stream)
      status_ = kWriterStatusFailed;
    FailWithCode("could not add a track", result);
    return -1;
  }
  // A hint; the muxer may choose a finer unit when it writes the header.
  stream->time_base = input->codec->time_base;
  // Tracks are made and inputs stored in step, so an input's number equals its stream's index as
  // long as the writer has not failed.
  input->stream = stream;
  inputs_.push_back(std::move(input));
  return static_cast<int>(inputs_.size()) - 1;
}

// Needs no encoder: the track takes over the source's codec parameters, and AppendPacket() later
// copies the data. The container is asked first whether it can hold the codec, before a stream
// exists that could not be removed.
int FFmpegMediaWriter::AddPassthroughInput(const EncodedStreamFormat& format) {
  if (!CheckNotStarted("a passthrough input"))
    return -1;
  const EncodedStreamFormat::Description* description = format.description();
  if (!description || !description->parameters) {
    Fail("no stream format for the passthrough input");
    return -1;
  }
  const AVCodecID codec_id = description->parameters->codec_id;
  // The answer is 1 for yes, 0 for no and negative when the muxer cannot tell. Both of the latter
  // are refused, so the problem shows up here and not when the header is written.
  if (avformat_query_codec(format_context_->oformat, codec_id,
                           FF_COMPLIANCE_NORMAL) != 1) {
    Fail(std::string("the container cannot hold ") +
         avcodec_get_name(codec_id));
    return -1;
  }
  AVStream* stream = avformat_new_stream(format_context_, nullptr);
  int result = stream ? avcodec_parameters_copy(stream->codecpar,
                                                description->parameters)
                      : AVERROR(ENOMEM);
  if (result < 0) {
    if (stream)
      status_ = kWriterStatusFailed;
    FailWithCode("could not add a track", result);
    return -1;
  }
  // The source container's tag may mean nothing in this one; the muxer
  // chooses its own.
  stream->codecpar->codec_tag = 0;
  // A wish, as with encoded tracks: avformat_write_header() may replace it, so AppendPacket()
  // reads the stream's own value each time.
  stream->time_base = description->time_base;
  auto input = std::make_unique<Input>();
  input->kind = InputKind::kPassthrough;
  input->stream = stream;
  input->source_time_base = description->time_base;
  inputs_.push_back(std::move(input));
  return static_cast<int>(inputs_.size()) - 1;
}

void FFmpegMediaWriter::SetMetadataComment(const std::string& comment) {
  if (!CheckNotStarted("a comment"))
    return;
  // A null value removes the entry, so an empty comment also takes back one set earlier.
  av_dict_set(&format_context_->metadata, "comment",
              comment.empty() ? nullptr : comment.c_str(), 0);
}

// The status allows one start. A writer that failed while inputs were added keeps its earlier
// error text, which says more than a second message would.
bool FFmpegMediaWriter::StartWriting() {
  if (status_ != kWriterStatusUnknown) {
    if (status_ != kWriterStatusFailed)
      error_ = "the writer has started already";
    return false;
  }
  if (inputs_.empty() || !packet_) {
    status_ = kWriterStatusFailed;
    error_ = inputs_.empty() ? "the writer has no input" : "out of memory";
    return false;
  }
  // The status changes before the file is made, so that a failure in the steps below runs through
  // Fail()'s clean-up and removes the temporary file.
  status_ = kWriterStatusWriting;
  if (!OpenTemporaryFile())
    return false;
  const int result = avformat_write_header(format_context_, nullptr);
  if (result < 0)
    return FailWithCode("could not write the file header", result);
  return true;
}

// Depends on the status and the finished mark alone, since appends do their work before they
// return. A false result leaves error() as it was.
bool FFmpegMediaWriter::ReadyForData(int index) {
  return status_ == kWriterStatusWriting && index >= 0 &&
         index < static_cast<int>(inputs_.size()) && !inputs_[index]->finished;
}

// The common gate of the append methods. Calling at the wrong time only sets the text, but a wrong
// number, a wrong kind or a finished input ends a writer that is writing, because the file would
// lack data the caller meant it to have.
Input* FFmpegMediaWriter::InputForData(int index, InputKind kind) {
  if (status_ != kWriterStatusWriting) {
    error_ = "the writer is not writing";
    return nullptr;
  }
  if (index < 0 || index >= static_cast<int>(inputs_.size()) ||
      inputs_[index]->kind != kind) {
    Fail("no input " + std::to_string(index) + " of that kind");
    return nullptr;
  }
  if (inputs_[index]->finished) {
    Fail("input " + std::to_string(index) + " is finished");
    return nullptr;
  }
  return inputs_[index].get();
}

// Does not look at the status, so pictures can be made before StartWriting(). Its errors set the
// text without going through Fail(), so running out of memory here does not end the writer.
int FFmpegMediaWriter::CreatePixelBuffer(int index,
                                         std::unique_ptr<PixelBuffer>* buffer) {
  buffer->reset();
  if (index < 0 || index >= static_cast<int>(inputs_.size()) ||
      inputs_[index]->kind != InputKind::kVideo) {
    error_ = "no video input " + std::to_string(index);
    return AVERROR(EINVAL);
  }
  // The size comes from the encoder's context, so the picture passes AppendBgraPicture()'s size
  // check unchanged.
  Input* input = inputs_[index].get();
  AVBufferRef* memory = av_buffer_pool_get(input->pixel_pool.get());
  if (!memory) {
    error_ = "out of memory for a picture";
    return AVERROR(ENOMEM);
  }
  *buffer = std::make_unique<PooledPixelBuffer>(
      memory, input->codec->width, input->codec->height, input->bytes_per_row);
  return 0;
}

bool FFmpegMediaWriter::AppendPixelBuffer(int index,
                                          PixelBuffer* buffer,
                                          MediaTime time) {
  // A null buffer goes on as null pixels, so the status and the input are checked first and the
  // mismatch error is raised in one place.
  if (!buffer)
    return AppendBgraPicture(index, nullptr, 0, 0, 0, time);
  return AppendBgraPicture(index, buffer->base_address(),
                           buffer->bytes_per_row(), buffer->width(),
                           buffer->height(), time);
}

bool FFmpegMediaWriter::AppendBgraPicture(int index,
                                          const uint8_t* bgra,
                                          int stride,
                                          int width,
                                          int height,
                                          MediaTime time) {
  // Checks come first, then the time, then the conversion into the shared picture, then the
  // encoder. A picture that is refused therefore never reaches the track, but the refusal ends the
  // writer.
  Input* input = InputForData(index, InputKind::kVideo);
  if (!input)
    return false;
  AVCodecContext* codec = input->codec.get();
  // The scaler was built for exactly this size and would read past a smaller picture. The stride
  // test also rules out negative strides, meaning pictures stored bottom row first.
  if (!bgra || width != codec->width || height != codec->height ||
      stride < codec->width * 4) {
    return Fail("the picture does not match the video input");
  }
  AVFrame* picture = NextPicture(input, time);
  if (!picture)
    return false;
  const uint8_t* source_planes[1] = {bgra};
  const int source_strides[1] = {stride};
  const int result =
      sws_scale(input->scaler.get(), source_planes, source_strides, 0,
                codec->height, picture->data, picture->linesize);
  // sws_scale() returns the number of rows it wrote, so 0 counts as a failure too.
  if (result <= 0)
    return FailWithCode("could not convert the picture", result);
  return EncodePicture(input);
}

// Converts the time to encoder ticks and returns the shared frame ready to be overwritten. The
// caller must fill its planes and then call EncodePicture().
AVFrame* FFmpegMediaWriter::NextPicture(Input* input, MediaTime time) {
  if (time.timescale <= 0) {
    Fail("the picture's time has no timescale");
    return nullptr;
  }
  // The result is rounded to the nearest tick, and it is the ticks that must increase. At 30
  // pictures a second with a denominator of 1, 100/1000 s is tick 3 and 110/1000 s is 3.3, also
  // tick 3, so the second picture is refused although its time is later.
  const int64_t pts = av_rescale_q(time.value, AVRational{1, time.timescale},
                                   input->codec->time_base);
  if (pts <= input->last_time) {
    Fail("picture times must increase");
    return nullptr;
  }
  AVFrame* picture = input->picture.get();
  // The encoder may still hold a reference to the frame from the last picture. In that case this
  // gives the frame new buffers, so filling it cannot change a picture that waits to be encoded.
  const int result = av_frame_make_writable(picture);
  if (result < 0) {
    FailWithCode("could not prepare the picture", result);
    return nullptr;
  }
  picture->pts = pts;
  return picture;
}

bool FFmpegMediaWriter::EncodePicture(Input* input) {
  // Remembered in ticks, as NextPicture() compares it.
  input->last_time = input->picture->pts;
  return Encode(input, input->picture.get());
}

bool FFmpegMediaWriter::AppendYuv420Picture(int index,
                                            const uint8_t* planes,
                                            int width,
                                            int height,
                                            MediaTime time) {
  Input* input = InputForData(index, InputKind::kVideo);
  if (!input)
    return false;
  AVCodecContext* codec = input->codec.get();
  if (!planes || width != codec->width || height != codec->height)
    return Fail("the picture does not match the video input");
  AVFrame* picture = NextPicture(input, time);
  if (!picture)
    return false;
  // Four entries because the libavutil image functions take arrays of that length; the unused
  // fourth stays null.
  const uint8_t* source_planes[4] = {};
  int source_strides[4] = {};
  // Only works out addresses, and alignment 1 means rows without padding. For 1280x720 the Y plane
  // takes 921600 bytes, Cb starts there with 230400 bytes, and Cr starts at 1152000. The cast is
  // for the signature; the pixels are not written to.
  const int result = av_image_fill_arrays(const_cast<uint8_t**>(source_planes),
                                source_strides, planes, AV_PIX_FMT_YUV420P,
                                width, height, 1);
  if (result < 0)
    return FailWithCode("could not read the picture", result);
  // Copies row by row, because the encoder's frame may have padded rows while the source has none.
  av_image_copy(picture->data, picture->linesize, source_planes,
                source_strides, AV_PIX_FMT_YUV420P, width, height);
  return EncodePicture(input);
}

// Samples pass through the resampler into the FIFO, and whole encoder frames are encoded straight
// away. With a frame size of 1024, an append of 2500 samples at 48000 Hz yields two frames and
// leaves 452 waiting for the next append or MarkAsFinished().
bool FFmpegMediaWriter::AppendAudioSamples(int index,
                                           const int16_t* samples,
                                           int frames) {
  Input* input = InputForData(index, InputKind::kAudio);
  if (!input)
    return false;
  if (!samples || frames <= 0)
    return Fail("no samples to append");
  // An upper bound that counts what the resampler still holds from earlier appends. The number
  // really written is the count returned by swr_convert().
  const int room = swr_get_out_samples(input->resampler.get(), frames);
  if (room < 0)
    return FailWithCode("could not convert the samples", room);
  for (std::vector<float>& channel : input->converted) {
    if (channel.size() < static_cast<size_t>(room))
      channel.resize(room);
  }
  // Taken after the resizing above, which may move the vectors' memory.
  uint8_t* converted[2] = {
      reinterpret_cast<uint8_t*>(input->converted[0].data()),
      reinterpret_cast<uint8_t*>(input->converted[1].data())};
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(samples)};
  const int count =
      swr_convert(input->resampler.get(), converted, room, source, frames);
  // A count of 0 is no failure: the resampler may keep a short append back until more samples
  // follow.
  if (count < 0)
    return FailWithCode("could not convert the samples", count);
  if (count > 0 &&
      av_audio_fifo_write(input->fifo.get(),
                          reinterpret_cast<void**>(converted), count) < count) {
    return Fail("out of memory for samples");
  }
  return EncodeQueuedSound(input, /*flush=*/false);
}

// AppendAudioSamples() calls it without flush and leaves a remainder in the FIFO; MarkAsFinished()
// calls it with flush to empty it. The loop relies on the encoder's frame_size being above 0, as
// it is for AAC.
bool FFmpegMediaWriter::EncodeQueuedSound(Input* input, bool flush) {
  AVCodecContext* codec = input->codec.get();
  AVFrame* sound = input->sound.get();
  AVAudioFifo* fifo = input->fifo.get();
  while (av_audio_fifo_size(fifo) >= codec->frame_size ||
         (flush && av_audio_fifo_size(fifo) > 0)) {
    const int count = std::min(av_audio_fifo_size(fifo), codec->frame_size);
    // The encoder may still refer to the samples of the previous round, so the frame must not be
    // overwritten in place unless it is free.
    int result = av_frame_make_writable(sound);
    if (result < 0)
      return FailWithCode("could not prepare the samples", result);
    // Only the last frame may be short; an encoder that needs whole frames
    // gets it filled up with silence.
    const bool short_frame_allowed =
        codec->codec->capabilities &
        (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    sound->nb_samples = short_frame_allowed ? count : codec->frame_size;
    // With 452 samples left and an encoder that needs 1024, samples 452 to 1023 are set to
    // silence; otherwise the end of the previous frame would be heard again.
    if (count < sound->nb_samples) {
      av_samples_set_silence(sound->data, count, sound->nb_samples - count, 2,
                             AV_SAMPLE_FMT_FLTP);
    }
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count) <
        count) {
      return Fail("could not read the queued samples");
    }
    // The time counts samples from zero, so sound appended without a break also plays without one;
    // gaps in the caller's data cannot be expressed.
    sound->pts = input->next_sample_time;
    input->next_sample_time += sound->nb_samples;
    if (!Encode(input, sound))
      return false;
  }
  return true;
}

// Makes a copy of the caller's bytes, so the packet's data may go away on return. Decoding order
// and times are the caller's task; the muxer rejects what it cannot accept, and that ends the
// writer.
bool FFmpegMediaWriter::AppendPacket(int index, const EncodedPacket& packet) {
  Input* input = InputForData(index, InputKind::kPassthrough);
  if (!input)
    return false;
  // The upper limit is there because av_new_packet() takes an int size, and rescaling needs a time
  // base above zero.
  if (packet.data.empty() || packet.data.size() > INT_MAX ||
      packet.time_base_numerator <= 0 || packet.time_base_denominator <= 0) {
    return Fail("invalid packet");
  }
  // av_new_packet() does not release what the packet held before, so that has to happen first.
  av_packet_unref(packet_.get());
  int result =
      av_new_packet(packet_.get(), static_cast<int>(packet.data.size()));
  if (result < 0)
    return FailWithCode("could not copy a packet", result);
  std::memcpy(packet_->data, packet.data.data(), packet.data.size());
  packet_->pts = packet.presentation_time;
  packet_->dts = packet.decode_time;
  packet_->duration = packet.duration;
  if (packet.key_frame)
    packet_->flags |= AV_PKT_FLAG_KEY;
  // The packet's own time base is used, not the one given with the format. A time of 3003 in
  // 1/90000 s becomes 1001 in a stream that counts 1/30000 s; times marked as unset stay unset.
  av_packet_rescale_ts(
      packet_.get(),
      AVRational{packet.time_base_numerator, packet.time_base_denominator},
      input->stream->time_base);
  packet_->stream_index = input->stream->index;
  return WritePacket(packet_.get());
}

// Drains an input in the order its data flows: resampler, FIFO, encoder. Finishing twice is
// allowed and does nothing the second time, which lets FinishWriting() call this for inputs the
// caller has already finished.
bool FFmpegMediaWriter::MarkAsFinished(int index) {
  if (status_ != kWriterStatusWriting || index < 0 ||
      index >= static_cast<int>(inputs_.size())) {
    error_ = "no input " + std::to_string(index) + " to finish";
    return false;
  }
  Input* input = inputs_[index].get();
  if (input->finished)
    return true;
  // Marked before the draining starts, so the end is sent to the encoder no more than once.
  input->finished = true;
  if (input->kind == InputKind::kPassthrough)
    return true;
  if (input->kind == InputKind::kAudio) {
    // Take what the resampler still holds, then the short last frame.
    const int room = swr_get_out_samples(input->resampler.get(), 0);
    if (room > 0) {
      for (std::vector<float>& channel : input->converted) {
        if (channel.size() < static_cast<size_t>(room))
          channel.resize(room);
      }
      uint8_t* converted[2] = {
          reinterpret_cast<uint8_t*>(input->converted[0].data()),
          reinterpret_cast<uint8_t*>(input->converted[1].data())};
      // No input means flush: the resampler gives out the samples its filter was holding back,
      // which would otherwise be missing from the end of the sound.
      const int count =
          swr_convert(input->resampler.get(), converted, room, nullptr, 0);
      if (count < 0)
        return FailWithCode("could not convert the samples", count);
      if (count > 0 && av_audio_fifo_write(input->fifo.get(),
                                           reinterpret_cast<void**>(converted),
                                           count) < count) {
        return Fail("out of memory for samples");
      }
    }
    if (!EncodeQueuedSound(input, /*flush=*/true))
      return false;
  }
  // A null frame puts the encoder into draining, so Encode() writes the pictures or sound it was
  // still holding.
  return Encode(input, nullptr);
}

// Since each successful call empties the encoder before it returns, the next avcodec_send_frame()
// does not find it full. One frame may give no packet or several, because encoders look ahead and
// reorder.
bool FFmpegMediaWriter::Encode(Input* input, AVFrame* frame) {
  AVCodecContext* codec = input->codec.get();
  int result = avcodec_send_frame(codec, frame);
  if (result < 0)
    return FailWithCode("could not encode", result);
  while (true) {
    result = avcodec_receive_packet(codec, packet_.get());
    // The first code means the encoder wants more input, the second that it is fully drained after
    // a null frame. Both are the normal way out of the loop.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
      return true;
    if (result < 0)
      return FailWithCode("could not encode", result);
    // Pictures last one frame; without a duration the last one would fall
    // outside the track's edit list and never be shown.
    if (input->kind == InputKind::kVideo && packet_->duration <= 0)
      packet_->duration = codec->framerate.den;
    // Times leave the encoder in its own time base, and the muxer may have settled on another when
    // it wrote the header.
    av_packet_rescale_ts(packet_.get(), codec->time_base,
                         input->stream->time_base);
    packet_->stream_index = input->stream->index;
    if (!WritePacket(packet_.get()))
      return false;
  }
}

// The muxer may hold the packet back until it knows the order among the tracks, so success here
// does not mean the bytes are in the file yet. A write error can therefore show up at a later
// packet or in FinishWriting().
bool FFmpegMediaWriter::WritePacket(AVPacket* packet) {
  // The muxer takes the packet's data over and blanks the packet.
  const int result = av_interleaved_write_frame(format_context_, packet);
  if (result < 0)
    return FailWithCode("could not write to the file", result);
  return true;
}

// The steps build on each other: drain the encoders, write the trailer, flush FFmpeg's buffer,
// sync the descriptor, close it and rename. A failure at any of them goes through Fail() and
// removes the temporary file.
bool FFmpegMediaWriter::FinishWriting() {
  if (status_ != kWriterStatusWriting) {
    error_ = "the writer is not writing";
    return false;
  }
  for (size_t index = 0; index < inputs_.size(); ++index) {
    if (!MarkAsFinished(static_cast<int>(index)))
      return false;
  }
  int result = av_write_trailer(format_context_);
  if (result < 0)
    return FailWithCode("could not complete the file", result);
  // The last bytes may still sit in the I/O buffer. The flush returns nothing, so a full disk,
  // say, is seen only in the context's error field.
  avio_flush(file_context_);
  if (file_context_->error < 0)
    return FailWithCode("could not write to the file", file_context_->error);
  // The data reaches the disk before the file takes its name, so a crash
  // never leaves a file at the path that is shorter than it claims.
  if (fsync(file_) != 0)
    return Fail("could not write to the file: " + ErrnoText(errno));
  CloseFile();
  if (!MoveIntoPlace())
    return false;
  // Set after the rename, because Fail() inside MoveIntoPlace() cleans up only while the status is
  // still writing.
  status_ = kWriterStatusCompleted;
  return true;
}

// Also called by the destructor, so it must be harmless in every state. A completed writer returns
// at once and its file stays; one that has not started has no file to discard and just becomes
// cancelled.
void FFmpegMediaWriter::CancelWriting() {
  if (status_ != kWriterStatusUnknown && status_ != kWriterStatusWriting)
    return;
  DiscardFile();
  status_ = kWriterStatusCancelled;
}

// Before the start this records the text and nothing more, so a refused input leaves the writer
// usable. It returns false so that callers can end with it in one statement.
bool FFmpegMediaWriter::Fail(const std::string& text) {
  error_ = text;
  if (status_ == kWriterStatusWriting) {
    DiscardFile();
    status_ = kWriterStatusFailed;
  }
  return false;
}

// Called with the status already writing, so the failures below also close and remove whatever was
// made up to that point.
bool FFmpegMediaWriter::OpenTemporaryFile() {
  std::string folder, name;
  SplitPath(path_, &folder, &name);
  // Hidden beside the target, so the rename stays on one file system, and
  // named after this process, so that the next export into the folder
  // removes what a killed one left there.
  tsq_temp_files::RemoveStaleOwnedTemps(
      folder, tsq_temp_files::StaleItems::kFiles, kTemporaryExtension);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        folder + "/" + tsq_temp_files::OwnedTempName(name, kTemporaryExtension);
    // O_EXCL makes the call fail if the name exists, so no other file is opened or truncated. The
    // mode is reduced by the process's umask, and the finished file keeps it after the rename.
    file_ = open(candidate.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file_ >= 0) {
      temporary_path_ = std::move(candidate);
      break;
    }
    // A name that is taken is worth another attempt; a missing folder or a lack of permission
    // would fail the same way under any name.
    if (errno != EEXIST)
      return Fail("could not create a file in " + folder + ": " +
                  ErrnoText(errno));
  }
  if (file_ < 0)
    return Fail("could not create a file in " + folder);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferSize));
  if (buffer) {
    // The context keeps this writer's address for the callbacks, so the object must stay where it
    // is while the file is open. The argument 1 opens it for writing, and no read callback is
    // given.
    file_context_ = avio_alloc_context(buffer, kFileBufferSize, 1, this,
                                       nullptr, WriteToFile, SeekInFile);
  }
  if (!file_context_) {
    // The buffer belongs to the context only once that exists; until then it is freed here.
    // av_free() accepts null, which covers the case where the buffer itself was missing.
    av_free(buffer);
    return Fail("out of memory for the file");
  }
  // The file was opened here, never by FFmpeg, so no path or URL reaches its
  // protocols.
  format_context_->pb = file_context_;
  // Tells libavformat that the I/O context belongs to the caller, who must close it; CloseFile()
  // does.
  format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

// Expects the file to be synced and closed. On success it clears temporary_path_, since that name
// is no longer there to be removed.
bool FFmpegMediaWriter::MoveIntoPlace() {
  if (existing_ == ExistingFile::kReplaceWhenComplete) {
    // Only a plain file is replaced, by the rename, in one step; whatever
    // else took the path meanwhile stays.
    struct stat info;
    // lstat() looks at the path itself, so a link is seen as a link and refused, not judged by
    // what it points to.
    if (lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return Fail("something other than a plain file appeared at " + path_);
    if (rename(temporary_path_.c_str(), path_.c_str()) == 0) {
      temporary_path_.clear();
      return true;
    }
    return Fail("could not move the file to " + path_ + ": " +
                ErrnoText(errno));
  }
  // Never replace what appeared at the path while writing.
  if (renameat2(AT_FDCWD, temporary_path_.c_str(), AT_FDCWD, path_.c_str(),
                RENAME_NOREPLACE) == 0) {
    temporary_path_.clear();
    return true;
  }
  int error = errno;
  // These codes say that the file system or the kernel does not know the flag, not that the rename
  // was refused. Other codes, EEXIST among them, go straight to the error text.
  if (error == EINVAL || error == ENOSYS) {
    // File systems without an exclusive rename: a hard link is exclusive
    // too.
    if (link(temporary_path_.c_str(), path_.c_str()) == 0) {
      // For a moment the finished file has both names; removing the temporary one leaves the
      // target as the only link.
      unlink(temporary_path_.c_str());
      temporary_path_.clear();
      return true;
    }
    error = errno;
  }
  const std::string text =
      error == EEXIST
          ? "a file appeared at " + path_ + " while it was being written"
          : "could not move the file to " + path_ + ": " + ErrnoText(error);
  return Fail(text);
}

// Used on success and on failure alike, and harmless when nothing is open. The I/O context goes
// before the descriptor, because flushing it still calls WriteToFile().
void FFmpegMediaWriter::CloseFile() {
  if (file_context_) {
    avio_flush(file_context_);
    // Frees the buffer the context holds now, which FFmpeg may have exchanged for another since it
    // was allocated. avio_context_free() does not free it.
    av_freep(&file_context_->buffer);
    avio_context_free(&file_context_);
    // Keeps the format context from pointing at freed memory when it is itself freed later.
    format_context_->pb = nullptr;
  }
  if (file_ >= 0) {
    close(file_);
    file_ = -1;
  }
}

// Safe to repeat: a closed file and an empty name make both halves do nothing. After a successful
// move the name is empty, so the finished file is not touched.
void FFmpegMediaWriter::DiscardFile() {
  CloseFile();
  if (!temporary_path_.empty()) {
    unlink(temporary_path_.c_str());
    temporary_path_.clear();
  }
}

int FFmpegMediaWriter::WriteToFile(void* opaque, uint8_t* data, int size) {
  auto* writer = static_cast<FFmpegMediaWriter*>(opaque);
  int written = 0;
  // write() may take fewer bytes than asked, so the rest is offered again until the whole block is
  // out.
  while (written < size) {
    const ssize_t count = write(writer->file_, data + written, size - written);
    if (count < 0) {
      // A signal interrupted the call before it wrote anything; trying again loses and repeats
      // nothing.
      if (errno == EINTR)
        continue;
      return AVERROR(errno);
    }
    written += static_cast<int>(count);
  }
  return written;
}

// Muxers of the MP4 family go back to fill in sizes that they know only at the end, so the output
// must be seekable.
int64_t FFmpegMediaWriter::SeekInFile(void* opaque,
                                      int64_t offset,
                                      int whence) {
  auto* writer = static_cast<FFmpegMediaWriter*>(opaque);
  // With this flag the question is how long the file is, and the position must stay where it was.
  if (whence & AVSEEK_SIZE) {
    struct stat info;
    return fstat(writer->file_, &info) == 0 ? info.st_size : AVERROR(errno);
  }
  // AVSEEK_FORCE is a hint of FFmpeg's own that lseek() would take for an invalid whence, so it is
  // masked out.
  const off_t position = lseek(writer->file_, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

}  // namespace

// Tests the sign first, then evenness, then the limits, and *reason is written only on refusal.
// AddH264VideoInput() runs the same check, so callers can ask in advance and get the same answer.
bool CheckH264PictureSize(int width, int height, std::string* reason) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width <= 0 || height <= 0) {
    *reason = "invalid H.264 picture size " + size;
    return false;
  }
  if (width % 2 != 0 || height % 2 != 0) {
    *reason = "H.264 cannot show an odd picture size (" + size +
              "): its 4:2:0 pictures are cropped only in steps of two pixels";
    return false;
  }
  // Level 6.2's limits: at most 139264 macroblocks a picture, and a side of
  // at most sqrt(8 x 139264) macroblocks.
  constexpr int64_t kMaxMacroblocks = 139264;
  constexpr int64_t kMaxSideMacroblocks = 1055;
  // Rounds up, as a partly filled macroblock counts in full: 1920x1080 is 120 by 68, or 8160. At
  // 8192x4352 the count is 512 x 272 = 139264, just allowed. Widening before the addition keeps
  // sizes near INT_MAX from overflowing.
  const int64_t columns = (int64_t{width} + 15) / 16;
  const int64_t rows = (int64_t{height} + 15) / 16;
  if (columns > kMaxSideMacroblocks || rows > kMaxSideMacroblocks ||
      columns * rows > kMaxMacroblocks) {
    *reason = "the picture size " + size + " is too large for H.264";
    return false;
  }
  return true;
}

// Checks everything that can be known before work starts, so a refusal costs no encoding. On
// success the writer takes over the format context; on failure *error holds the reason.
std::unique_ptr<MediaWriter> CreateMediaWriter(const std::string& path,
                                               ContainerFormat format,
                                               std::string* error,
                                               ExistingFile existing) {
  QuietFFmpegLog();
  const char* container = ContainerName(format);
  if (!container) {
    *error = "unknown container";
    return nullptr;
  }
  if (path.empty()) {
    *error = "the output path is empty";
    return nullptr;
  }
  struct stat info;
  // An early check only; something may still appear while the writer works, so MoveIntoPlace()
  // decides again at the end. lstat() also catches a link whose target is missing. If the lookup
  // fails for another reason, such as a missing folder, StartWriting() reports it.
  if (lstat(path.c_str(), &info) == 0 &&
      (existing == ExistingFile::kRefuse || !S_ISREG(info.st_mode))) {
    *error = existing == ExistingFile::kRefuse
                 ? "something already exists at " + path
                 : "something other than a plain file exists at " + path;
    return nullptr;
  }
  AVFormatContext* context = nullptr;
  // The container is named and no file name is given, so FFmpeg has nothing to guess the format
  // from.
  const int result =
      avformat_alloc_output_context2(&context, nullptr, container, nullptr);
  if (result < 0 || !context) {
    *error = "could not set up the " + std::string(container) +
             " container: " + AvErrorToString(result);
    return nullptr;
  }
  return std::make_unique<FFmpegMediaWriter>(path, context, existing);
}

}  // namespace tsq_platform::media
