// Where the media code gets its factories.
#ifndef TSQ_SHELL_AUDIO_VIDEO_FACTORY_CREATE_AV_FACTORY_H_
#define TSQ_SHELL_AUDIO_VIDEO_FACTORY_CREATE_AV_FACTORY_H_

#include <memory>

#include "shell/audio_video/common/av_factory.h"

namespace tsq_shell::audio_video {

// A new platform factory (AvFactoryFFmpeg), owned by the caller. Writers
// (encoders, exporters, transcoders) always come from it.
std::unique_ptr<AvFactory> CreateAvFactory();

// The factory whose readers read the existing file at path: the WebM
// factory when the path ends in ".webm" in any letter case, else the
// platform factory. A null path counts as empty.
std::unique_ptr<AvFactory> CreateAvFactoryForReading(const char* path);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_FACTORY_CREATE_AV_FACTORY_H_
