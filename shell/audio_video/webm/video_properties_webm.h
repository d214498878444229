// Video properties of ".webm" files.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_VIDEO_PROPERTIES_WEBM_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_VIDEO_PROPERTIES_WEBM_H_

#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

class WebMDemuxer;

// A frame rate as a fraction: the common video rates (23.976, 24, 29.97, 30,
// 59.94, 60) when within 0.01 of one, else the rate to three decimals. May be
// invalid (0/0) for a rate too large to hold.
RationalNumber WebMFrameRateToRationalNumber(double rate);

// Describes the first video track of a WebM file. Made by the WebM media
// factory for one query; runs on the calling thread.
class VideoPropertiesWebM : public VideoPropertiesInterface {
 public:
  VideoPropertiesWebM() = default;
  VideoPropertiesWebM(const VideoPropertiesWebM&) = delete;
  VideoPropertiesWebM& operator=(const VideoPropertiesWebM&) = delete;
  ~VideoPropertiesWebM() override = default;

  bool GetVideoProperties(const char* path,
                          VideoFileProperties* properties) override;

 protected:
  // A new demuxer, owned by the caller.
  virtual WebMDemuxer* CreateWebMDemuxer();
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_VIDEO_PROPERTIES_WEBM_H_
