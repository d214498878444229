// The media writer: makes one movie or sound file from pictures, sound
// samples and copied packets, in the role the desktop's asset writer plays
// for the media code above.
//
// Writing is synchronous: every append has been encoded and handed to the
// file when it returns, and FinishWriting() returns with the file complete.
// A writer never decides the container from the file name; the caller names
// it. Paths are always local files, never URLs or protocols.
//
// The file appears at its path only when it is complete: the writer fills a
// temporary file in the same folder and renames it into place at the end.
// A writer that fails, is cancelled or is destroyed before it finished
// removes its temporary file, so no partial file is ever left behind, and a
// file it was asked to replace stays as it was.
#ifndef TSQ_PLATFORM_MEDIA_MEDIA_WRITER_H_
#define TSQ_PLATFORM_MEDIA_MEDIA_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/encoded_stream.h"

namespace tsq_platform::media {

enum class ContainerFormat {
  // A QuickTime movie ("mov").
  kQuickTimeMovie,
  // An MPEG-4 audio file as music players expect it ("ipod").
  kAppleM4A,
  // A plain MPEG-4 file ("mp4").
  kMpeg4,
};

// The writer's state, numbered as the media code logs it.
enum WriterStatus : int {
  kWriterStatusUnknown = 0,  // made; inputs may be added
  kWriterStatusWriting = 1,
  kWriterStatusCompleted = 2,
  kWriterStatusFailed = 3,
  kWriterStatusCancelled = 4,
};

enum class H264Profile {
  kBaseline = 1,
  kMain = 2,
  kHigh = 3,
};

// A point on a track's timeline: value / timescale seconds.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;
};

// An H.264 track encoded from BGRA pictures.
//
// libx264 runs with the preset "veryfast", chosen by measurement: 300
// pictures of 1280x720 at 30 per second and 6 Mbit/s (the shell's rate for
// that width), encoded on two cores (taskset -c 0,1), mean of two runs on a
// shared machine; PSNR is x264's global figure.
//
//   preset      animated test card      zooming fractal
//               pictures/s  PSNR dB     pictures/s  PSNR dB
//   ultrafast       71       53.0           67       42.5
//   superfast       57       52.1           48       44.5
//   veryfast        38       54.1           26       47.0
//   faster          34       54.8           23       47.3
//   fast            32       55.4           20       47.5
//   medium          21       55.4           13       47.7
//
// "veryfast" keeps a capture in real time on two cores for drawn content and
// comes within 1.3 dB of "medium" at less than twice its speed; the presets
// above it lose 1 to 4.5 dB on detailed pictures.
struct H264VideoSettings {
  // The pictures' size. Both must be even: H.264's 4:2:0 pictures can only
  // be cropped in steps of two pixels, so an odd size cannot be shown
  // exactly and is refused.
  int width = 0;
  int height = 0;
  // Frames per second, numerator / denominator. Picture times count in
  // 1 / numerator seconds.
  int frame_rate_numerator = 0;
  int frame_rate_denominator = 0;
  // Average bits per second, above 0.
  int64_t bit_rate = 0;
  // The level is chosen by the encoder.
  H264Profile profile = H264Profile::kHigh;
  // The threads libx264 encodes on; 0 lets it choose by the number of
  // processors.
  int encoder_threads = 1;
};

// An AAC track encoded from 48000 Hz stereo signed 16-bit samples.
struct AacAudioSettings {
  // The track's rate; other rates than 48000 are resampled.
  int sample_rate = 48000;
  // Bits per second, above 0.
  int64_t bit_rate = 0;
};

// A BGRA picture that a video input encodes: rows top first, each
// bytes_per_row() bytes apart, of which the first width() * 4 hold pixels.
// Made by MediaWriter::CreatePixelBuffer() for one append; owned by the
// caller. Used by one thread at a time.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  virtual ~PixelBuffer() = default;

  // Makes the pixels writable by the caller; 0 or a negative error code.
  virtual int Lock() = 0;
  // Ends the caller's writing; 0 or a negative error code.
  virtual int Unlock() = 0;

  // Valid between Lock() and the buffer's end.
  virtual uint8_t* base_address() = 0;
  virtual int bytes_per_row() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Writes one file. Use: add inputs (and a comment), StartWriting(), append to
// the inputs, then FinishWriting() or CancelWriting().
//
// Inputs are numbered from 0 in the order they were added. A failure is
// reported by the result and kept as text in error(); a failure after
// StartWriting() also ends the writer (status failed, partial file removed).
//
// Ownership: the caller's. Threads: one thread at a time; none of the
// methods waits for another thread.
class MediaWriter {
 public:
  MediaWriter() = default;
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;
  // A writer that has not finished is cancelled.
  virtual ~MediaWriter() = default;

  // Before StartWriting(): adds an input and returns its number, or -1 when
  // the settings are refused or the encoder cannot be opened.
  virtual int AddH264VideoInput(const H264VideoSettings& settings) = 0;
  virtual int AddAacAudioInput(const AacAudioSettings& settings) = 0;
  // Packets of the given format are copied unchanged.
  virtual int AddPassthroughInput(const EncodedStreamFormat& format) = 0;

  // Before StartWriting(): the file's comment (the user comment of the
  // movie's metadata). An empty text writes none.
  virtual void SetMetadataComment(const std::string& comment) = 0;

  // Creates the file and writes its header; the status becomes writing.
  // False when there is no input or the file cannot be made; the status is
  // then failed.
  virtual bool StartWriting() = 0;

  // Whether the input takes more data now: while writing and until the
  // input is marked finished.
  virtual bool ReadyForData(int input) = 0;

  // A picture the size of the video input for AppendPixelBuffer(); 0, or a
  // negative error code with *buffer left empty.
  virtual int CreatePixelBuffer(int input,
                                std::unique_ptr<PixelBuffer>* buffer) = 0;
  // Encodes the picture shown at time. Times must increase. The buffer may
  // be reused or freed on return.
  virtual bool AppendPixelBuffer(int input,
                                 PixelBuffer* buffer,
                                 MediaTime time) = 0;
  // Encodes the BGRA picture shown at time, converted straight from the
  // caller's memory: rows top first, stride bytes apart (at least width * 4,
  // of which the first width * 4 hold pixels), the size of the video input.
  // Times must increase. The pixels are only read during the call; the
  // result is the same as through a pixel buffer holding them.
  virtual bool AppendBgraPicture(int input,
                                 const uint8_t* bgra,
                                 int stride,
                                 int width,
                                 int height,
                                 MediaTime time) = 0;
  // Encodes the 8-bit Y'CbCr 4:2:0 picture shown at time: planes holds the
  // Y plane, then the Cb and the Cr plane, each tightly packed, as a
  // reader's kYuv420 output gives them, in limited range and the size of the
  // video input. Times must increase.
  virtual bool AppendYuv420Picture(int input,
                                   const uint8_t* planes,
                                   int width,
                                   int height,
                                   MediaTime time) = 0;
  // Encodes frames stereo frames of interleaved left, right samples, which
  // follow the samples appended before them (the first at time zero).
  virtual bool AppendAudioSamples(int input,
                                  const int16_t* samples,
                                  int frames) = 0;
  // Copies one packet of a passthrough input.
  virtual bool AppendPacket(int input, const EncodedPacket& packet) = 0;

  // No more data for the input: what its encoder still holds is written.
  virtual bool MarkAsFinished(int input) = 0;

  // Marks every input finished, completes the file and moves it to its path.
  // True with the status completed; false with the status failed.
  virtual bool FinishWriting() = 0;

  // Stops a writer that has not completed and removes its partial file; the
  // status becomes cancelled. Nothing for a completed or failed writer.
  virtual void CancelWriting() = 0;

  virtual WriterStatus status() const = 0;
  // The text of the latest failure; empty when there was none.
  virtual std::string error() const = 0;
};

// Whether an H.264 video input can take pictures of width x height: both
// even (4:2:0 pictures are cropped only in steps of two pixels), and no
// larger than H.264's highest level holds (139264 macroblocks of 16x16
// pixels, each side at most 16888 pixels: 8192x4352 or 4096x8704, say), so
// that any conforming player can show the movie. False with the reason in
// *reason (not null).
bool CheckH264PictureSize(int width, int height, std::string* reason);

// What a writer does about a file already at its path.
enum class ExistingFile {
  // Anything at the path refuses the writer.
  kRefuse,
  // A plain file at the path stays whole while the writer works and is
  // replaced, in one step, only by the complete new file. Anything else at
  // the path (a folder, a link) refuses the writer.
  kReplaceWhenComplete,
};

// A writer of a file at path in the given container, encoding with FFmpeg's
// libraries (H.264 through libx264, AAC through FFmpeg's own encoder). Null,
// with the reason in *error (not null), when the path is empty, the
// container is unknown, or what is at the path is refused. The file itself
// is made by StartWriting().
std::unique_ptr<MediaWriter> CreateMediaWriter(
    const std::string& path,
    ContainerFormat format,
    std::string* error,
    ExistingFile existing = ExistingFile::kRefuse);

}  // namespace tsq_platform::media

#endif  // TSQ_PLATFORM_MEDIA_MEDIA_WRITER_H_
