/*
 * Opens a WebM file, has WebMSegment index it and walks that index to hand out frames in file
 * order. Initialize must succeed before anything else is of use; it also picks the tracks. The
 * read position is shared state: FindBlockWithNextFrame moves it from block to block and cluster
 * to cluster, ReadFrame takes a frame from it, and Seek resets it. Estimating a frame rate reads
 * through the same position and so uses up frames. Blocks are pointed to inside the segment's own
 * list, so the position is valid only as long as that index.
 */
#include "shell/audio_video/webm/webm_demuxer.h"

#include <utility>

#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::audio_video {

namespace {

// Frames read by EstimateFrameRate stop after the first one at or past this
// time.
constexpr int64_t kFrameRateEstimateSpanNs = 5000000000;

}  // namespace

WebMDemuxer::WebMDemuxer() = default;

WebMDemuxer::~WebMDemuxer() = default;

bool WebMDemuxer::Initialize(const char* path) {
  if (!path || !*path) {
    TSQ_LOG(ERROR) << "WebMDemuxer needs a non-empty file path";
    return false;
  }
  path_ = path;
  char* utf8 = nullptr;
  core::TsqCharToUtf8(path, &utf8);
  // Takes over the converted buffer, so that each return below releases it.
  std::unique_ptr<char[]> utf8_path(utf8);
  if (!utf8_path) {
    TSQ_LOG(ERROR) << "WebMDemuxer failed to convert file path string to UTF8";
    return false;
  }
  if (!reader_.Open(utf8_path.get())) {
    TSQ_LOG(ERROR) << "WebMDemuxer failed to open the file at " << path_;
    return false;
  }
  // Has to come before CreateInstance, which starts looking for the segment at the segment_start_
  // set here.
  if (WebMSegment::ParseHeader(&reader_, &segment_start_) != kWebMParseOk) {
    TSQ_LOG(ERROR) << "WebMDemuxer failed to parse the EBML header in "
                   << path_;
    return false;
  }
  std::unique_ptr<WebMSegment> segment;
  if (CreateInstance(segment) != kWebMParseOk || !segment) {
    TSQ_LOG(ERROR) << "WebMDemuxer failed to create a Segment instance for "
                   << path_;
    return false;
  }
  // Load works on segment_, so the index must be in place before it is filled. When loading fails
  // it is taken out again; otherwise CheckInitialized would accept a half-filled index.
  segment_ = std::move(segment);
  if (Load() != kWebMParseOk) {
    TSQ_LOG(ERROR) << "WebMDemuxer failed to load Segment in " << path_;
    segment_.reset();
    return false;
  }
  // The first track of each type wins, and -1 goes on meaning that there is none. Track numbers
  // are kept rather than list positions, because blocks name their track by number.
  for (const WebMTrack& track : segment_->tracks()) {
    if (track.type == kWebMVideoTrackType && video_track_number_ == -1)
      video_track_number_ = track.number;
    if (track.type == kWebMAudioTrackType && audio_track_number_ == -1)
      audio_track_number_ = track.number;
  }
  current_cluster_ = 0;
  current_entry_ = kNone;
  current_block_ = nullptr;
  frame_index_ = 0;
  read_mode_ = kReadNothing;
  return true;
}

bool WebMDemuxer::CheckInitialized() {
  if (segment_)
    return true;
  TSQ_LOG(ERROR) << "WebMDemuxer has not been initialized yet";
  return false;
}

int64_t WebMDemuxer::GetDuration() {
  if (!segment_) {
    TSQ_LOG(ERROR) << "WebMDemuxer cannot get duration because it has not been "
                      "initialized";
    return -1;
  }
  return segment_->duration_ns();
}

bool WebMDemuxer::ContainsAudio() const {
  return audio_track_number_ != -1;
}

const WebMTrack* WebMDemuxer::GetAudioTrack() {
  if (!CheckInitialized() || audio_track_number_ == -1)
    return nullptr;
  return segment_->GetTrackByNumber(audio_track_number_);
}

const WebMTrack* WebMDemuxer::GetVideoTrack() {
  if (!CheckInitialized() || video_track_number_ == -1)
    return nullptr;
  return segment_->GetTrackByNumber(video_track_number_);
}

bool WebMDemuxer::GetAudioProperties(WebMAudioProperties& properties) {
  const WebMTrack* track = GetAudioTrack();
  if (!track) {
    TSQ_LOG(ERROR) << "WebMDemuxer could not retrieve audio properties from "
                   << path_;
    return false;
  }
  properties.sampling_rate = track->sampling_rate;
  properties.channel_count = track->channels;
  properties.bit_depth = track->bit_depth;
  properties.codec_id = track->codec_id;
  properties.codec_delay_ns = track->codec_delay_ns;
  return true;
}

std::string WebMDemuxer::GetAudioCodecHeaders() {
  const WebMTrack* track = GetAudioTrack();
  if (!track) {
    TSQ_LOG(ERROR) << "WebMDemuxer could not retrieve audio codec headers from "
                   << path_;
    return std::string();
  }
  return track->codec_private;
}

bool WebMDemuxer::GetVideoProperties(WebMVideoProperties& properties) {
  const WebMTrack* track = GetVideoTrack();
  if (!track) {
    TSQ_LOG(ERROR) << "WebMDemuxer could not retrieve video properties from "
                   << path_;
    return false;
  }
  double rate = track->frame_rate;
  // The estimate moves the read position and leaves the demuxer in video mode. A caller that next
  // wants audio, or the frames from the start, has to Seek first.
  if (rate == 0) {
    rate = EstimateFrameRate();
    if (rate <= 0) {
      TSQ_LOG(ERROR) << "WebMDemuxer failed to estimate the frame rate "
                        "(EstimateFrameRate returned "
                     << rate << ") of " << path_;
      return false;
    }
  }
  properties.frame_rate = rate;
  properties.display_width = track->display_width;
  properties.display_height = track->display_height;
  properties.codec_id = track->codec_id;
  return true;
}

// Divides the number of steps between frames by the time they span; the first frame only sets the
// base and is not counted. Frames at 0, 40, 80 and so on up to 5000 ms give 125 steps over 5 s,
// which is 25. A single frame spans no time and gives -1, as does a read error, even after frames
// have been counted.
double WebMDemuxer::EstimateFrameRate() {
  if (read_mode_ == kReadAudio) {
    TSQ_LOG(ERROR)
        << "WebMDemuxer cannot read a video frame after reading an audio frame";
    return -1;
  }
  read_mode_ = kReadVideo;
  WebMFrame frame;
  if (!ReadVideoFrame(frame) || frame.data.empty())
    return -1;
  const int64_t base = frame.timestamp;
  int64_t last = base;
  int count = 0;
  while (true) {
    if (!ReadVideoFrame(frame))
      return -1;
    if (frame.data.empty())
      break;
    ++count;
    last = frame.timestamp;
    if (frame.timestamp >= kFrameRateEstimateSpanNs)
      break;
  }
  double span = static_cast<double>(last - base) / 1e9;
  return span > 0 ? count / span : -1;
}

void WebMDemuxer::Seek(int64_t ns) {
  if (!segment_)
    return;
  current_cluster_ = segment_->FindCluster(ns);
  // Clearing both the entry and the block tells FindBlockWithNextFrame to begin in the cluster
  // just found. A block left over from before would make it pass on to the following cluster.
  current_entry_ = kNone;
  current_block_ = nullptr;
  frame_index_ = 0;
  read_mode_ = kReadNothing;
}

// Audio and video share one read position, and a search for one passes over the blocks of the
// other, so mixing them would lose frames. The mode is settled before the caller's other checks
// and holds until Seek or Initialize resets it.
bool WebMDemuxer::BeginReading(ReadMode mode) {
  if (read_mode_ != kReadNothing && read_mode_ != mode) {
    TSQ_LOG(ERROR) << (mode == kReadAudio
                           ? "WebMDemuxer cannot read an audio frame after "
                             "reading a video frame"
                           : "WebMDemuxer cannot read a video frame after "
                             "reading an audio frame");
    return false;
  }
  read_mode_ = mode;
  return true;
}

bool WebMDemuxer::ReadAudioFrame(WebMFrame& frame) {
  // A missing track must be caught here, because a wanted track of -1 means any track to
  // ReadFrame.
  if (!BeginReading(kReadAudio) || !CheckInitialized() ||
      audio_track_number_ == -1)
    return false;
  return ReadFrame(WebMFrame::kAudio, frame);
}

bool WebMDemuxer::ReadVideoFrame(WebMFrame& frame) {
  if (!BeginReading(kReadVideo) || video_track_number_ == -1)
    return false;
  return ReadFrame(WebMFrame::kVideo, frame);
}

bool WebMDemuxer::ReadFrame(WebMFrame::Type type, WebMFrame& frame) {
  if (!CheckInitialized())
    return false;
  int64_t wanted_track = -1;
  if (type == WebMFrame::kAudio)
    wanted_track = audio_track_number_;
  else if (type == WebMFrame::kVideo)
    wanted_track = video_track_number_;
  while (true) {
    int found = FindBlockWithNextFrame();
    if (found == 0)
      return false;
    if (found == 2) {
      frame.data.clear();
      return true;
    }
    if (wanted_track == -1 || current_block_->track_number == wanted_track)
      break;
    // A block of another track: pass over all of its frames.
    frame_index_ = current_block_->frame_count;
  }
  // The segment keeps the frames of all blocks in one list, with each block's frames in a row.
  // With first_frame 12 and frame_index_ 2 this is entry 14.
  const WebMFrameLocation& location =
      segment_->frames()[current_block_->first_frame + frame_index_];
  // Moves on before the bytes are read, so after a failed read the next call takes the following
  // frame instead of trying this one again.
  ++frame_index_;
  frame.data.resize(static_cast<size_t>(location.size));
  frame.is_key = current_block_->is_key;
  // Laced frames all carry the time of their block.
  frame.timestamp = current_block_->time_ns;
  frame.type = type;
  if (Read(location, frame) != 0) {
    const char* kind = type == WebMFrame::kAudio   ? "audio "
                       : type == WebMFrame::kVideo ? "video "
                                                   : "";
    TSQ_LOG(ERROR) << "WebMDemuxer failed to read the " << kind << "Frame at "
                   << frame.timestamp / 1000000 << "ms when reading " << path_;
    return false;
  }
  return true;
}

// Tries the nearest place first: the current block while it has frames left, then the next entry
// of the cluster, then the first entry of the next cluster. A block of three frames is answered
// with 1 three times while ReadFrame raises frame_index_ from 0 to 3; the fourth call moves on.
int WebMDemuxer::FindBlockWithNextFrame() {
  if (!CheckInitialized())
    return 0;
  int status = 0;
  bool have_entry = false;
  if (current_entry_ != kNone) {
    if (current_block_ && current_block_->frame_count != frame_index_)
      return 1;
    status = GetNextBlockEntry();
    // A failed step counts as an entry too, which skips the move to another cluster and lets the
    // status reach the error return at the end. Only success with kNone means that the cluster is
    // used up.
    have_entry = status != 0 || current_entry_ != kNone;
  }
  if (!have_entry) {
    // After creation or a seek the cluster found stays; otherwise the
    // current one is used up.
    if (current_entry_ != kNone || current_block_) {
      // Running off the end of a cluster sets the entry to kNone but leaves current_block_ on the
      // last block, and that marks the cluster as finished.
      if (current_cluster_ < segment_->clusters().size())
        ++current_cluster_;
    }
    current_block_ = nullptr;
    // The position stays here with neither entry nor block, so later calls come back to this
    // branch and report the end again until a Seek.
    if (current_cluster_ >= segment_->clusters().size()) {
      current_entry_ = kNone;
      return 2;
    }
    status = GetFirstBlockEntry();
  }
  if (status == 0 && current_entry_ != kNone) {
    current_block_ = GetBlock();
    if (!current_block_) {
      TSQ_LOG(ERROR) << "WebMDemuxer failed to get a Block when reading "
                     << path_;
      return 0;
    }
    frame_index_ = 0;
    return 1;
  }
  TSQ_LOG(ERROR) << "WebMDemuxer failed to get a Block Entry when reading "
                 << path_;
  return 0;
}

int WebMDemuxer::CreateInstance(std::unique_ptr<WebMSegment>& segment) {
  WebMSegment* created = nullptr;
  int status = WebMSegment::Create(&reader_, segment_start_, &created);
  // Takes ownership whatever the status, so an object handed out along with an error is released
  // as well.
  segment.reset(created);
  return status;
}

int WebMDemuxer::Load() {
  return segment_->Load(&reader_);
}

int WebMDemuxer::GetFirstBlockEntry() {
  current_entry_ = kNone;
  if (current_cluster_ < segment_->clusters().size()) {
    const WebMCluster& cluster = segment_->clusters()[current_cluster_];
    // A cluster without blocks leaves kNone with a status of 0, which FindBlockWithNextFrame
    // reports as an error.
    if (cluster.block_count > 0)
      current_entry_ = cluster.first_block;
  }
  return 0;
}

int WebMDemuxer::GetNextBlockEntry() {
  if (current_entry_ == kNone ||
      current_cluster_ >= segment_->clusters().size())
    return -1;
  const WebMCluster& cluster = segment_->clusters()[current_cluster_];
  // Entries count through the blocks of the whole segment, and a cluster owns one run of them.
  // With first_block 30 and block_count 30, entry 59 is the last and 60 becomes kNone, although a
  // block 60 may exist in the next cluster.
  size_t next = current_entry_ + 1;
  current_entry_ =
      next < cluster.first_block + cluster.block_count ? next : kNone;
  return 0;
}

const WebMBlock* WebMDemuxer::GetBlock() {
  if (current_entry_ == kNone || current_entry_ >= segment_->blocks().size())
    return nullptr;
  return &segment_->blocks()[current_entry_];
}

int WebMDemuxer::Read(const WebMFrameLocation& location, WebMFrame& frame) {
  if (location.size == 0)
    return 0;
  return reader_.ReadAt(location.position, location.size, frame.data.data())
             ? 0
             : -1;
}

}  // namespace tsq_shell::audio_video
