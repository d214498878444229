// What the WebM demuxer knows of a file: its header checks and an index of
// its segment (information, tracks, clusters, blocks and frame locations)
// made with libwebm's callback parser in one pass.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_SEGMENT_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsq_shell::audio_video {

class WebMFileReader;

// Results of the parsing steps: 0 is success; libwebm's own failures are
// negative, these are positive.
enum WebMParseResult : int {
  kWebMParseOk = 0,
  // The file does not begin with a valid EBML header, or has no segment.
  kWebMParseNotWebM = 1,
  // An element claims more bytes than the file holds (a damaged, truncated
  // or hostile file).
  kWebMParseElementBeyondFile = 2,
  // A value that cannot be used: a zero time scale, an impossible track, a
  // time outside the 64-bit nanosecond range.
  kWebMParseInvalidValue = 3,
  // More frames than the file could hold.
  kWebMParseTooManyFrames = 4,
  // The segment has no information or no tracks.
  kWebMParseIncomplete = 5,
};

// Matroska track types.
inline constexpr uint64_t kWebMVideoTrackType = 1;
inline constexpr uint64_t kWebMAudioTrackType = 2;

// One track entry, with the defaults Matroska gives absent elements.
struct WebMTrack {
  int64_t number = 0;
  uint64_t type = 0;
  std::string codec_id;
  std::string codec_private;
  // Audio.
  double sampling_rate = 8000;
  int channels = 1;
  int bit_depth = 0;
  // Nanoseconds of decoded audio before the first block's time (Opus's
  // pre-skip); 0 when the file gives none.
  int64_t codec_delay_ns = 0;
  // Video. A frame rate of 0 means the file does not give one. The display
  // size falls back to the pixel size.
  double frame_rate = 0;
  int display_width = 0;
  int display_height = 0;
};

// Where one frame's bytes lie in the file.
struct WebMFrameLocation {
  uint64_t position = 0;
  uint64_t size = 0;
};

// One SimpleBlock, or the Block of a BlockGroup, with its frames
// [first_frame, first_frame + frame_count) of the segment's frame list.
struct WebMBlock {
  int64_t track_number = 0;
  int64_t time_ns = 0;  // the cluster's time plus the block's offset
  bool is_key = false;
  uint64_t first_frame = 0;
  uint32_t frame_count = 0;
  // Internal to the indexing: the block's offset from its cluster's time
  // code, in time-code units.
  int16_t relative_timecode = 0;
};

// One cluster that holds at least one block: blocks [first_block,
// first_block + block_count) of the segment's block list. Clusters without
// blocks are left out of the index.
struct WebMCluster {
  uint64_t timecode = 0;
  int64_t time_ns = 0;
  uint64_t first_block = 0;
  uint64_t block_count = 0;
};

// The index of one segment. Made by Create, filled once by Load, then read
// only. Its memory grows with the number of blocks and frames, and Load
// refuses files with more frames than they could hold, so a hostile file
// cannot make it larger than a few times the file. One thread at a time.
class WebMSegment {
 public:
  WebMSegment(const WebMSegment&) = delete;
  WebMSegment& operator=(const WebMSegment&) = delete;
  ~WebMSegment();

  // Checks the EBML header at the start of the file: a "webm" or "matroska"
  // document that a reader of version 1 and document version 2 can read.
  // On success *next_position is where the element after it begins.
  static int ParseHeader(WebMFileReader* reader, uint64_t* next_position);

  // Finds the first segment at or after position and makes an empty index
  // for it in *segment.
  static int Create(WebMFileReader* reader,
                    uint64_t position,
                    WebMSegment** segment);

  // Parses the segment and fills the index. Cues, tags, chapters and
  // attachments are skipped; a second segment is ignored. A segment of
  // unknown size (a live recording) ends with the file. Not to be called
  // twice.
  int Load(WebMFileReader* reader);

  uint64_t position() const { return position_; }
  // Nanoseconds, or -1 when the file gives no duration.
  int64_t duration_ns() const { return duration_ns_; }
  uint64_t timecode_scale() const { return timecode_scale_; }

  const std::vector<WebMTrack>& tracks() const { return tracks_; }
  const WebMTrack* GetTrackByNumber(int64_t number) const;

  const std::vector<WebMCluster>& clusters() const { return clusters_; }
  const std::vector<WebMBlock>& blocks() const { return blocks_; }
  const std::vector<WebMFrameLocation>& frames() const { return frames_; }

  // The last cluster whose time is at or before time_ns, the first one when
  // they all begin later, or clusters().size() when there are none.
  size_t FindCluster(int64_t time_ns) const;

 private:
  class Indexer;

  WebMSegment(uint64_t position, uint64_t size);
  // Turns time codes into nanoseconds once the time scale is known.
  int ComputeTimes();

  uint64_t position_;
  uint64_t size_;  // of the payload; libwebm's unknown size for live files
  uint64_t timecode_scale_ = 1000000;
  double duration_ = -1;  // time-code units
  int64_t duration_ns_ = -1;
  std::vector<WebMTrack> tracks_;
  std::vector<WebMCluster> clusters_;
  std::vector<WebMBlock> blocks_;
  std::vector<WebMFrameLocation> frames_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_SEGMENT_H_
