// Video properties of files the media layer reads (everything but WebM).
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_PROPERTIES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_PROPERTIES_H_

#include <string>

#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

// A nominal frame rate as a fraction: 24000/1001, 30000/1001 or 60000/1001
// when within 0.01 of 23.976, 29.97 or 59.94, else the rate in thousandths,
// rounded.
RationalNumber NominalFrameRateToRationalNumber(double rate);

// A natural size in pixels: the nearest whole number, halves away from zero.
int NaturalSizeToPixels(double size);

// The codec name reported for a track's four-character sample description:
// "H.264", "H.263", "HEVC", "AV1", "VP8", "VP9" or "Unknown".
std::string EncodingFormatForMediaSubtype(const std::string& subtype);

// Describes the first video track of a movie file through the media layer.
// Made by the platform media factory, and by the transcoder directly, for
// one query; runs on the calling thread. A file that cannot be opened or has
// no video track fails without a log line.
class VideoProperties : public VideoPropertiesInterface {
 public:
  VideoProperties() = default;
  VideoProperties(const VideoProperties&) = delete;
  VideoProperties& operator=(const VideoProperties&) = delete;
  ~VideoProperties() override = default;

  bool GetVideoProperties(const char* path,
                          VideoFileProperties* properties) override;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_PROPERTIES_H_
