// The seam between the portable media code and a platform's media classes.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_AV_FACTORY_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_AV_FACTORY_H_

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::audio_video {

class AACAudioExporterBase;
class AudioPropertiesInterface;
class EncodingFrameQueue;
class PCMAudioLoaderInterface;
class VideoEncoderBase;
class VideoExporterInterface;
class VideoPropertiesInterface;
class VideoTranscoderBase;

// Makes the media objects callers never construct themselves: encoders,
// exporters, transcoders, PCM loaders and property readers. Each operation
// returns a new object that the caller owns alone and deletes (callers hold
// it in a std::unique_ptr at once), or null when the factory has no such
// product. The products' types stay declarations here, so the folders below
// the products can name the factory. Stateless: callers make a factory, take
// one product and let the factory go. Any thread.
class AvFactory {
 public:
  AvFactory() = default;
  AvFactory(const AvFactory&) = delete;
  AvFactory& operator=(const AvFactory&) = delete;
  virtual ~AvFactory() = default;

  // Null unless the factory writes AAC files.
  virtual AACAudioExporterBase* CreateAACAudioExporter() { return nullptr; }
  // Every factory reads properties and PCM.
  virtual AudioPropertiesInterface* CreateAudioProperties() = 0;
  virtual PCMAudioLoaderInterface* CreatePCMAudioLoader() = 0;
  // Null unless the factory encodes movies; the reference to the file
  // manager is then dropped.
  virtual VideoEncoderBase* CreateVideoEncoder(
      scoped_refptr<file_io::FileIOManagerBase> /*file_io_manager*/,
      EncodingFrameQueue* /*queue*/,
      int /*video_id*/) {
    return nullptr;
  }
  virtual VideoExporterInterface* CreateVideoExporter() { return nullptr; }
  virtual VideoPropertiesInterface* CreateVideoProperties() = 0;
  // Null unless the factory transcodes; the reference is then dropped.
  virtual VideoTranscoderBase* CreateVideoTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> /*file_io_manager*/) {
    return nullptr;
  }
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_AV_FACTORY_H_
