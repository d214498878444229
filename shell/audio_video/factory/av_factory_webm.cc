/*
 * Hands out new WebM readers as raw pointers the caller must own. The reading calls alone are
 * overridden; calls for writers fall through to AvFactory, which answers null.
 */
#include "shell/audio_video/factory/av_factory_webm.h"

#include "shell/audio_video/webm/audio_properties_webm.h"
#include "shell/audio_video/webm/pcm_audio_loader_webm.h"
#include "shell/audio_video/webm/video_properties_webm.h"

namespace tsq_shell::audio_video {

AudioPropertiesInterface* AvFactoryWebM::CreateAudioProperties() {
  return new AudioPropertiesWebM();
}

PCMAudioLoaderInterface* AvFactoryWebM::CreatePCMAudioLoader() {
  return new PCMAudioLoaderWebM();
}

VideoPropertiesInterface* AvFactoryWebM::CreateVideoProperties() {
  return new VideoPropertiesWebM();
}

}  // namespace tsq_shell::audio_video
