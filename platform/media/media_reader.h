// The media reader: describes movie and sound files and reads one track of
// them as copied packets, as 48000 Hz stereo 16-bit samples or as BGRA
// pictures, in the role the desktop's asset reader and audio file services
// play for the media code above.
//
// Files are outside input: a path is always a local file, never a URL or a
// protocol ("concat:", "pipe:", "http:" name files of those names), only
// ordinary media containers are opened (MPEG-4 and QuickTime, MP3, WAV,
// AIFF, CAF, FLAC, Ogg, Matroska and WebM, raw AAC), so no playlist or
// concatenation file can pull in other files, and only regular files are
// opened, so a pipe or a device cannot block a reader.
#ifndef TSQ_PLATFORM_MEDIA_MEDIA_READER_H_
#define TSQ_PLATFORM_MEDIA_MEDIA_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/encoded_stream.h"
#include "platform/media/media_writer.h"

namespace tsq_platform::media {

// The reader's state, numbered as the media code logs it.
enum ReaderStatus : int {
  kReaderStatusUnknown = 0,  // made; the output and range may be set
  kReaderStatusReading = 1,
  kReaderStatusCompleted = 2,  // every sample of the range was handed out
  kReaderStatusFailed = 3,
  kReaderStatusCancelled = 4,
};

enum class MediaType {
  kVideo,
  kAudio,
};

// What the file says about one of its video or sound tracks.
struct MediaTrack {
  int index = -1;  // the stream's number in the file
  MediaType type = MediaType::kAudio;
  // FFmpeg's short name of the codec: "h264", "aac", "pcm_s16le", "opus".
  std::string codec_name;
  // The four-character code of the track's sample description as MPEG-4
  // and QuickTime files store it ("avc1", "hvc1", "mp4a"); for other
  // containers the code MPEG-4 uses for the codec ("avc1", "hvc1", "av01",
  // "vp08", "vp09", "h263"); empty when there is none.
  std::string media_subtype;
  // The track's length; a timescale of 0 when the file does not say.
  MediaTime duration;

  // Sound.
  int sample_rate = 0;
  int channels = 0;
  // The bit depth of the source samples; 0 for codecs that have none (the
  // lossy ones).
  int bits_per_sample = 0;
  // Bits per second; 0 when unknown.
  int64_t bit_rate = 0;

  // Pictures. The natural size is the size pictures are shown at: the coded
  // size with the pixel aspect ratio applied to the width.
  double natural_width = 0;
  double natural_height = 0;
  // Frames per second; 0 when unknown.
  double nominal_frame_rate = 0;
  // Bits per second of the track's data; 0 when unknown.
  int64_t estimated_data_rate = 0;
};

// What the file says about itself.
struct MediaAsset {
  // The file's length; a timescale of 0 when the file does not say.
  MediaTime duration;
  // The video and sound tracks in file order (cover pictures and other
  // kinds of stream are left out).
  std::vector<MediaTrack> tracks;

  // The first track of type, or null.
  const MediaTrack* FirstTrack(MediaType type) const;
};

// Opens the file at path and describes it. 0, or a negative FFmpeg error
// code with its text in *error (not null); a file that opens but has neither
// video nor sound is not an error.
int ReadMediaAsset(const std::string& path,
                   MediaAsset* asset,
                   std::string* error);

// What a reader's output hands out.
enum class TrackOutputFormat {
  // The track's packets, unchanged, for a writer's passthrough input.
  kPassthrough,
  // Decoded sound: 48000 Hz, stereo, interleaved signed 16-bit. A mono
  // track is put on both sides at full level; more channels are mixed down.
  kPcm,
  // Decoded pictures: BGRA rows, top first, tightly packed, converted with
  // the BT.709 matrix and stretched to the output size.
  kBgra,
  // Decoded pictures as 8-bit Y'CbCr 4:2:0 in limited range: the Y plane,
  // then the Cb and the Cr plane at half the width and height, each tightly
  // packed, stretched to the output size, whose width and height must be
  // even. What an H.264 encoder takes, without a detour through RGB.
  kYuv420,
};

struct TrackOutputSettings {
  TrackOutputFormat format = TrackOutputFormat::kPassthrough;
  // kBgra and kYuv420: the pictures' size; 0 for the track's own.
  int width = 0;
  int height = 0;
};

// One unit of output.
struct MediaSample {
  // When the sample is shown or heard: for kPcm in 48000ths of a second, the
  // first frame's time with the resampler's delay taken out; else in the
  // track's unit.
  MediaTime presentation_time;
  // kPassthrough.
  EncodedPacket packet;
  // kPcm: interleaved stereo frames.
  std::vector<int16_t> pcm;
  // kBgra and kYuv420.
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// Reads one track of one file. Use: SetTrackOutput(), optionally
// SetTimeRange(), StartReading(), then CopyNextSample() until it returns
// false, or CancelReading().
//
// Ownership: the caller's. Threads: one thread at a time. Reading is
// synchronous: CopyNextSample() reads and decodes as much of the file as the
// next sample needs.
class MediaReader {
 public:
  MediaReader() = default;
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;
  virtual ~MediaReader() = default;

  virtual const MediaAsset& asset() const = 0;

  // Before StartReading(): reads the track with the given index (one of
  // asset().tracks) in the given form. False, with the reason in error(),
  // for an unknown track, a form that does not suit the track (PCM from
  // video, pictures from sound), an odd kYuv420 size or a codec that cannot
  // be decoded. A reader has one output; a second call replaces the first.
  virtual bool SetTrackOutput(int track_index,
                              const TrackOutputSettings& settings) = 0;
  // The passthrough output's stream format; empty for the other forms.
  virtual EncodedStreamFormat output_format() const = 0;

  // Before StartReading(): only samples that overlap [start, end) are handed
  // out; decoding begins before start where the codec needs it. An end with
  // a timescale of 0 or a negative value means the end of the track.
  virtual void SetTimeRange(MediaTime start, MediaTime end) = 0;

  // Starts reading; the status becomes reading. False with the status
  // failed when there is no output or the start cannot be found.
  virtual bool StartReading() = 0;

  // The next sample of the output. False at the end of the range (status
  // completed), on a failure (status failed, reason in error()), after a
  // cancel and before StartReading().
  virtual bool CopyNextSample(MediaSample* sample) = 0;

  // Stops reading; the status becomes cancelled unless it was completed or
  // failed.
  virtual void CancelReading() = 0;

  virtual ReaderStatus status() const = 0;
  // The text of the latest failure; empty when there was none.
  virtual std::string error() const = 0;
};

// A reader of the file at path. Null, with the reason in *error (not null),
// when the file cannot be opened as media.
std::unique_ptr<MediaReader> CreateMediaReader(const std::string& path,
                                               std::string* error);

// ---- Audio file properties
// ---------------------------------------------------

// The properties an AudioFile gives, by their four-character codes.
enum AudioFileProperty : uint32_t {
  // An AudioDataFormat.
  kAudioFileDataFormat = 0x64666d74,  // 'dfmt'
  // int32_t: the source's bit depth. Unsupported for lossy codecs.
  kAudioFileSourceBitDepth = 0x73627464,  // 'sbtd'
  // uint32_t: bits per second.
  kAudioFileBitRate = 0x62726174,  // 'brat'
  // double: the length in seconds.
  kAudioFileEstimatedDuration = 0x65647572,  // 'edur'
};

// The result of a property a file does not have (a source bit depth of a
// lossy codec).
inline constexpr int kAudioFilePropertyUnsupported = -0x7570726f;  // 'upro'

struct AudioDataFormat {
  double sample_rate = 0;
  uint32_t channels_per_frame = 0;
  uint32_t bits_per_channel = 0;  // 0 for lossy codecs
};

// The first sound track of a file, in the role of the desktop's audio file
// services: properties are asked for by code and copied into the caller's
// memory. Made by Open(); owned by the caller; one thread at a time.
class AudioFile {
 public:
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;
  ~AudioFile();

  // Opens the file at path. 0, or a negative FFmpeg error code when it
  // cannot be opened as media or has no sound track.
  static int Open(const std::string& path, std::unique_ptr<AudioFile>* file);

  // The size in bytes of the property's value. 0, or a negative error code
  // for an unknown property.
  int GetPropertyInfo(uint32_t property, uint32_t* size) const;
  // Copies the property's value into value, *size bytes, which must be its
  // size. 0; kAudioFilePropertyUnsupported when the file has no such value;
  // a negative error code for an unknown property or a wrong size.
  int GetProperty(uint32_t property, uint32_t* size, void* value) const;

 private:
  explicit AudioFile(const MediaTrack& track);

  MediaTrack track_;
};

}  // namespace tsq_platform::media

#endif  // TSQ_PLATFORM_MEDIA_MEDIA_READER_H_
