// Audio properties of ".webm" files.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_AUDIO_PROPERTIES_WEBM_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_AUDIO_PROPERTIES_WEBM_H_

#include "shell/audio_video/common/audio_properties_interface.h"

namespace tsq_shell::audio_video {

class WebMDemuxer;

// Describes the first audio track of a WebM file, whatever its codec. Made by
// the WebM media factory for one query; runs on the calling thread.
class AudioPropertiesWebM : public AudioPropertiesInterface {
 public:
  AudioPropertiesWebM() = default;
  AudioPropertiesWebM(const AudioPropertiesWebM&) = delete;
  AudioPropertiesWebM& operator=(const AudioPropertiesWebM&) = delete;
  ~AudioPropertiesWebM() override = default;

  bool GetAudioProperties(const char* path,
                          AudioFileProperties* properties) override;

 protected:
  // A new demuxer, owned by the caller.
  virtual WebMDemuxer* CreateWebMDemuxer();
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_AUDIO_PROPERTIES_WEBM_H_
