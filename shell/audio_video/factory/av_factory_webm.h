// The media factory of WebM files: readers only.
#ifndef TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_WEBM_H_
#define TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_WEBM_H_

#include "shell/audio_video/common/av_factory.h"

namespace tsq_shell::audio_video {

// Makes the WebM property readers and PCM loader; it writes nothing, so
// every writer it is asked for is null.
class AvFactoryWebM : public AvFactory {
 public:
  AudioPropertiesInterface* CreateAudioProperties() override;
  PCMAudioLoaderInterface* CreatePCMAudioLoader() override;
  VideoPropertiesInterface* CreateVideoProperties() override;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_WEBM_H_
