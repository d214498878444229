/*
 * Builds an index of a WebM or Matroska file by running libwebm's callback parser over one reader
 * in separate passes: a header check, a search for the segment, and a walk of the document that
 * records tracks, clusters, blocks and frame positions. Each pass rewinds the reader itself and
 * may be ended by its callback with kStopParsing, so a status other than ok is not by itself a
 * failure. Load recognises its segment by the position that Create stored. Clusters, blocks and
 * frames sit in flat vectors linked by first index and count, so the order of appending carries
 * the structure. Times become nanoseconds only after the walk.
 */
#include "shell/audio_video/webm/webm_segment.h"

#include <cmath>
#include <limits>

#include <webm/callback.h>
#include <webm/dom_types.h>
#include <webm/element.h>
#include <webm/id.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include "shell/audio_video/webm/webm_file_reader.h"

namespace tsq_shell::audio_video {

namespace {

// A status our callbacks return to end a parse early without an error: the
// part of the file that was wanted has been read.
constexpr int32_t kStopParsing = 100;

webm::Status Ok() {
  return webm::Status(webm::Status::kOkCompleted);
}

// True when the element's declared end lies inside the file. Elements of
// unknown size (a live recording's segment and clusters) end with their
// parent and always fit. Checked before libwebm reads a body, so a damaged
// size can never make it allocate or skip beyond the file.
bool FitsInFile(const webm::ElementMetadata& metadata, uint64_t file_size) {
  if (metadata.size == webm::kUnknownElementSize)
    return true;
  // Each test guards the subtraction that follows it. Written as position + header_size + size,
  // the unsigned sum could wrap round and let a huge size pass.
  if (metadata.position == webm::kUnknownElementPosition ||
      metadata.header_size == webm::kUnknownHeaderSize ||
      metadata.position > file_size ||
      metadata.header_size > file_size - metadata.position)
    return false;
  // With a file of 1000 bytes, an element at 900 with a 12-byte header has 88 bytes left: a size
  // of 88 fits, 89 does not.
  return metadata.size <= file_size - metadata.position - metadata.header_size;
}

// Runs the parser over the reader from its current position to the end of
// the file or until a callback stops it.
webm::Status Parse(webm::Callback* callback, WebMFileReader* reader) {
  // A fresh parser for each call, so no parsing state is carried from one pass to the next. A
  // status other than ok from a callback ends Feed and comes back as its result.
  webm::WebmParser parser;
  return parser.Feed(callback, reader);
}

// Checks the EBML header and finds where the next element begins.
class HeaderChecker : public webm::Callback {
 public:
  explicit HeaderChecker(uint64_t file_size) : file_size_(file_size) {}

  // The header's own children arrive here too. They begin before header_end_ and are only checked
  // against the file size; the first element at or past header_end_ is the one after the header,
  // and its position is noted before the parse stops.
  webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                              webm::Action* action) override {
    *action = webm::Action::kRead;
    if (!header_seen_) {
      if (metadata.id != webm::Id::kEbml || metadata.position != 0 ||
          !FitsInFile(metadata, file_size_))
        return webm::Status(kWebMParseNotWebM);
      header_seen_ = true;
      // The header must start at 0, so with a 5-byte element header and 31 bytes of payload this
      // gives 36, and an element beginning at 36 counts as the next one.
      header_end_ = metadata.position + metadata.header_size + metadata.size;
      return Ok();
    }
    if (metadata.position >= header_end_) {
      next_position_ = metadata.position;
      return webm::Status(kStopParsing);
    }
    return FitsInFile(metadata, file_size_) ? Ok()
                                            : webm::Status(kWebMParseNotWebM);
  }

  // libwebm calls this once the whole header has been read, so header_valid_ stays false for a
  // header that is cut short, and ParseHeader then refuses the file.
  webm::Status OnEbml(const webm::ElementMetadata&,
                      const webm::Ebml& ebml) override {
    // For an element the file leaves out, value() gives libwebm's default, so these tests also
    // cover headers that do not spell out every field.
    const std::string& type = ebml.doc_type.value();
    bool readable = ebml.ebml_read_version.value() <= 1 &&
                    (type == "webm" || type == "matroska") &&
                    ebml.doc_type_read_version.value() >= 1 &&
                    ebml.doc_type_read_version.value() <= 2 &&
                    ebml.ebml_max_id_length.value() >= 1 &&
                    ebml.ebml_max_id_length.value() <= 4 &&
                    ebml.ebml_max_size_length.value() >= 1 &&
                    ebml.ebml_max_size_length.value() <= 8;
    if (!readable)
      return webm::Status(kWebMParseNotWebM);
    header_valid_ = true;
    return Ok();
  }

  bool header_valid() const { return header_valid_; }
  uint64_t header_end() const { return header_end_; }
  // The position of the element after the header, when one was seen.
  uint64_t next_position() const { return next_position_; }

 private:
  const uint64_t file_size_;
  bool header_seen_ = false;
  bool header_valid_ = false;
  uint64_t header_end_ = 0;
  uint64_t next_position_ = 0;
};

// Finds the first segment element.
class SegmentFinder : public webm::Callback {
 public:
  explicit SegmentFinder(uint64_t file_size) : file_size_(file_size) {}

  webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                              webm::Action* action) override {
    // Tested before the id, so a segment whose declared size runs past the end of the file is
    // refused here rather than found.
    if (!FitsInFile(metadata, file_size_))
      return webm::Status(kWebMParseElementBeyondFile);
    if (metadata.id == webm::Id::kSegment) {
      found_ = true;
      position_ = metadata.position;
      // May be libwebm's unknown size. Load uses that later to decide whether reaching the end of
      // the file is a proper end for this segment.
      size_ = metadata.size;
      return webm::Status(kStopParsing);
    }
    // Whatever precedes the segment is of no interest.
    *action = metadata.size == webm::kUnknownElementSize ? webm::Action::kRead
                                                         : webm::Action::kSkip;
    // An element of unknown size has no end to skip to, so it is read through instead.
    return Ok();
  }

  bool found() const { return found_; }
  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }

 private:
  const uint64_t file_size_;
  bool found_ = false;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// Largest value of a count or size field that the shell's records hold.
constexpr uint64_t kIntMax = std::numeric_limits<int>::max();

}  // namespace

// Fills a segment's index from the parser's events.
class WebMSegment::Indexer : public webm::Callback {
 public:
  Indexer(WebMSegment* segment, uint64_t file_size)
      : segment_(segment),
        file_size_(file_size),
        // Every frame takes at least a byte of lacing or block header and
        // usually many of payload: two bytes per frame is far beyond any real
        // file and keeps the index within a small multiple of the file.
        max_frames_(file_size / 2 + 1) {}

  int result() const { return result_; }
  bool segment_ended() const { return segment_ended_; }
  // Load asks this after the walk. Both flags are needed because a parse can end normally without
  // having met either element.
  bool complete() const { return info_seen_ && tracks_seen_; }

  webm::Status OnElementBegin(const webm::ElementMetadata& metadata,
                              webm::Action* action) override {
    *action = webm::Action::kRead;
    if (!FitsInFile(metadata, file_size_))
      return Fail(kWebMParseElementBeyondFile);
    // Skipping needs a known end, so the elements below that are of no use to the index are still
    // read when their size is unknown.
    bool known_size = metadata.size != webm::kUnknownElementSize;
    switch (metadata.id) {
      // Load parses from the start of the file, so the header comes by again. Checking it is
      // ParseHeader's work.
      case webm::Id::kEbml:
        *action = webm::Action::kSkip;
        break;
      case webm::Id::kSegment:
        // Only the segment this index is for; the file ends with it.
        if (metadata.position != segment_->position_)
          return webm::Status(kStopParsing);
        // A segment at any other position stops the parse without an error. Load accepts that as a
        // finish, so it is then complete() that decides whether the index can be used.
        break;
      case webm::Id::kTracks:
        tracks_seen_ = true;
        break;
      case webm::Id::kSeekHead:
      case webm::Id::kCues:
      case webm::Id::kChapters:
      case webm::Id::kTags:
        if (known_size)
          *action = webm::Action::kSkip;
        break;
      default:
        break;
    }
    return Ok();
  }

  // When the file gives no duration, duration_ keeps its -1, which ComputeTimes takes as none.
  // Zero is a real value and is kept.
  webm::Status OnInfo(const webm::ElementMetadata&,
                      const webm::Info& info) override {
    info_seen_ = true;
    segment_->timecode_scale_ = info.timecode_scale.value();
    // Every time is multiplied by the scale, so zero would put all clusters and blocks at time 0.
    if (segment_->timecode_scale_ == 0)
      return Fail(kWebMParseInvalidValue);
    if (info.duration.is_present()) {
      double duration = info.duration.value();
      if (!std::isfinite(duration) || duration < 0)
        return Fail(kWebMParseInvalidValue);
      segment_->duration_ = duration;
    }
    return Ok();
  }

  // Runs when a track entry has been read to its end. One unusable value fails the whole load, not
  // just this track, and the entry is then not added.
  webm::Status OnTrackEntry(const webm::ElementMetadata&,
                            const webm::TrackEntry& entry) override {
    WebMTrack track;
    uint64_t number = entry.track_number.value();
    // Numbers are unsigned in the file but held as int64_t here and in the blocks, so the range is
    // checked before the cast.
    if (number == 0 ||
        number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(kWebMParseInvalidValue);
    track.number = static_cast<int64_t>(number);
    track.type = static_cast<uint64_t>(entry.track_type.value());
    track.codec_id = entry.codec_id.value();
    const std::vector<uint8_t>& codec_private = entry.codec_private.value();
    track.codec_private.assign(codec_private.begin(), codec_private.end());
    if (entry.codec_delay.value() >
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(kWebMParseInvalidValue);
    track.codec_delay_ns = static_cast<int64_t>(entry.codec_delay.value());
    // An audio track without an audio element keeps the defaults of WebMTrack: 8000 Hz, one
    // channel, bit depth 0.
    if (track.type == kWebMAudioTrackType && entry.audio.is_present()) {
      const webm::Audio& audio = entry.audio.value();
      double rate = audio.sampling_frequency.value();
      uint64_t channels = audio.channels.value();
      uint64_t bit_depth = audio.bit_depth.value();
      // The finite test comes first because NaN would pass both rate comparisons. The limits on
      // channels and bit depth make the casts to int below lossless.
      if (!std::isfinite(rate) || rate <= 0 || rate > kIntMax ||
          channels == 0 || channels > kIntMax || bit_depth > kIntMax)
        return Fail(kWebMParseInvalidValue);
      track.sampling_rate = rate;
      track.channels = static_cast<int>(channels);
      track.bit_depth = static_cast<int>(bit_depth);
    }
    if (track.type == kWebMVideoTrackType && entry.video.is_present()) {
      const webm::Video& video = entry.video.value();
      if (video.frame_rate.is_present()) {
        double rate = video.frame_rate.value();
        if (!std::isfinite(rate) || rate <= 0)
          return Fail(kWebMParseInvalidValue);
        track.frame_rate = rate;
      }
      // A display size of 0 is treated like an absent one. A display width of 0 with a pixel width
      // of 640 gives 640; width and height are decided separately.
      uint64_t width =
          video.display_width.is_present() && video.display_width.value() > 0
              ? video.display_width.value()
              : video.pixel_width.value();
      uint64_t height =
          video.display_height.is_present() && video.display_height.value() > 0
              ? video.display_height.value()
              : video.pixel_height.value();
      if (width > kIntMax || height > kIntMax)
        return Fail(kWebMParseInvalidValue);
      track.display_width = static_cast<int>(width);
      track.display_height = static_cast<int>(height);
    }
    segment_->tracks_.push_back(std::move(track));
    return Ok();
  }

  webm::Status OnClusterBegin(const webm::ElementMetadata&,
                              const webm::Cluster& cluster,
                              webm::Action* action) override {
    *action = webm::Action::kRead;
    // Clears away the previous cluster if it got no block, before a new one is put behind it.
    DropEmptyCluster();
    WebMCluster entry;
    // libwebm passes only what it has read of the cluster before its first block. Absence must be
    // remembered here, since value() would give a default and AddBlock could not tell it from a
    // real time code.
    cluster_has_timecode_ = cluster.timecode.is_present();
    entry.timecode = cluster.timecode.value();
    // Blocks are appended as they arrive, so the present length of the list is the index of this
    // cluster's first block.
    entry.first_block = segment_->blocks_.size();
    segment_->clusters_.push_back(entry);
    return Ok();
  }

  webm::Status OnClusterEnd(const webm::ElementMetadata&,
                            const webm::Cluster&) override {
    DropEmptyCluster();
    return Ok();
  }

  webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&,
                                  const webm::SimpleBlock& block,
                                  webm::Action* action) override {
    *action = webm::Action::kRead;
    return AddBlock(block, block.is_key_frame);
  }

  webm::Status OnBlockGroupBegin(const webm::ElementMetadata&,
                                 webm::Action* action) override {
    *action = webm::Action::kRead;
    // Cleared so that a group without a block of its own cannot change the key flag of an earlier
    // group's block.
    group_block_ = kNoBlock;
    return Ok();
  }

  webm::Status OnBlockBegin(const webm::ElementMetadata&,
                            const webm::Block& block,
                            webm::Action* action) override {
    *action = webm::Action::kRead;
    // Entered as not a key frame for now; OnBlockGroupEnd sets the final value.
    webm::Status status = AddBlock(block, false);
    // An index rather than a pointer, because blocks_ may move its elements when it grows.
    if (status.completed_ok())
      group_block_ = segment_->blocks_.size() - 1;
    return status;
  }

  webm::Status OnBlockGroupEnd(const webm::ElementMetadata&,
                               const webm::BlockGroup& group) override {
    // A block that refers to no other block is a key frame; the references
    // are known only once the whole group has been read.
    if (group_block_ != kNoBlock)
      segment_->blocks_[group_block_].is_key = group.references.empty();
    group_block_ = kNoBlock;
    return Ok();
  }

  // Notes where a frame lies without reading its payload. Frames follow the start of their block,
  // so they belong to the last block entered. A block with three laced frames and first_frame 10
  // owns frames_[10] to frames_[12].
  webm::Status OnFrame(const webm::FrameMetadata& metadata,
                       webm::Reader* reader,
                       std::uint64_t* bytes_remaining) override {
    if (!segment_->blocks_.empty()) {
      // Checked before appending: a file of 1000 bytes allows 501 frames, and the next one fails
      // the load.
      if (segment_->frames_.size() >= max_frames_)
        return Fail(kWebMParseTooManyFrames);
      segment_->frames_.push_back({metadata.position, metadata.size});
      segment_->blocks_.back().frame_count++;
    }
    // libwebm expects a frame's bytes to be consumed before the callback reports completion, so
    // they have to be skipped even though nothing here uses them.
    return Skip(reader, bytes_remaining);
  }

  webm::Status OnSegmentEnd(const webm::ElementMetadata&) override {
    segment_ended_ = true;
    return webm::Status(kStopParsing);
  }

  // A live recording's last cluster ends with the file, without an end event.
  void DropEmptyCluster() {
    // Only the last cluster can be empty, because this runs before another is appended. Users of
    // the index can thus rely on each cluster having a first block.
    if (!segment_->clusters_.empty() &&
        segment_->clusters_.back().block_count == 0)
      segment_->clusters_.pop_back();
  }

 private:
  static constexpr size_t kNoBlock = std::numeric_limits<size_t>::max();

  // Keeps the reason in result_, which Load looks at before the parser's status.
  webm::Status Fail(int result) {
    result_ = result;
    return webm::Status(result);
  }

  // Both kinds of block come through here. Without a cluster time code a block's offset has
  // nothing to be added to, so the load fails. time_ns stays 0 until ComputeTimes.
  webm::Status AddBlock(const webm::Block& block, bool is_key) {
    if (segment_->clusters_.empty() || !cluster_has_timecode_ ||
        block.track_number >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(kWebMParseInvalidValue);
    WebMBlock entry;
    entry.track_number = static_cast<int64_t>(block.track_number);
    entry.relative_timecode = block.timecode;
    entry.is_key = is_key;
    // Taken before the block's frames arrive, so it is the index the first of them will get.
    entry.first_frame = segment_->frames_.size();
    segment_->blocks_.push_back(entry);
    segment_->clusters_.back().block_count++;
    return Ok();
  }

  WebMSegment* const segment_;
  const uint64_t file_size_;
  const uint64_t max_frames_;
  int result_ = kWebMParseOk;
  bool info_seen_ = false;
  bool tracks_seen_ = false;
  bool segment_ended_ = false;
  bool cluster_has_timecode_ = false;
  size_t group_block_ = kNoBlock;
};

WebMSegment::WebMSegment(uint64_t position, uint64_t size)
    : position_(position), size_(size) {}

WebMSegment::~WebMSegment() = default;

// static
int WebMSegment::ParseHeader(WebMFileReader* reader, uint64_t* next_position) {
  reader->Rewind(0);
  HeaderChecker checker(reader->size());
  webm::Status status = Parse(&checker, reader);
  // The flag decides, not the status, which is kStopParsing even on success when another element
  // follows. Positive codes are this program's own and are passed on; libwebm's negative ones
  // become kWebMParseNotWebM. *next_position is written only on success; a parse that ended any
  // other way gives the file's size.
  if (!checker.header_valid())
    return status.code > 0 ? status.code : kWebMParseNotWebM;
  *next_position =
      status.code == kStopParsing ? checker.next_position() : reader->size();
  return kWebMParseOk;
}

// static
int WebMSegment::Create(WebMFileReader* reader,
                        uint64_t position,
                        WebMSegment** segment) {
  reader->Rewind(position);
  SegmentFinder finder(reader->size());
  webm::Status status = Parse(&finder, reader);
  if (!finder.found())
    return status.code > 0 ? status.code : kWebMParseNotWebM;
  *segment = new WebMSegment(finder.position(), finder.size());
  // The caller owns the new segment, whose index is empty until Load. On failure *segment is left
  // as it was.
  return kWebMParseOk;
}

int WebMSegment::Load(WebMFileReader* reader) {
  // From the start of the file: libwebm's parser expects a whole document.
  // The indexer skips everything outside this segment.
  reader->Rewind(0);
  Indexer indexer(this, reader->size());
  webm::Status status = Parse(&indexer, reader);
  if (indexer.result() != kWebMParseOk)
    return indexer.result();
  // A segment of known size must be ended by a callback; running out of file means it was cut
  // short. One of unknown size has no other end than the file's.
  bool finished =
      status.code == kStopParsing ||
      (size_ == webm::kUnknownElementSize &&
       (status.completed_ok() || status.code == webm::Status::kEndOfFile));
  if (!finished)
    return status.code != kWebMParseOk ? status.code : kWebMParseIncomplete;
  if (!indexer.complete())
    return kWebMParseIncomplete;
  indexer.DropEmptyCluster();
  // Left until the walk is over because the segment information, and with it the time scale, may
  // come after clusters in the file.
  return ComputeTimes();
}

// With a scale of 1000000, a cluster at 5000 and a block offset of -20 give 4980, or 4980000000
// ns. A block before time zero keeps its negative time.
int WebMSegment::ComputeTimes() {
  const uint64_t scale = timecode_scale_;
  const uint64_t max_time = std::numeric_limits<int64_t>::max();
  for (WebMCluster& cluster : clusters_) {
    int64_t timecode;
    if (cluster.timecode > max_time)
      return kWebMParseInvalidValue;
    timecode = static_cast<int64_t>(cluster.timecode);
    // The builtin works out the exact product even though one operand is signed and the other
    // unsigned, and reports whether it fits the int64_t result.
    if (__builtin_mul_overflow(timecode, scale, &cluster.time_ns))
      return kWebMParseInvalidValue;
    for (uint64_t i = 0; i < cluster.block_count; ++i) {
      WebMBlock& block = blocks_[cluster.first_block + i];
      int64_t block_timecode;
      if (__builtin_add_overflow(timecode,
                                 static_cast<int64_t>(block.relative_timecode),
                                 &block_timecode) ||
          __builtin_mul_overflow(block_timecode, scale, &block.time_ns))
        return kWebMParseInvalidValue;
    }
  }
  if (duration_ >= 0) {
    // A duration of 12.5 at scale 1000000 gives 12500000 ns. The product may reach infinity, which
    // the negated comparison below also refuses; casting such a value to int64_t would be
    // undefined.
    double duration_ns = duration_ * static_cast<double>(scale);
    // 2^63 is exactly representable; anything at or above it is not an
    // int64.
    if (!(duration_ns < 9223372036854775808.0))
      return kWebMParseInvalidValue;
    duration_ns_ = static_cast<int64_t>(duration_ns);
  }
  return kWebMParseOk;
}

// With duplicate numbers the first entry in file order wins. The pointer leads into tracks_, so it
// lasts no longer than the segment.
const WebMTrack* WebMSegment::GetTrackByNumber(int64_t number) const {
  for (const WebMTrack& track : tracks_) {
    if (track.number == number)
      return &track;
  }
  return nullptr;
}

// The halving relies on clusters_ being in ascending time order. Nothing here sorts them; they
// stand in the order of the file.
size_t WebMSegment::FindCluster(int64_t time_ns) const {
  if (clusters_.empty())
    return 0;
  // Past this test the first cluster begins before time_ns, so the search ends with low at 1 or
  // more and low - 1 cannot wrap.
  if (time_ns <= clusters_.front().time_ns)
    return 0;
  // The first cluster that begins after time_ns; the one before it is the
  // answer.
  size_t low = 0;
  size_t high = clusters_.size();
  while (low < high) {
    // With clusters at 0, 5 and 10 and a time of 7, the middle is 1 and low becomes 2; the middle
    // is then 2 and high becomes 2. The result is cluster 1.
    size_t middle = low + (high - low) / 2;
    if (clusters_[middle].time_ns <= time_ns)
      low = middle + 1;
    else
      high = middle;
  }
  return low - 1;
}

}  // namespace tsq_shell::audio_video
