/*
 * Picks the concrete factory, by the path's ending for reading and always FFmpeg otherwise. The
 * name alone decides, so a file's content or existence plays no part.
 */
#include "shell/audio_video/factory/create_av_factory.h"

#include "shell/audio_video/factory/av_factory_ffmpeg.h"
#include "shell/audio_video/factory/av_factory_webm.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::audio_video {

std::unique_ptr<AvFactory> CreateAvFactory() {
  return std::make_unique<AvFactoryFFmpeg>();
}

std::unique_ptr<AvFactory> CreateAvFactoryForReading(const char* path) {
  if (core::StringEndsWith(path, ".webm", /*ignore_case=*/true))
    return std::make_unique<AvFactoryWebM>();
  return CreateAvFactory();
}

}  // namespace tsq_shell::audio_video
