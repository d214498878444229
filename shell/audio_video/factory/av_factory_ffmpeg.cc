#include "shell/audio_video/factory/av_factory_ffmpeg.h"

#include <utility>

#include "shell/audio_video/common/audio_properties_interface.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"

namespace tsq_shell::audio_video {

AACAudioExporterBase* AvFactoryFFmpeg::CreateAACAudioExporter() {
  return new AACAudioExporter();
}

// The FFmpeg readers of properties and PCM are not built yet: null, which
// every caller takes as a file it cannot read.
AudioPropertiesInterface* AvFactoryFFmpeg::CreateAudioProperties() {
  return nullptr;
}

PCMAudioLoaderInterface* AvFactoryFFmpeg::CreatePCMAudioLoader() {
  return nullptr;
}

VideoEncoderBase* AvFactoryFFmpeg::CreateVideoEncoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    EncodingFrameQueue* queue,
    int video_id) {
  return new VideoEncoder(std::move(file_io_manager), queue, video_id);
}

VideoPropertiesInterface* AvFactoryFFmpeg::CreateVideoProperties() {
  return nullptr;
}

}  // namespace tsq_shell::audio_video
