/*
 * Creates one concrete media object per call and hands it back as a raw pointer, which the caller
 * must take ownership of. The factory has no state of its own, so calls are independent and may
 * come in any order.
 */
#include "shell/audio_video/factory/av_factory_ffmpeg.h"

#include <utility>

#include "shell/audio_video/common/audio_properties_interface.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"
#include "shell/audio_video/media_io/audio_properties.h"
#include "shell/audio_video/media_io/pcm_audio_loader.h"
#include "shell/audio_video/media_io/video_exporter.h"
#include "shell/audio_video/media_io/video_transcoder.h"
#include "shell/audio_video/media_io/video_properties.h"

namespace tsq_shell::audio_video {

AACAudioExporterBase* AvFactoryFFmpeg::CreateAACAudioExporter() {
  return new AACAudioExporter();
}

AudioPropertiesInterface* AvFactoryFFmpeg::CreateAudioProperties() {
  return new AudioProperties();
}

PCMAudioLoaderInterface* AvFactoryFFmpeg::CreatePCMAudioLoader() {
  return new PCMAudioLoader();
}

// The file manager reference arrives by value and is moved on, so the factory retains none. The
// queue goes through as a bare pointer and must stay alive while the encoder uses it.
VideoEncoderBase* AvFactoryFFmpeg::CreateVideoEncoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    EncodingFrameQueue* queue,
    int video_id) {
  return new VideoEncoder(std::move(file_io_manager), queue, video_id);
}

VideoExporterInterface* AvFactoryFFmpeg::CreateVideoExporter() {
  return new VideoExporter();
}

VideoPropertiesInterface* AvFactoryFFmpeg::CreateVideoProperties() {
  return new VideoProperties();
}

// Moving the by-value reference passes it on without another count change.
VideoTranscoderBase* AvFactoryFFmpeg::CreateVideoTranscoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager) {
  return new VideoTranscoder(std::move(file_io_manager));
}

}  // namespace tsq_shell::audio_video
