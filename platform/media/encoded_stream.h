// Compressed media copied from one file into another without decoding: the
// description of a stream and its packets, as a reader hands them out and a
// writer's passthrough input takes them.
#ifndef TSQ_PLATFORM_MEDIA_ENCODED_STREAM_H_
#define TSQ_PLATFORM_MEDIA_ENCODED_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace tsq_platform::media {

// What a decoder needs to know about a compressed stream: codec, picture or
// sound format and codec set-up data. Opaque above this layer: the media
// code only hands it from a reader to a writer. Cheap to copy (the
// description is shared and never changed); any thread.
class EncodedStreamFormat {
 public:
  // The layer's own description, defined where FFmpeg's headers are seen.
  struct Description;

  // An empty format, which no writer accepts.
  EncodedStreamFormat() = default;
  explicit EncodedStreamFormat(std::shared_ptr<const Description> description)
      : description_(std::move(description)) {}

  bool IsValid() const { return description_ != nullptr; }
  const Description* description() const { return description_.get(); }

 private:
  std::shared_ptr<const Description> description_;
};

// One compressed access unit. Times count in units of
// time_base_numerator / time_base_denominator seconds; a decode time may be
// below the presentation time when frames are reordered. A plain value.
struct EncodedPacket {
  std::vector<uint8_t> data;
  int64_t presentation_time = 0;
  int64_t decode_time = 0;
  int64_t duration = 0;
  int time_base_numerator = 1;
  int time_base_denominator = 1;
  bool key_frame = false;
};

}  // namespace tsq_platform::media

#endif  // TSQ_PLATFORM_MEDIA_ENCODED_STREAM_H_
