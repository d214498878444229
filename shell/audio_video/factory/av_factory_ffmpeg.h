// The platform's media factory: the media classes built on FFmpeg.
#ifndef TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_FFMPEG_H_
#define TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_FFMPEG_H_

#include "shell/audio_video/common/av_factory.h"

namespace tsq_shell::audio_video {

// Makes the writers (the H.264 movie encoder, the AAC exporter, the movie
// exporter, the transcoder) and the readers of every file but WebM. CreateAvFactory()
// returns one. The GIF encoder is no factory product: a GIF capture
// constructs its GifEncoder itself.
class AvFactoryFFmpeg : public AvFactory {
 public:
  AACAudioExporterBase* CreateAACAudioExporter() override;
  AudioPropertiesInterface* CreateAudioProperties() override;
  PCMAudioLoaderInterface* CreatePCMAudioLoader() override;
  // A VideoEncoder (H.264) holding the file manager, borrowing the queue.
  VideoEncoderBase* CreateVideoEncoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      EncodingFrameQueue* queue,
      int video_id) override;
  // A VideoExporter (QuickTime movies).
  VideoExporterInterface* CreateVideoExporter() override;
  VideoPropertiesInterface* CreateVideoProperties() override;
  // A VideoTranscoder holding the file manager.
  VideoTranscoderBase* CreateVideoTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager) override;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_FACTORY_AV_FACTORY_FFMPEG_H_
