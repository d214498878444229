// Test support: WebM files written byte by byte from a description, with real
// Opus and Vorbis audio from libopus and libvorbis, so tests control every
// element (sizes, lacing, block groups, missing or broken values).
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_TEST_WEBM_TEST_FILE_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_TEST_WEBM_TEST_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tsq_shell::audio_video::test {

// EBML pieces. Ids are given as they are written (marker bits included).
std::string EbmlId(uint32_t id);
// The smallest variable-length size for value; width forces a width of 1 to
// 8 bytes.
std::string EbmlSize(uint64_t value, int width = 0);
// The size that means "unknown" (live recordings).
std::string EbmlUnknownSize();
std::string EbmlElement(uint32_t id, const std::string& body);
std::string EbmlUnsigned(uint32_t id, uint64_t value);
std::string EbmlFloat(uint32_t id, double value);
std::string EbmlString(uint32_t id, const std::string& value);

inline constexpr uint32_t kEbmlIdEbml = 0x1A45DFA3;
inline constexpr uint32_t kEbmlIdSegment = 0x18538067;
inline constexpr uint32_t kEbmlIdInfo = 0x1549A966;
inline constexpr uint32_t kEbmlIdTracks = 0x1654AE6B;
inline constexpr uint32_t kEbmlIdTrackEntry = 0xAE;
inline constexpr uint32_t kEbmlIdCluster = 0x1F43B675;
inline constexpr uint32_t kEbmlIdCodecPrivate = 0x63A2;

// One track entry. Zero values are left out of the file.
struct TestTrack {
  uint64_t number = 1;
  uint64_t type = 2;  // 1 video, 2 audio
  std::string codec_id;
  std::string codec_private;
  double sampling_rate = 0;
  uint64_t channels = 0;
  uint64_t bit_depth = 0;
  double frame_rate = 0;  // left out only when 0
  uint64_t pixel_width = 0;
  uint64_t pixel_height = 0;
  uint64_t display_width = 0;
  uint64_t display_height = 0;
};

// One block with one frame, or several laced frames of the same track.
struct TestBlock {
  uint64_t track = 1;
  int64_t time = 0;  // time-code units from the start of the file
  std::vector<std::string> frames;
  bool key = true;
};

struct TestFileSpec {
  std::string doc_type = "webm";
  uint64_t timecode_scale = 1000000;
  double duration = -1;  // time-code units; left out when negative
  std::vector<TestTrack> tracks;
  // In file order; a cluster begins at the first block and whenever a block
  // lies cluster_span or more past its cluster's time.
  std::vector<TestBlock> blocks;
  int64_t cluster_span = 1000;
  // Unknown sizes for the segment and its clusters.
  bool live = false;
  // Blocks inside block groups (non-key ones get a reference) instead of
  // simple blocks.
  bool block_groups = false;
  // Laced blocks use Xiph lacing; otherwise EBML lacing.
  bool xiph_lacing = true;
};

std::string BuildWebM(const TestFileSpec& spec);

// The byte offset of the first element with this id (its first id byte), or
// std::string::npos.
size_t FindElement(const std::string& file, uint32_t id);
// Rewrites the size field of the element at offset (keeping its width) to
// claim size bytes, or the most that width can claim.
void SetElementSize(std::string& file, size_t offset, uint64_t size);

// An audio track's packets with their start times in milliseconds.
struct EncodedAudio {
  std::string codec_private;
  std::vector<TestBlock> blocks;  // one frame each, on track 1
  int64_t duration_ms = 0;
  // Samples the decoder puts before the audio (Opus's pre-skip).
  int delay = 0;
};

// Encodes interleaved 48 kHz pcm with libopus in frames of frame_size
// samples per channel (120, 240, 480, 960, 1920 or 2880), followed by the
// encoder's look-ahead of silence so that the decoded stream holds the whole
// sound after its pre-skip. More than two channels (up to 8, in Vorbis
// order) are encoded as multistream Opus of channel mapping family 1.
EncodedAudio EncodeOpus(const std::vector<int16_t>& pcm,
                        int channels,
                        int frame_size = 960);
// Encodes interleaved pcm at rate with libvorbis.
EncodedAudio EncodeVorbis(const std::vector<int16_t>& pcm,
                          int channels,
                          int rate);

// A WebM file of one audio track holding audio.
std::string AudioOnlyWebM(const EncodedAudio& audio,
                          const std::string& codec_id,
                          double rate,
                          int channels);

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_TEST_WEBM_TEST_FILE_H_
