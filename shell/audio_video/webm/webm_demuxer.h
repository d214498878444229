// The shell's reader of WebM files.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_DEMUXER_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_DEMUXER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/webm/webm_file_reader.h"
#include "shell/audio_video/webm/webm_segment.h"

namespace tsq_shell::audio_video {

// One frame as read.
struct WebMFrame {
  enum Type {
    kUnknown = 0,
    kAudio = 1,
    kVideo = 2,
  };

  // Empty at the end of the stream.
  std::vector<uint8_t> data;
  // The block's key flag.
  bool is_key = false;
  // Nanoseconds on the file's time line; -1 before the first read.
  int64_t timestamp = -1;
  Type type = kUnknown;
};

struct WebMAudioProperties {
  double sampling_rate = 0;  // Hz
  int channel_count = 0;
  int bit_depth = 0;
  std::string codec_id;  // "A_OPUS", "A_VORBIS", ...
  // The track's CodecDelay in nanoseconds; 0 when it gives none.
  int64_t codec_delay_ns = 0;
};

struct WebMVideoProperties {
  double frame_rate = 0;  // frames per second
  int display_width = 0;
  int display_height = 0;
  std::string codec_id;  // "V_VP8", "V_VP9", ...
};

// Reads a WebM file: opens and indexes it with libwebm's parser, picks the
// first video and the first audio track, reports their properties, hands out
// the audio codec's private data, seeks by time and reads the frames of one
// track in order. The file is outside input: a damaged, truncated or hostile
// file fails Initialize or a read with a logged line, and reads never go past
// the file's end.
//
// Made, initialised once, used and deleted by one property query or one PCM
// load, on that call's thread. All failures are logged at ERROR.
class WebMDemuxer {
 public:
  WebMDemuxer();
  WebMDemuxer(const WebMDemuxer&) = delete;
  WebMDemuxer& operator=(const WebMDemuxer&) = delete;
  virtual ~WebMDemuxer();

  // Opens and indexes the file at path (UTF-8). False, logged, when it cannot
  // be opened or is not a readable WebM file.
  bool Initialize(const char* path);

  // The segment's duration in nanoseconds; -1 without a duration or before
  // Initialize.
  virtual int64_t GetDuration();
  bool ContainsAudio() const;
  virtual bool GetAudioProperties(WebMAudioProperties& properties);
  // A track without a frame rate gets one estimated from its first frames,
  // which reads video frames (see EstimateFrameRate).
  virtual bool GetVideoProperties(WebMVideoProperties& properties);
  // The chosen tracks, owned by the demuxer; null when there is none.
  const WebMTrack* GetAudioTrack();
  const WebMTrack* GetVideoTrack();
  // The audio track's codec private bytes; empty on failure.
  std::string GetAudioCodecHeaders();

  // Frames per second from the video frames of up to the first five seconds,
  // read from the current position; -1 on failure. Counts as reading video.
  double EstimateFrameRate();

  // Moves to the cluster that holds time ns and allows either kind of frame
  // to be read again.
  void Seek(int64_t ns);
  // The next frame of the audio (video) track. Between seeks a demuxer reads
  // one kind of frame only. At the end of the stream the frame's data comes
  // back empty with true, and again on every later read.
  bool ReadAudioFrame(WebMFrame& frame);
  bool ReadVideoFrame(WebMFrame& frame);
  // The next frame of the track of type, or of any track for kUnknown.
  bool ReadFrame(WebMFrame::Type type, WebMFrame& frame);
  // Moves to the block holding the next frame: 0 on an error, 1 when there is
  // one, 2 at the end of the stream.
  int FindBlockWithNextFrame();

 protected:
  // Parser seams, each one step of reading the file; they return 0 on
  // success. CreateInstance makes the index of the segment that follows the
  // EBML header; Load fills it; the block-entry steps move through the
  // current cluster's blocks; GetBlock gives the current one or null; Read
  // copies a frame's bytes into frame.data, sized by the caller (nothing to
  // copy for an empty frame).
  virtual int CreateInstance(std::unique_ptr<WebMSegment>& segment);
  virtual int Load();
  virtual int GetFirstBlockEntry();
  virtual int GetNextBlockEntry();
  virtual const WebMBlock* GetBlock();
  virtual int Read(const WebMFrameLocation& location, WebMFrame& frame);

  WebMSegment* segment() { return segment_.get(); }
  WebMFileReader& reader() { return reader_; }

 private:
  // How frames are being read since creation or the last seek.
  enum ReadMode {
    kReadNothing = 0,
    kReadAudio = 1,
    kReadVideo = 2,
  };
  // No cluster, block entry or block.
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Logs and fails without an index.
  bool CheckInitialized();
  bool BeginReading(ReadMode mode);

  std::string path_;
  WebMFileReader reader_;
  std::unique_ptr<WebMSegment> segment_;
  int64_t video_track_number_ = -1;
  int64_t audio_track_number_ = -1;
  // Where the EBML header ends and the segment's search begins.
  uint64_t segment_start_ = 0;
  // Read position: an index into the segment's clusters (clusters().size()
  // once past the last one), an index into its blocks (kNone before the
  // first entry of a cluster), the block, and the next frame in that block.
  size_t current_cluster_ = 0;
  size_t current_entry_ = kNone;
  const WebMBlock* current_block_ = nullptr;
  uint32_t frame_index_ = 0;
  ReadMode read_mode_ = kReadNothing;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_DEMUXER_H_
