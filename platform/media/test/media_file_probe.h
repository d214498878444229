// Test support: reads a media file back with FFmpeg's libraries and reports
// what a player would find in it, in plain C++ types, so that the tests of
// the media code above this layer can check files without FFmpeg's headers.
#ifndef TSQ_PLATFORM_MEDIA_TEST_MEDIA_FILE_PROBE_H_
#define TSQ_PLATFORM_MEDIA_TEST_MEDIA_FILE_PROBE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/encoded_stream.h"

namespace tsq_platform::media::test {

struct ProbedStream {
  std::string media_type;    // "video" or "audio"
  std::string codec_name;    // FFmpeg's short name: "h264", "aac"
  std::string profile_name;  // "Constrained Baseline", "Main", "High", "LC"
  // Video, as the decoder shows it (after any cropping).
  int width = 0;
  int height = 0;
  std::string color_primaries;  // FFmpeg's names: "bt709"
  std::string color_transfer;
  std::string color_space;
  std::string color_range;  // "tv" or "pc"
  // Audio.
  int sample_rate = 0;
  int channels = 0;
  int64_t bit_rate = 0;
  // The stream's unit of time and every packet's presentation time in it,
  // in file order.
  int time_base_numerator = 0;
  int time_base_denominator = 0;
  std::vector<int64_t> packet_times;
};

struct ProbedFile {
  // The file type's major brand: "qt  " for a movie, "M4A " for MPEG-4
  // audio, "isom" for plain MPEG-4.
  std::string major_brand;
  std::string comment;  // the "comment" metadata; empty without one
  std::vector<ProbedStream> streams;
};

// Empty when the stream is H.264 video of the size and profile, tagged with
// BT.709 primaries, transfer and matrix in limited range; otherwise a text
// naming what differs.
std::string CheckH264Stream(const ProbedStream& stream,
                            int width,
                            int height,
                            const std::string& profile_name);

// Opens the local file at path (never as a URL) and reads all its packets.
// False with the reason in *error.
bool ProbeMediaFile(const std::string& path,
                    ProbedFile* file,
                    std::string* error);

// The first video stream's pictures, decoded and converted to tightly packed
// BGRA with the BT.709 matrix, in display order.
struct DecodedVideo {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;
  // Presentation times in the stream's unit.
  std::vector<int64_t> times;
  int time_base_numerator = 0;
  int time_base_denominator = 0;
};
bool DecodeVideo(const std::string& path,
                 DecodedVideo* video,
                 std::string* error);

// The first audio stream, decoded to interleaved signed 16-bit samples at
// its own rate.
struct DecodedAudio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
};
bool DecodeAudio(const std::string& path,
                 DecodedAudio* audio,
                 std::string* error);

// The first stream of the given media type ("video" or "audio") as a
// passthrough input takes it: its format and all its packets.
bool ReadEncodedStream(const std::string& path,
                       const std::string& media_type,
                       EncodedStreamFormat* format,
                       std::vector<EncodedPacket>* packets,
                       std::string* error);

// Peak signal-to-noise ratio in dB of two BGRA pictures over the colour
// channels (alpha ignored); 100 for identical pictures.
double BgraPsnr(const std::vector<uint8_t>& a,
                const std::vector<uint8_t>& b,
                int width,
                int height);

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_MEDIA_FILE_PROBE_H_
